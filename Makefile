# Entry points for newcomers and CI. The real build lives in CMake; this file only
# installs what is missing, configures the build trees and runs them.
#
#   make          build everything: the programs (build/bin), the tests (build/test), the
#                 Windows capture program (build/windows)
#   make programs build the programs as a user does, into build/bin: no test libraries
#   make demo     build the programs, decode the bundled sample recording into demo-output/
#   make test     check that the folders include each other without a cycle, build and run
#                 every test twice (normal and ASan+UBSan), the file output, demultiplexing,
#                 lrit-decode and capture-loop tests a third time under ThreadSanitizer, run the README's
#                 commands, fuzz each target for FUZZ_CI_SECONDS (default 20), run the
#                 decoding path's tests for arm64 under emulation
#   make bench    run the benchmarks
#   make fuzz     run every fuzz target for FUZZ_SECONDS each (default 600)
#   make fuzz-ci  run every fuzz target for FUZZ_CI_SECONDS each (default 20; part of make test)
#   make arm64    cross-build the programs and the decoding path's tests for 64-bit ARM
#                 (Raspberry Pi) into build/arm64
#   make test-arm64  run the arm64 tests under qemu-user (part of make test)
#   make deb      Debian packages: amd64 from build/, arm64 from build/arm64
#   make install  install the programs, their manual pages and the systemd services under
#                 PREFIX (default /usr/local)
#   make uninstall remove what make install installed
#   make check-readme  run the README's shell blocks, in order, on a copy of the checkout
#                 (part of make test)
#   make check-includes  fail when folder-level includes form a cycle or a shipped folder
#                 includes one for developers (part of make test)
#
# The test trees have the tests (LRIT_BUILD_TESTS) and -Werror (LRIT_WERROR) on. The
# programs' tree build/ has neither, and CMake is told there that the test libraries are
# absent: it proves that the programs build with a compiler, CMake and the few libraries
# make demo installs.

JOBS        ?= $(shell nproc 2>/dev/null || echo 2)
# Tests run twice as many at once as there are cores: many of them spend their time
# waiting on a program they started, a socket or a browser.
TEST_JOBS   ?= $(shell echo $$(( $(JOBS) * 2 )))
PROGRAMS_BUILD := build
BUILD       := build/test
ASAN_BUILD  := build/asan
TSAN_BUILD  := build/tsan
FUZZ_BUILD  := build/fuzz
ARM64_BUILD := build/arm64
WIN_BUILD   := build/windows
TEST_OPTIONS := -DLRIT_BUILD_TESTS=ON -DLRIT_WERROR=ON
NO_TEST_LIBRARIES := -DLRIT_BUILD_TESTS=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  -DAEC_LIBRARY=AEC_LIBRARY-NOTFOUND -DAEC_INCLUDE_DIR=AEC_INCLUDE_DIR-NOTFOUND
FUZZ_SECONDS ?= 600
FUZZ_CI_SECONDS ?= 20
GENERATOR   := -G Ninja
PREFIX      ?= /usr/local

.PHONY: all deps demo-deps programs native asan windows fuzz-build tsan test-tsan test test-native test-asan demo \
        arm64 test-arm64 deb \
        bench fuzz fuzz-ci check-readme check-includes install uninstall clean

all: programs native windows

deps:
	@scripts/install-deps.sh full

demo-deps:
	@scripts/install-deps.sh demo

# Optimised, without debug information: it is make test's largest build, and a tree to
# debug in is one cmake line away (cmake -S . -B build/debug -DLRIT_BUILD_TESTS=ON).
$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(TEST_OPTIONS) \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"

native: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

$(ASAN_BUILD)/build.ninja: | deps
	cmake -S . -B $(ASAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DLRIT_SANITIZE=ON $(TEST_OPTIONS) \
	  -DLRIT_BUILD_BENCH=OFF

asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# ThreadSanitizer over what runs on more than one thread: Rice packets decoded by workers
# while file output stays on the frame walk's thread, and the consumers of file events on
# threads of their own (lrit-decode's and lrit-capture's), and the --http server's threads
# reading what the frame walk publishes, and products made on their consumer's thread,
# and lrit-capture's status line redrawn from those threads' notes while its loop runs,
# and the demodulator's sample sources (file, FIFO, SDR) with their reading threads.
# Only the programs and tests of those paths are built.
TSAN_TARGETS := lrit-decode lrit-capture test-files test-demux test-decode test-capture \
                test-capture-program test-http test-products-programs test-demod test-demod-soapy
TSAN_TESTS   := ^(threads\.)?(DecodeSPdu|SafeFileName|OutputTest|StreamTest|DiskSafetyTest|SafeFileNameRules|EventsTest|Frame|Link|DecodeCli|Cases/DecodeCliTable|Kinds/DamagedFrame|RunCapture|Shutdown|Decryption|Cases/DecryptTable|Station|Paths/ServedFiles|Cases/LinkStateTable|ProductsProgram|LritCapture\.StatusLineWithProductsAndTheDashboard|DemodIqSource|DemodSdrSoapy|DemodSnapshots)

$(TSAN_BUILD)/build.ninja: | deps
	cmake -S . -B $(TSAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLRIT_TSAN=ON $(TEST_OPTIONS)

tsan: deps $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TARGETS)

test-tsan: tsan
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

$(WIN_BUILD)/build.ninja: | deps
	cmake -S . -B $(WIN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DLRIT_WERROR=ON \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake

windows: deps $(WIN_BUILD)/build.ninja
	cmake --build $(WIN_BUILD) -j $(JOBS)

# 64-bit ARM (Raspberry Pi 3 and later) with Debian's cross toolchain, run under qemu-user.
# Only the programs and the tests of the decoding path are built (a clean build on two
# cores is the cost here), and every one of those tests runs: the Viterbi decoder in NEON
# against the portable pass and libfec, Reed-Solomon and the derandomizer against libfec,
# the channel decoder on generated soft symbols, the Rice decoder with NEON and again portable
# (baseline.*), the CRC with PMULL and tables, the frame walk and file
# output (again on worker threads), the header walk, lrit-decode end to end (the bundled
# sample against samples/sample.sha256, made on x86-64), the images, and the services and
# package, and the demodulator with NEON and portable kernels (without SDR sources:
# Debian's libsoapysdr-dev is one architecture per machine, so this tree takes the _none
# seam). All but one: the peak-memory bound of lrit-decode measures the process it
# starts, which under emulation is qemu with its translated code.
ARM64_TARGETS := lrit-decode lrit-image lrit-info lrit-capture lrit-products test-rice test-coding test-coding-rs \
                 test-coding-channel test-demod test-demux test-files test-decode-soft \
                 test-headers test-headers-calibration test-decode test-decode-output test-decode-keys \
                 test-image test-image-decode \
                 test-image-program test-image-keys
ARM64_EMULATION_EXCLUDED := ^OutputSafety\.PacketsOfMegabytesKeepPeakMemoryBounded$$

# Optimised as the native tree, without its debug information: nobody debugs under qemu
# here, the package strips it anyway, and leaving it out shortens make test's longest
# build.
$(ARM64_BUILD)/build.ninja: | deps
	cmake -S . -B $(ARM64_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(TEST_OPTIONS) \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake

arm64: deps $(ARM64_BUILD)/build.ninja
	cmake --build $(ARM64_BUILD) -j $(JOBS) --target $(ARM64_TARGETS)

test-arm64: arm64
	cd $(ARM64_BUILD) && ctest --output-on-failure -j $(JOBS) -E '$(ARM64_EMULATION_EXCLUDED)'

# One package per processor, installed under /usr, the services included (see
# packaging/). Each tree is built first: packaging never builds on its own.
deb: programs arm64
	cd $(PROGRAMS_BUILD) && cpack -G DEB
	cd $(ARM64_BUILD) && cpack -G DEB
	@ls -l $(PROGRAMS_BUILD)/lrit_*_amd64.deb $(ARM64_BUILD)/lrit_*_arm64.deb

$(FUZZ_BUILD)/build.ninja: | deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLRIT_FUZZ=ON $(TEST_OPTIONS)

fuzz-build: deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

test-native: native
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS)

test-asan: asan
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(TEST_JOBS)

test: check-includes all test-native test-asan test-tsan check-readme fuzz-ci test-arm64

# The folders' includes, one folder to another: no cycle among the shipped ones, none of
# them including devtools/, tests/, bench/ or fuzz/. Needs nothing built.
check-includes:
	scripts/check-include-graph

# The programs as a user builds them, in a tree of their own without the test libraries.
# NO_TEST_LIBRARIES names them absent in case anything there looks for them; nothing does,
# which is the point, so CMake is told not to warn that they went unused.
$(PROGRAMS_BUILD)/build.ninja: | demo-deps
	cmake -S . -B $(PROGRAMS_BUILD) $(GENERATOR) --no-warn-unused-cli -DCMAKE_BUILD_TYPE=RelWithDebInfo $(NO_TEST_LIBRARIES)

programs: demo-deps $(PROGRAMS_BUILD)/build.ninja
	cmake --build $(PROGRAMS_BUILD) -j $(JOBS)
	test -x $(PROGRAMS_BUILD)/bin/lrit-decode && test -x $(PROGRAMS_BUILD)/bin/lrit-capture

# A fresh clone's first rebuilt files and pictures, checked against the checksums the
# sample was made with.
demo: programs
	rm -rf demo-output && mkdir -p demo-output
	$(PROGRAMS_BUILD)/bin/lrit-decode --output-dir demo-output --images demo-output/images samples/sample.units
	@echo
	@echo "Files rebuilt in demo-output/:"
	@ls -l demo-output
	@echo
	@echo "Checked against samples/sample.sha256:"
	@cd demo-output && sha256sum -c ../samples/sample.sha256
	@echo
	@echo "The sample's images are PNGs in demo-output/images/:"
	@ls demo-output/images
	@echo "Look at them with any image viewer, e.g. xdg-open demo-output/images/IMG_FD_047_IR105_20190722_000006_01.png"

# The README's shell blocks, in order, as a newcomer runs them after make demo.
check-readme: demo
	scripts/check-readme.sh

bench: native
	@for b in $(BUILD)/bin/bench-*; do echo "== $$b"; $$b || exit 1; done

fuzz: fuzz-build
	scripts/run-fuzzers.sh $(FUZZ_BUILD)/bin $(FUZZ_SECONDS)

# The short run of make test: each target 20 seconds on its committed corpus, in a
# work directory of its own inside the build tree.
# One target a core at a time: each still has its FUZZ_CI_SECONDS of a core to itself.
fuzz-ci: fuzz-build
	FUZZ_PARALLEL=$(JOBS) FUZZ_WORK_DIR=$(CURDIR)/$(FUZZ_BUILD)/corpus-ci \
	  scripts/run-fuzzers.sh $(FUZZ_BUILD)/bin $(FUZZ_CI_SECONDS)

# Installs the programs as a user builds them. The tree is set to PREFIX each time, so a
# second install elsewhere lands where asked.
install: programs
	cmake -S . -B $(PROGRAMS_BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --install $(PROGRAMS_BUILD)
	@echo "Installed under $(PREFIX); the files are listed in $(PROGRAMS_BUILD)/install_manifest.txt"

# Removes exactly the files the last make install recorded.
uninstall:
	@test -f $(PROGRAMS_BUILD)/install_manifest.txt || { echo "nothing installed from this tree"; exit 1; }
	xargs -d '\n' rm -f -- < $(PROGRAMS_BUILD)/install_manifest.txt
	rm -f $(PROGRAMS_BUILD)/install_manifest.txt

clean:
	rm -rf build demo-output
