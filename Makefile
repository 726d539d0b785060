# zora6 — thin wrapper around CMake; build/ is the build tree.
BUILD ?= build
WIN_BUILD ?= build-win
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release
# make install PREFIX=/opt/zora6 DESTDIR=/tmp/stage: installed under $(DESTDIR)$(PREFIX); the
# program finds its data from where it is (<bin>/../share/zora6), so any of these works.
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps configure build run test web serve-web windows bench fuzz screenshots install clean

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	cd $(BUILD) && ./zora6

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	JOBS=$(JOBS) scripts/web $(BUILD) test
	JOBS=$(JOBS) scripts/build-windows $(BUILD) $(WIN_BUILD) --test

# The page in $(BUILD)/web (emscripten build in $(BUILD)/web-build); serve-web serves it.
web: build
	JOBS=$(JOBS) scripts/web $(BUILD) build

serve-web: web
	scripts/web $(BUILD) serve

# zora6.exe and its tools for a Windows console, cross-built; $(WIN_BUILD)/zora6-win64.zip.
windows: build
	JOBS=$(JOBS) scripts/build-windows $(BUILD) $(WIN_BUILD)

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@for b in $(BUILD)/tests/bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done

fuzz: deps
	scripts/run-fuzz $(or $(FUZZ_SECONDS),60)

screenshots: build
	scripts/make-screenshots $(BUILD)

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

clean:
	rm -rf $(BUILD) $(WIN_BUILD)
