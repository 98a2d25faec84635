# Refuses an include that goes the wrong way between lumo_sim's folders: a header can bring in
# code that the folder's library does not link, and the next change would link it. Run with
#   cmake -DSOURCE_DIR=<lumo_sim folder> [-DSTAMP=<file to touch when all is well>] -P check_layers.cmake
# Each folder names the folders whose headers it may include besides its own; a project include
# is "folder/file.h", and CLI11 (<CLI/...>) counts as the folder CLI.

cmake_minimum_required(VERSION 3.25)

set(LAYER_world "")
set(LAYER_homes world)
set(LAYER_mapio world)
set(LAYER_dilation "")
set(LAYER_vclock "")
set(LAYER_catalog world mapio homes)
set(LAYER_server world)
set(LAYER_results world mapio)
set(LAYER_host dilation)
set(LAYER_live results server host catalog world mapio vclock)
set(LAYER_cli CLI catalog host mapio server world)
set(LAYER_record results world mapio)
set(LAYER_replay live results server host catalog world mapio vclock)
set(LAYER_export replay live results server host catalog world mapio vclock)
set(LAYER_report record results catalog world mapio)
set(LAYER_sweep CLI cli record report results host catalog server homes dilation world mapio vclock)
set(LAYER_web live replay results catalog server host world mapio vclock)
set(LAYER_fidelity replay live results server host catalog world mapio vclock)
set(LAYERS world homes mapio dilation vclock catalog server results host live cli record replay report
           sweep web fidelity export)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_layers.cmake: SOURCE_DIR is not set")
endif()

set(wrong "")
foreach(layer IN LISTS LAYERS)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp")
  set(allowed ${layer} ${LAYER_${layer}})
  foreach(file IN LISTS files)
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][A-Za-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([A-Za-z_]+)/([^\">]*)[\">].*$" "\\1"
                           folder "${line}")
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" header
                           "${line}")
      # Only our own folders and CLI11 are layers; other libraries' headers are the link's to
      # allow.
      if(NOT folder STREQUAL "CLI" AND NOT IS_DIRECTORY "${SOURCE_DIR}/${folder}")
        continue()
      endif()
      if(NOT folder IN_LIST allowed)
        file(RELATIVE_PATH where "${SOURCE_DIR}" "${file}")
        list(JOIN LAYER_${layer} ", " may)
        if(may)
          set(may "itself and ${may}")
        else()
          set(may "itself")
        endif()
        string(APPEND wrong "  ${where} includes ${header}: ${layer}/ may include only from ${may}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(wrong)
  message(FATAL_ERROR "lumo_sim's layers: includes that go the wrong way:\n${wrong}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
