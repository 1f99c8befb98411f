# Wraps CMake: `make run` builds the command and runs it, `make test` builds
# and runs every test. Missing Debian packages are installed first.
BUILD   ?= build
TESTBUILD ?= build-test
SANBUILD ?= build-sanitize
FUZZBUILD ?= build-fuzz
WINBUILD ?= build-windows
WINTESTBUILD ?= build-windows-test
FUZZ_SECONDS ?= 60
JOBS    ?= 2
D88     ?=

BUILD_DEPS := make cmake g++
# Warnings are errors only where this project's own compiler builds the
# tests; a user's newer compiler may warn where ours does not.
CONFIGURE  := -DCMAKE_BUILD_TYPE=RelWithDebInfo
TESTCONFIGURE := $(CONFIGURE) -DD88_WERROR=ON

.PHONY: all build run test bench fuzz windows test-windows clean format

all: build

DEMO := $(BUILD)/demo-run

# The build's output shows only when it fails.
build:
	@.ci/install-deps $(BUILD_DEPS)
	@mkdir -p $(BUILD)
	@cmake -S . -B $(BUILD) $(CONFIGURE) >$(BUILD)/make.log 2>&1 || { cat $(BUILD)/make.log; exit 1; }
	@cmake --build $(BUILD) -j$(JOBS) --target d88extract d88insert make_demo_set >$(BUILD)/make.log 2>&1 \
	  || { cat $(BUILD)/make.log; exit 1; }

# make run: writes the demo set and extracts it into $(DEMO)/FILES.
# make run D88=path/to/set.d88: extracts that set into ./FILES.
run: build
ifeq ($(D88),)
	@rm -rf $(DEMO) && mkdir -p $(DEMO)
	@$(BUILD)/demo/make_demo_set $(DEMO)/demo.d88
	@cd $(DEMO) && ../tool/d88extract demo.d88
	@echo "The entry files are in $(DEMO)/FILES; after editing one," \
	  "put it back with: cd $(DEMO) && ../tool/d88insert demo.d88 new.d88" >&2
else
	@$(BUILD)/tool/d88extract "$(D88)"
endif

test:
	@.ci/install-deps $(BUILD_DEPS) libgtest-dev
	cmake -S . -B $(TESTBUILD) $(TESTCONFIGURE) >/dev/null
	cmake --build $(TESTBUILD) -j$(JOBS)
	cd $(TESTBUILD) && ctest --output-on-failure --no-tests=error -j$(JOBS)
	cmake -S . -B $(SANBUILD) $(TESTCONFIGURE) -DD88_SANITIZE=ON >/dev/null
	cmake --build $(SANBUILD) -j$(JOBS)
	cd $(SANBUILD) && ctest --output-on-failure --no-tests=error -j$(JOBS)

# Paired runs of d88extract and a lower-bound extractor on a full two-disk set.
bench:
	@.ci/install-deps $(BUILD_DEPS) strace
	cmake -S . -B $(BUILD) $(CONFIGURE) >/dev/null
	cmake --build $(BUILD) -j$(JOBS) --target d88extract make_bench_set lower_bound
	bench/run.sh $(BUILD)

# Fuzzes the reader and the command for FUZZ_SECONDS (needs clang); findings
# are written to $(FUZZBUILD)/findings.
fuzz:
	@.ci/install-deps $(BUILD_DEPS) clang
	CXX=clang++ cmake -S . -B $(FUZZBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DD88_TESTS=OFF -DD88_FUZZ=ON >/dev/null
	cmake --build $(FUZZBUILD) -j$(JOBS) --target fuzz_d88 make_fuzz_seeds
	mkdir -p $(FUZZBUILD)/corpus $(FUZZBUILD)/findings
	$(FUZZBUILD)/fuzz/make_fuzz_seeds $(FUZZBUILD)/corpus
	# Absolute paths: the target works in a scratch directory of its own,
	# which it makes under FUZZ_SCRATCH and which goes when fuzzing ends.
	rm -rf $(FUZZBUILD)/scratch && mkdir -p $(FUZZBUILD)/scratch
	FUZZ_SCRATCH=$(abspath $(FUZZBUILD)/scratch) \
	$(FUZZBUILD)/fuzz/fuzz_d88 -max_total_time=$(FUZZ_SECONDS) -close_fd_mask=3 -max_len=70000 \
	  -artifact_prefix=$(abspath $(FUZZBUILD)/findings)/ \
	  $(abspath $(FUZZBUILD)/corpus) $(abspath tests/fuzz_regressions); \
	  status=$$?; rm -rf $(FUZZBUILD)/scratch; exit $$status

# Windows programs, cross-built with MinGW-w64: 64-bit console .exe files,
# statically linked, in $(WINBUILD).
WINDOWS_DEPS := make cmake g++-mingw-w64-x86-64
WINDOWS_CONFIGURE := -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Wine keeps its files in a prefix of the build's own; a UTF-8 locale lets
# it map file names in any language.
WINE := WINEPREFIX=$(abspath $(WINTESTBUILD))/wineprefix WINEDEBUG=-all LC_ALL=C.UTF-8 wine

windows:
	@.ci/install-deps $(WINDOWS_DEPS)
	cmake -S . -B $(WINBUILD) $(WINDOWS_CONFIGURE) -DD88_TESTS=OFF >/dev/null
	cmake --build $(WINBUILD) -j$(JOBS) --target d88extract d88insert
	@echo "Built $(WINBUILD)/tool/d88extract.exe and d88insert.exe" >&2

# The whole test suite, cross-built with GoogleTest's sources and run in one
# process under Wine, within a time limit as every test under CTest has.
test-windows:
	@.ci/install-deps $(WINDOWS_DEPS) wine64 wine googletest
	cmake -S . -B $(WINTESTBUILD) $(WINDOWS_CONFIGURE) -DD88_WERROR=ON \
	  -DD88_GTEST_SOURCE=/usr/src/googletest >/dev/null
	cmake --build $(WINTESTBUILD) -j$(JOBS) --target d88extract_tests d88extract d88insert
	timeout 1200 env $(WINE) $(WINTESTBUILD)/tests/d88extract_tests.exe

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(TESTBUILD) $(SANBUILD) $(FUZZBUILD) $(WINBUILD) $(WINTESTBUILD)
