# zora6 — thin wrapper around CMake; build/ is the build tree.
BUILD ?= build
WIN_BUILD ?= build-win
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release
# make install PREFIX=/opt/zora6 DESTDIR=/tmp/stage: installed under $(DESTDIR)$(PREFIX); the
# program finds its data from where it is (<bin>/../share/zora6), so any of these works.
PREFIX ?= /usr/local
DESTDIR ?=

# Each target installs the Debian packages of its own list first (scripts/install-deps LIST):
# `make run` only what building and playing the show needs, `make test` everything the tests
# call, the Windows and web ports' toolchains included.
CONFIGURE = cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

.PHONY: all deps configure build run test emulators web serve-web web-bench web-load windows bench fuzz sanitize \
	load screenshots install deb dist test-fresh clean

all: build

deps:
	scripts/install-deps test

configure: deps
	$(CONFIGURE) -DZORA6_TESTS=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The show and its data only: no tools' video, no tests.
run:
	scripts/install-deps run
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target zora6 assets
	cd $(BUILD) && ./zora6

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	JOBS=$(JOBS) scripts/web $(BUILD) test
	JOBS=$(JOBS) scripts/build-windows $(BUILD) $(WIN_BUILD) --test

# The page in $(BUILD)/web (emscripten build in $(BUILD)/web-build); serve-web serves it. The
# page takes the show's data from the native build.
web:
	scripts/install-deps web
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target assets
	JOBS=$(JOBS) scripts/web $(BUILD) build

serve-web: web
	scripts/web $(BUILD) serve

# The page's work per frame natively and in WebAssembly (web-bench), and its browser's CPU
# share over a whole show in headless Chromium (web-load, about 6 minutes).
web-bench: web
	JOBS=$(JOBS) scripts/web $(BUILD) bench

web-load: web
	JOBS=$(JOBS) scripts/web $(BUILD) load

# zora6.exe and its tools for a Windows console, cross-built; $(WIN_BUILD)/zora6-win64.zip.
windows:
	scripts/install-deps windows
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target assets
	JOBS=$(JOBS) scripts/build-windows $(BUILD) $(WIN_BUILD)

bench:
	scripts/install-deps bench
	$(CONFIGURE) -DZORA6_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@for b in $(BUILD)/tests/bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done

# zora6-serve watched by many viewers on loopback (zora6-load): frames, lateness, the server's
# CPU and RSS, and zora6 per viewer beside it; e.g. LOAD_ARGS="--viewers 10000 --seconds 60".
LOAD_ARGS ?= --viewers 1000 --slow 20 --stalled 100 --leaving 50 --seconds 90 --copies 20
load: build
	$(BUILD)/zora6-load --serve $(BUILD)/zora6-serve --zora6 $(BUILD)/zora6 --data $(BUILD) $(LOAD_ARGS)

# Everything built with AddressSanitizer + UndefinedBehaviorSanitizer ($(BUILD)-asan) and with
# ThreadSanitizer ($(BUILD)-tsan), the assets made by the sanitized generators, and the tests
# (ctest) run in both; SANITIZE="address" or "thread" for one, CTEST_ARGS to narrow the run.
sanitize:
	scripts/install-deps test
	JOBS=$(JOBS) scripts/sanitize $(BUILD) $(SANITIZE)

fuzz:
	scripts/install-deps fuzz
	scripts/run-fuzz $(or $(FUZZ_SECONDS),60)

screenshots:
	scripts/install-deps run
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target zora6-frames assets
	scripts/make-screenshots $(BUILD)

install:
	scripts/install-deps tools
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package, built by dpkg-buildpackage from a copy of the sources in $(BUILD)/deb and
# checked by lintian: $(BUILD)/deb/zora6_<version>_<arch>.deb.
deb:
	scripts/install-deps deb
	JOBS=$(JOBS) scripts/make-deb $(BUILD)

# zora6 in nine terminal emulators and a solarized xterm under Xvfb, each at its own size and
# then at 80x50: figures per emulator and size (about 5 minutes).
EMULATORS = xterm urxvt st kitty mlterm alacritty lxterminal xfce4-terminal konsole xterm-solarized
emulators: build
	scripts/emulator-test $(BUILD) $(EMULATORS); a=$$?; \
	  CELLS=80x50 scripts/emulator-test $(BUILD) $(EMULATORS); b=$$?; [ $$a = 0 ] && [ $$b = 0 ]

# What one hands out, each with its checksum, in $(BUILD)/dist/zora6-<version>/: the source
# tarball, the Windows zip and the web page's folder as a zip.
dist:
	scripts/install-deps dist
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target assets
	JOBS=$(JOBS) scripts/make-dist $(BUILD) $(WIN_BUILD)

# The fresh-machine path in clean Debian roots (mmdebstrap): the package installs and plays,
# the source tarball's make run installs only the run list, and the whole make test passes.
# PHASES="deb source make-test" chooses (default all); BUILD/fresh/report.txt has the figures.
test-fresh: deb dist
	scripts/install-deps fresh
	JOBS=$(JOBS) scripts/test-fresh $(BUILD) $(PHASES)

clean:
	rm -rf $(BUILD) $(WIN_BUILD)
