# Thin wrapper over CMake. `make run` builds an optimised tree and starts the
# program; `make test` builds a sanitizer tree and runs every CTest test.

RELEASE_DIR ?= build/release
TEST_DIR    ?= build/test
JOBS        ?= $(shell nproc)
# clang 16 compiles the sanitizer tree in about two thirds of g++ 12's time,
# and its test binaries carry a third of the relocations to apply at each
# start. Every tree uses it, so the program tested is the program shipped.
COMPILERS   := -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16

.PHONY: run test demo build-release build-journey-programs build-test deps bench clean

deps:
	@scripts/install-deps

build-release: deps
	@cmake -S . -B $(RELEASE_DIR) -G Ninja $(COMPILERS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_BUILD_TESTS=OFF >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS) --target kestrune

# The screen-share journey's program: the same with the stand-in H.264 coder,
# since the test machines' software Vulkan has no video coding.
build-journey-programs: build-release
	@cmake --build $(RELEASE_DIR) -j $(JOBS) --target kestrune-test-codec

run: build-release
	@$(RELEASE_DIR)/src/kestrune $(ARGS)

# The seeded test server and the program on a fresh configuration signed in
# to it (scripts/demo); quitting the program stops the server.
demo: build-release
	@cmake --build $(RELEASE_DIR) -j $(JOBS) --target kestrune-test-server
	@scripts/demo $(RELEASE_DIR)

build-test: deps
	@cmake -S . -B $(TEST_DIR) -G Ninja $(COMPILERS) -DCMAKE_BUILD_TYPE=Debug -DKESTRUNE_SANITIZE=ON -DKESTRUNE_SHARED_CORE=ON -DKESTRUNE_BUILD_BENCH=OFF \
	  -DKESTRUNE_JOURNEY_PROGRAM=$(abspath $(RELEASE_DIR))/src/kestrune \
	  -DKESTRUNE_JOURNEY_CODEC_PROGRAM=$(abspath $(RELEASE_DIR))/tests/support/kestrune-test-codec >/dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)

# The journeys drive the optimised program that `make run` builds.
test: build-release build-journey-programs build-test
	@scripts/run-tests $(TEST_DIR)

bench: deps
	@cmake -S . -B build/bench -G Ninja $(COMPILERS) -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_BUILD_TESTS=OFF >/dev/null
	@cmake --build build/bench -j $(JOBS)

clean:
	rm -rf build

# libFuzzer targets in their own clang tree; run one over its corpus with
# build/fuzz/tests/fuzz/json_fuzz -max_total_time=60 tests/fuzz/corpus/json
# (each target's corpus is tests/fuzz/corpus/<target without _fuzz>/; rtc_fuzz
# takes -max_len=1500). The test tree builds the same targets unoptimised, so
# `make test` fails on one that no longer links, and replays every corpus once
# (fuzz_*_corpus).
.PHONY: fuzz
fuzz: deps
	@cmake -S . -B build/fuzz -G Ninja $(COMPILERS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_FUZZ=ON -DKESTRUNE_BUILD_BENCH=OFF >/dev/null
	@cmake --build build/fuzz -j $(JOBS) --target kestrune_fuzz_targets
