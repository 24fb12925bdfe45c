# The README's commands. Each one does its own set-up on a fresh Debian 12 machine.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
# make bench BENCH_ARGS="--quick patch"; make fuzz FUZZ_SECONDS=300
BENCH_ARGS ?=
FUZZ_SECONDS ?= 60

.PHONY: all setup configure build test test-wine build-win32 test-win32 demo bench fuzz clean install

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

# The engine for Windows, cross-compiled with mingw-w64 against the libraries scripts/win-deps
# builds once per machine (from Debian's sources, into ~/.cache/quelta), and its suites run
# under Wine in a prefix of its own (made on the first run).
BUILD_WIN32 ?= build-win32
build-win32:
	@bash scripts/setup --win32
	@deps=$$(JOBS=$(JOBS) bash scripts/win-deps) && cmake -S cmake/win32 -B $(BUILD_WIN32) -G Ninja \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake -DQUELTA_WIN_DEPS="$$deps" >/dev/null
	@cmake --build $(BUILD_WIN32) -j $(JOBS)

# One wineserver serves the whole run (Wine's start-up is the slow part) and stops after it. Its
# services start before the tests, on no terminal: a service started by a test would hold the
# test's output open for as long as the server lives.
test-win32: build-win32
	@bash scripts/wine-prefix $(BUILD_WIN32)/wineprefix
	@wine="bash scripts/wine-run $(BUILD_WIN32)/wineprefix"; $$wine wineserver -p && $$wine wineboot </dev/null >/dev/null 2>&1; \
	  ctest --test-dir $(BUILD_WIN32) --output-on-failure -j $(JOBS); status=$$?; $$wine wineserver -k; exit $$status

fuzz:
	@bash scripts/setup --fuzz
	@FUZZ_SECONDS=$(FUZZ_SECONDS) bash fuzz/run

clean:
	rm -rf $(BUILD) $(BUILD_WIN32)
