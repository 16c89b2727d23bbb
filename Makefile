# Thin wrapper over the CMake presets. `make test` and `make demo` install
# what is missing first.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# The build runs make again under cmake: no "Entering directory" lines.
MAKEFLAGS += --no-print-directory

.PHONY: all deps build test test-default test-asan demo bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

test: test-default test-asan

test-default: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)
	ctest --preset default

test-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

demo: build
	build/default/tools/talvo-calypso demo

bench: deps
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	build/bench/bench/talvo_bench

clean:
	rm -rf build
