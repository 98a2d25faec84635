// The test programs' shared precompiled headers are made from this file (tests/CMakeLists.txt).
