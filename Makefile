# Thin wrapper over the CMake presets. Each target installs the packages it
# needs that are missing first (scripts/install-deps).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# The build runs make again under cmake: no "Entering directory" lines.
MAKEFLAGS += --no-print-directory

.PHONY: all deps demo-deps fuzz-deps build test test-default test-asan test-windows demo bench validator-bench bench-report fuzz format clean

all: build

deps:
	@scripts/install-deps test

demo-deps:
	@scripts/install-deps demo

fuzz-deps:
	@scripts/install-deps fuzz

# A user's build: the default preset's, but a newer compiler's new warnings
# stay warnings. make test builds the strict presets (warnings as errors).
build: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

test: test-default test-asan

test-default: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)
	ctest --preset default

test-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

# The DLLs for x64 and x86, cross-built with MinGW-w64 and tested under Wine.
test-windows:
	JOBS=$(JOBS) scripts/test-windows

# The library, the driver and the tool alone (build/demo, unoptimised: the
# quickest to compile), then the tool's demo on the simulated reader.
demo: demo-deps
	cmake --preset demo
	cmake --build --preset demo -j $(JOBS)
	build/demo/tools/talvo-calypso demo

bench: deps
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	build/bench/bench/talvo_bench

# The reference validator tap after tap through pcscd and talvosim-vpcd
# (root for pcscd; minutes): the tables of docs/performance.md.
validator-bench: deps
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	bench/validator_bench.sh build/bench

# The figures of docs/performance.md measured again, written there between
# its bench-report markers with the command and the commit (minutes; needs
# valgrind). VALIDATOR=1 adds the validator's (root for pcscd, some eight
# minutes more). Not part of make test: it times things.
bench-report: deps
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	scripts/bench-report $(if $(VALIDATOR),--validator) build/bench

# libFuzzer runs of every fuzz target, FUZZ_SECONDS each. New inputs go to
# build/fuzz/corpus; the kept corpus in fuzz/corpus is only read. The driver
# is fuzzed with its simulated reader alone (no PC/SC backend).
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = fci api sim tool image schedule validator

fuzz: fuzz-deps
	cmake -S . -B build/fuzz -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVO_SANITIZE=ON -DTALVO_FUZZ=ON \
	    -DTALVO_BUILD_TESTS=OFF -DTALVO_BUILD_TOOLS=OFF -DTALVOLINK_WITH_PCSC=OFF
	cmake --build build/fuzz --target fuzz_targets -j $(JOBS)
	@for t in $(FUZZ_TARGETS); do \
	    mkdir -p build/fuzz/corpus/$$t build/fuzz/crashes/$$t; \
	    echo "== $$t: $(FUZZ_SECONDS) s"; \
	    build/fuzz/fuzz/$${t}_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	        -artifact_prefix=build/fuzz/crashes/$$t/ build/fuzz/corpus/$$t fuzz/corpus/$$t \
	        || exit 1; \
	done

# The tracked C and C++ files laid out as .clang-format says (clang-format
# 14); make test checks it (test format).
format: deps
	scripts/format-check --fix

clean:
	rm -rf build
