# Wraps CMake: `make run` builds the command and runs it, `make test` builds
# and runs every test. Missing Debian packages are installed first.
BUILD   ?= build
SANBUILD ?= build-sanitize
JOBS    ?= 2
D88     ?=

BUILD_DEPS := make cmake g++
CONFIGURE  := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DD88_WERROR=ON

.PHONY: all build run test bench clean format

all: build

DEMO := $(BUILD)/demo-run

build:
	@.ci/install-deps $(BUILD_DEPS)
	cmake -S . -B $(BUILD) $(CONFIGURE) >/dev/null
	cmake --build $(BUILD) -j$(JOBS) --target d88extract make_demo_set

# make run: writes the demo set and extracts it into $(DEMO)/FILES.
# make run D88=path/to/set.d88: extracts that set into ./FILES.
run: build
ifeq ($(D88),)
	rm -rf $(DEMO) && mkdir -p $(DEMO)
	$(BUILD)/demo/make_demo_set $(DEMO)/demo.d88
	cd $(DEMO) && ../tool/d88extract demo.d88
	@echo "The entry files are in $(DEMO)/FILES" >&2
else
	$(BUILD)/tool/d88extract "$(D88)"
endif

test:
	@.ci/install-deps $(BUILD_DEPS) libgtest-dev
	cmake -S . -B $(BUILD) $(CONFIGURE) >/dev/null
	cmake --build $(BUILD) -j$(JOBS)
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j$(JOBS)
	cmake -S . -B $(SANBUILD) $(CONFIGURE) -DD88_SANITIZE=ON >/dev/null
	cmake --build $(SANBUILD) -j$(JOBS)
	cd $(SANBUILD) && ctest --output-on-failure --no-tests=error -j$(JOBS)

# Paired runs of d88extract and a lower-bound extractor on a full two-disk set.
bench:
	@.ci/install-deps $(BUILD_DEPS) strace
	cmake -S . -B $(BUILD) $(CONFIGURE) >/dev/null
	cmake --build $(BUILD) -j$(JOBS) --target d88extract make_bench_set lower_bound
	bench/run.sh $(BUILD)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(SANBUILD)
