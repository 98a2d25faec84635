# Thin wrapper over the CMake presets. `make test` and `make run` work on a fresh machine.
PRESET ?= dev
JOBS ?= 2

.PHONY: all deps build test run release asan tsan check format clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	ctest --preset $(PRESET)

release: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target lumo_app

run: release
	./build/release/lumo_app

asan tsan: deps
	cmake --preset $@
	cmake --build --preset $@ -j $(JOBS)
	ctest --preset $@

# Every suite, plain and under both sanitizers.
check: test asan tsan

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
