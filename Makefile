# Entry points for newcomers and CI. The real build lives in CMake; this file only
# installs what is missing, configures the build trees and runs them.
#
#   make          build everything (native tools and tests, Windows capture program)
#   make demo     decode the bundled sample recording into demo-output/
#   make test     build and run every test twice: normal and ASan+UBSan
#   make bench    run the benchmarks
#   make fuzz     run every fuzz target for FUZZ_SECONDS each (default 600)
#   make fuzz-ci  run every fuzz target for FUZZ_CI_SECONDS each (default 60; part of make test)

JOBS        ?= $(shell nproc 2>/dev/null || echo 2)
BUILD       := build
ASAN_BUILD  := build/asan
FUZZ_BUILD  := build/fuzz
WIN_BUILD   := build/windows
FUZZ_SECONDS ?= 600
FUZZ_CI_SECONDS ?= 60
GENERATOR   := -G Ninja

.PHONY: all deps native asan windows fuzz-build test test-native test-asan demo bench fuzz fuzz-ci clean

all: native windows

deps:
	@scripts/install-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

native: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

$(ASAN_BUILD)/build.ninja: | deps
	cmake -S . -B $(ASAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DLRIT_SANITIZE=ON

asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

$(WIN_BUILD)/build.ninja: | deps
	cmake -S . -B $(WIN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake

windows: deps $(WIN_BUILD)/build.ninja
	cmake --build $(WIN_BUILD) -j $(JOBS)

$(FUZZ_BUILD)/build.ninja: | deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLRIT_FUZZ=ON

fuzz-build: deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

test-native: native
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: asan
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

test: all test-native test-asan fuzz-ci

# Builds only the decoder, so that a fresh clone reaches its first rebuilt files quickly,
# then checks them against the checksums the sample was made with.
demo: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target lrit-decode lrit-image
	rm -rf demo-output && mkdir -p demo-output
	$(BUILD)/bin/lrit-decode --output-dir demo-output samples/sample.units
	@echo
	@echo "Files rebuilt in demo-output/:"
	@ls -l demo-output
	@echo
	@echo "Checked against samples/sample.sha256:"
	@cd demo-output && sha256sum -c ../samples/sample.sha256
	@echo
	@echo "Images as PNG in demo-output/images/:"
	$(BUILD)/bin/lrit-image --output-dir demo-output/images demo-output
	@echo "Look at them with any image viewer, e.g. xdg-open demo-output/images/<name>.png"

bench: native
	@for b in $(BUILD)/bin/bench-*; do echo "== $$b"; $$b || exit 1; done

fuzz: fuzz-build
	scripts/run-fuzzers.sh $(FUZZ_BUILD)/bin $(FUZZ_SECONDS)

# The short run of make test: each target about a minute on its committed corpus, in a
# work directory of its own inside the build tree.
fuzz-ci: fuzz-build
	FUZZ_WORK_DIR=$(CURDIR)/$(FUZZ_BUILD)/corpus-ci scripts/run-fuzzers.sh $(FUZZ_BUILD)/bin $(FUZZ_CI_SECONDS)

clean:
	rm -rf build demo-output
