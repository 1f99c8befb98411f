# Wraps CMake: `make run` builds the command and runs it, `make test` builds
# and runs every test. What they need is installed first where apt-get can;
# elsewhere a missing tool is named (.ci/install-deps).
BUILD   ?= build
TESTBUILD ?= build-test
SANBUILD ?= build-sanitize
FUZZBUILD ?= build-fuzz
WINBUILD ?= build-windows
WINTESTBUILD ?= build-windows-test
DEBBUILD ?= build-deb
DISTDIR ?= dist
CLANGBUILD ?= build-clang
FUZZ_SECONDS ?= 60
JOBS    ?= 2
D88     ?=

BUILD_DEPS := make cmake g++
# Warnings are errors only where this project's own compiler builds the
# tests; a user's newer compiler may warn where ours does not.
CONFIGURE  := -DCMAKE_BUILD_TYPE=RelWithDebInfo
TESTCONFIGURE := $(CONFIGURE) -DD88_WERROR=ON

.PHONY: all build run install test test-clang bench fuzz windows test-windows web web-core test-web dist FORCE clean format

all: build

DEMO := $(BUILD)/demo-run

# The build's output shows only when it fails.
build:
	@.ci/install-deps $(BUILD_DEPS)
	@mkdir -p $(BUILD)
	@cmake -S . -B $(BUILD) $(CONFIGURE) >$(BUILD)/make.log 2>&1 || { cat $(BUILD)/make.log; exit 1; }
	@cmake --build $(BUILD) -j$(JOBS) --target programs make_demo_set >$(BUILD)/make.log 2>&1 \
	  || { cat $(BUILD)/make.log; exit 1; }

# make run: writes the demo set and extracts it into $(DEMO)/FILES.
# make run D88=path/to/set.d88: extracts that set into ./FILES.
run: build
ifeq ($(D88),)
	@rm -rf $(DEMO) && mkdir -p $(DEMO)
	@$(BUILD)/demo/make_demo_set $(DEMO)/demo.d88
	@cd $(DEMO) && ../commands/d88extract demo.d88
	@echo "The entry files are in $(DEMO)/FILES; after editing one," \
	  "put it back with: cd $(DEMO) && ../commands/d88insert demo.d88 new.d88" >&2
else
	@$(BUILD)/commands/d88extract "$(D88)"
endif

# make install: the programs, stripped, their manual pages and the licence,
# under PREFIX; install_manifest.txt in $(BUILD) lists every file, so that
# `xargs rm -f < $(BUILD)/install_manifest.txt` takes them away again.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --strip --prefix $(PREFIX)

test:
	@.ci/install-deps $(BUILD_DEPS) libgtest-dev
	cmake -S . -B $(TESTBUILD) $(TESTCONFIGURE) >/dev/null
	cmake --build $(TESTBUILD) -j$(JOBS)
	cd $(TESTBUILD) && ctest --output-on-failure --no-tests=error -j$(JOBS)
	cmake -S . -B $(SANBUILD) $(TESTCONFIGURE) -DD88_SANITIZE=ON >/dev/null
	cmake --build $(SANBUILD) -j$(JOBS)
	cd $(SANBUILD) && ctest --output-on-failure --no-tests=error -j$(JOBS)

# Every target built with clang, warnings as errors, and the tests run: what
# one compiler lets pass, the other may not.
test-clang:
	@.ci/install-deps $(BUILD_DEPS) libgtest-dev clang
	CXX=clang++ cmake -S . -B $(CLANGBUILD) $(TESTCONFIGURE) >/dev/null
	cmake --build $(CLANGBUILD) -j$(JOBS)
	cd $(CLANGBUILD) && ctest --output-on-failure --no-tests=error -j$(JOBS)

# Paired runs of d88extract and a lower-bound extractor on a full two-disk set;
# each command on the endless-chain set against one read of it; then the
# page's WebAssembly core against the same code built natively (only
# reported when the core could be built).
bench:
	@.ci/install-deps $(BUILD_DEPS) strace
	cmake -S . -B $(BUILD) $(CONFIGURE) >/dev/null
	cmake --build $(BUILD) -j$(JOBS) --target d88extract d88insert d88map make_bench_set lower_bound core_in_memory
	-@$(MAKE) --no-print-directory web-core
	WEB_CORE=$(WEBBUILD) bench/run.sh $(BUILD)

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
# statically linked, in $(WINBUILD). Every program of the project is built
# (the commands, the demo and benchmark programs), so that none stops
# building for Windows unseen; the tests are built by test-windows. They
# are built as the zip of `make dist` ships them: the same source gives
# the same bytes.
WINDOWS_DEPS := make cmake g++-mingw-w64-x86-64
WINDOWS_CONFIGURE := -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Wine keeps its files in a prefix of the build's own; a UTF-8 locale lets
# it map file names in any language.
WINE := WINEPREFIX=$(abspath $(WINTESTBUILD))/wineprefix WINEDEBUG=-all LC_ALL=C.UTF-8 wine

windows:
	@.ci/install-deps $(WINDOWS_DEPS)
	cmake -S . -B $(WINBUILD) $(WINDOWS_CONFIGURE) -DD88_TESTS=OFF -DD88_REPRODUCIBLE=ON >/dev/null
	cmake --build $(WINBUILD) -j$(JOBS)
	@echo "Built the programs in $(WINBUILD)/commands/ (d88extract.exe, ...)" >&2

# The whole test suite, cross-built with GoogleTest's sources and run in one
# process under Wine, within a time limit as every test under CTest has;
# every other program is built too, warnings as errors.
test-windows:
	@.ci/install-deps $(WINDOWS_DEPS) wine64 wine googletest
	cmake -S . -B $(WINTESTBUILD) $(WINDOWS_CONFIGURE) -DD88_WERROR=ON \
	  -DD88_GTEST_SOURCE=/usr/src/googletest >/dev/null
	cmake --build $(WINTESTBUILD) -j$(JOBS)
	timeout 1200 env $(WINE) $(WINTESTBUILD)/tests/d88extract_tests.exe

# The page: the core (reader, extraction, insertion, map) built to
# WebAssembly with Debian's emscripten, then one HTML file with the
# WebAssembly, the core's loader, fflate and the page's script inlined.
WEBBUILD ?= build-web
WEB_WERROR ?=
D88_VERSION := $(shell sed -n 's/^project(d88extract VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
WEB_SOURCES := image/d88_image.cpp image/image_file.cpp platform/platform.cpp platform/platform_posix.cpp \
  core/set_layout.cpp core/extract.cpp core/insert.cpp core/set_map.cpp core/lines.cpp \
  web/binding.cpp
# -O3 with link-time optimization, and bulk memory (memory.copy and
# memory.fill, in every current browser): measured the fastest for the
# extraction, at no cost in size.
WEB_CFLAGS := -std=c++17 -O3 -flto -mbulk-memory -fno-exceptions -fno-rtti \
  -Wall -Wextra -Wpedantic -Wshadow $(WEB_WERROR) -D_FILE_OFFSET_BITS=64 -I.
WEB_LDFLAGS := -sMODULARIZE=1 -sEXPORT_NAME=createD88Core -sENVIRONMENT=web,node \
  -sFILESYSTEM=0 -sALLOW_MEMORY_GROWTH=1 -sEXPORTED_FUNCTIONS=_malloc,_free \
  -sEXPORTED_RUNTIME_METHODS=UTF8ToString,cwrap
# Debian's emscripten finds Debian's acorn only through NODE_PATH.
EMCC := NODE_PATH=/usr/share/nodejs emcc

web: web-core $(WEBBUILD)/d88extract.html
	@echo "Built $(WEBBUILD)/d88extract.html ($$(stat -c %s $(WEBBUILD)/d88extract.html) bytes)" >&2

web-core:
	@.ci/install-deps emscripten nodejs
	@command -v npm >/dev/null || .ci/install-deps npm
	@$(MAKE) --no-print-directory $(WEBBUILD)/d88core.js

# Rebuilt when the flags change, as well as the sources.
$(WEBBUILD)/flags: FORCE
	@mkdir -p $(WEBBUILD)
	@echo '$(WEB_CFLAGS) $(WEB_LDFLAGS) $(D88_VERSION)' | cmp -s - $@ || \
	  echo '$(WEB_CFLAGS) $(WEB_LDFLAGS) $(D88_VERSION)' >$@

$(WEBBUILD)/d88core.js: $(WEB_SOURCES) $(wildcard image/*.h core/*.h platform/*.h) $(WEBBUILD)/flags
	$(EMCC) $(WEB_CFLAGS) $(WEB_SOURCES) $(WEB_LDFLAGS) -o $@

web/node_modules/.package-lock.json: web/package-lock.json
	cd web && npm ci --no-audit --no-fund

$(WEBBUILD)/d88extract.html: $(WEBBUILD)/d88core.js web/page.html web/page.js web/style.css \
  web/inline.mjs web/node_modules/.package-lock.json
	node web/inline.mjs $@ $(WEBBUILD)/d88core.js $(WEBBUILD)/d88core.wasm $(D88_VERSION)

# The page, opened from file://, against the commands, in the three engines:
# Chromium and Firefox ESR headless (puppeteer-core, pinned in
# web/package-lock.json, over CDP and WebDriver BiDi), WebKitGTK through
# WebKitWebDriver, which needs a display: xvfb-run gives it one.
WEB_ENGINES ?= chromium,firefox,webkit
test-web: build
	@.ci/install-deps chromium firefox-esr webkit2gtk-driver xvfb xauth
	@$(MAKE) --no-print-directory web WEB_WERROR=-Werror
	xvfb-run -a node web/tests/test_page.mjs --page $(WEBBUILD)/d88extract.html \
	  --tools $(BUILD) --work $(WEBBUILD)/test --engines $(WEB_ENGINES) \
	  --screenshot $(WEBBUILD)/screenshot.png

FORCE:

# The downloads of a release, in $(DISTDIR): the source tarball, the Debian
# package, the Windows zip and SHA256SUMS (pack/dist.sh). The web page
# $(WEB_PAGE) goes into the package and the zip; DIST_WEB_PAGE says whether
# it must: "optional" ships it when built, "required" builds it first.
# A tree with uncommitted changes to tracked files is refused before
# anything is built, unless DIST_DIRTY=1, which marks every file "-dirty".
WEB_PAGE ?= build-web/d88extract.html
DIST_WEB_PAGE := required
DIST_DIRTY ?=
DIST_DEPS := $(BUILD_DEPS) dpkg-dev groff-base git zip

dist:
	@.ci/install-deps $(DIST_DEPS)
	@DIST_DIRTY=$(DIST_DIRTY) pack/dist.sh --check-tree
	@$(MAKE) --no-print-directory windows $(if $(filter required,$(DIST_WEB_PAGE)),web)
	JOBS=$(JOBS) DIST_DIRTY=$(DIST_DIRTY) pack/dist.sh $(DISTDIR) $(DEBBUILD) $(WINBUILD) $(WEB_PAGE) $(DIST_WEB_PAGE)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(TESTBUILD) $(SANBUILD) $(CLANGBUILD) $(FUZZBUILD) $(WINBUILD) $(WINTESTBUILD) $(WEBBUILD) $(DEBBUILD) $(DISTDIR) \
	  build-dist-clones
