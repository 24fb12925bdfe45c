# The README's commands. Each one does its own set-up on a fresh Debian 12 machine.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
# make bench BENCH_ARGS="--quick patch"; make fuzz FUZZ_SECONDS=300
BENCH_ARGS ?=
FUZZ_SECONDS ?= 60

.PHONY: all setup configure build test test-wine test-win32 demo bench fuzz clean install

all: build

setup:
	@bash scripts/setup

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The game client launched through the real Wine under GameMode (not part of make test). GameMode
# asks its daemon over the session bus, so the test runs with a bus of its own.
test-wine: configure
	@bash scripts/setup --wine
	@cmake --build $(BUILD) -j $(JOBS) --target test_wine
	@dbus-run-session -- $(BUILD)/tests/test_wine

# make install PREFIX=DIR (default /usr/local): the programs, the manual page, the completion,
# the desktop entry and the icon.
PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

demo: build
	@bash scripts/demo $(BUILD)

bench: configure
	@bash scripts/setup --bench
	@cmake --build $(BUILD) -j $(JOBS)
	@python3 bench/run --build $(BUILD) $(BENCH_ARGS)

# The Windows platform layer, cross-compiled with mingw-w64 and run under Wine in a prefix of
# its own (made on the first run, which is the slow one).
BUILD_WIN32 ?= build-win32
test-win32:
	@bash scripts/setup --win32
	@cmake -S cmake/win32 -B $(BUILD_WIN32) -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake >/dev/null
	@cmake --build $(BUILD_WIN32) -j $(JOBS)
	@bash scripts/wine-prefix $(BUILD_WIN32)/wineprefix
	@ctest --test-dir $(BUILD_WIN32) --output-on-failure

fuzz:
	@bash scripts/setup --fuzz
	@FUZZ_SECONDS=$(FUZZ_SECONDS) bash fuzz/run

clean:
	rm -rf $(BUILD) $(BUILD_WIN32)
