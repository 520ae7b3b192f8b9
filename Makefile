# Quick start: `make play` plays the demo, `make test` runs every test headless.
# Both install whatever is missing (Debian 12, as root) and build first.

BUILD      ?= build
JOBS       ?= $(shell nproc)
# Tests and CI never block on a message box or a key press.
TEST_ENV    = RUVON_NONINTERACTIVE=1 SDL_AUDIODRIVER=dummy LIBGL_ALWAYS_SOFTWARE=1
XVFB        = xvfb-run -a -s "-screen 0 1920x1200x24 -noreset"

.PHONY: all deps build play test bench clean capture

all: build

deps:
	@tools/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

play: build
	$(BUILD)/karvelin

# The demo rendered frame by frame into a video file (see README.md); it needs
# no display.
CAPTURE     ?= karvelin.mkv
CAPTURE_FPS ?= 60

capture: build
	RUVON_CAPTURE=$(CAPTURE) RUVON_CAPTURE_FPS=$(CAPTURE_FPS) \
		$(BUILD)/karvelin --window 1280x720

test: build
	$(TEST_ENV) $(XVFB) ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: build
	$(TEST_ENV) $(XVFB) sh -c 'for b in $(BUILD)/bench/*_bench; do "$$b"; done'

# The music position against what a listener hears, for each audio output,
# then gaps in the music during a whole run of the demo at 1280x720 under
# Mesa's software OpenGL (see README.md). Takes about five minutes.
.PHONY: bench-audio
bench-audio: build
	$(BUILD)/bench/audio_offset --seconds 60
	LIBGL_ALWAYS_SOFTWARE=1 $(XVFB) $(BUILD)/bench/audio_offset --demo $(BUILD)/karvelin --window 1280x720

# The timeline editor with 50 tracks of 1,000 keys: the page's frame rate while
# playing and dragging, and a change's way into the file and the demo (see
# README.md). Takes about a minute.
.PHONY: bench-editor
bench-editor: build
	$(TEST_ENV) RUVON_KARVELIN=$(CURDIR)/$(BUILD)/karvelin $(XVFB) /usr/bin/python3 bench/editor_bench.py

# Start-up to the first frames at 1280x720, Mesa's shader cache warm and cold
# (see README.md, "The frame's cost"). Takes about a minute.
.PHONY: bench-startup
bench-startup: build
	LIBGL_ALWAYS_SOFTWARE=1 $(XVFB) bench/startup

# The same offset for the Windows build's WASAPI output, under Wine.
.PHONY: bench-wasapi
bench-wasapi: build configure-windows
	nice cmake --build $(WIN_BUILD) -j $(JOBS) --target wasapi_probe
	$(WINE_ENV) WINEPATH="Z:$$(tools/windows/build-deps)/bin" \
	    $(BUILD)/bench/audio_offset --wine $(WIN_BUILD)/bench/wasapi_probe.exe --seconds 60

# What rendering in chunks costs against one whole capture (see README.md,
# "Rendering on many machines"): wall and CPU times, a chunk's start-up, the
# join. Takes some 5 minutes at 1280x720; FARM_BENCH sets its options.
FARM_BENCH ?= --size 1280x720 --fps 8 --seconds 24 --chunks 2
.PHONY: bench-farm
bench-farm: build
	LIBGL_ALWAYS_SOFTWARE=1 bench/farm $(FARM_BENCH)

# The farm's .mp4 from chunks each node encodes in H.264, joined by copying
# them: the join's cost against a whole capture and the join that encodes
# every frame, each frame's PSNR against the lossless one (the chunks' first
# frames above all), and playback to the end in headless Chromium.
FARM_MP4_BENCH ?= --size 1280x720 --fps 8 --seconds 24 --chunks 4
.PHONY: bench-farm-mp4
bench-farm-mp4: build
	LIBGL_ALWAYS_SOFTWARE=1 bench/farm-mp4 $(FARM_MP4_BENCH)

# The Linux release, dist/karvelin-<version>-linux-x86_64.tar.gz (see README.md),
# and its test: unpacked elsewhere and run as a viewer would.
.PHONY: dist test-dist
dist: build
	tools/dist-linux $(BUILD)

test-dist: dist
	$(XVFB) tests/dist/linux-bundle

# The render farm's image (tools/farm/Containerfile) built with podman from the
# Linux release on a Debian 12 root made by debootstrap (cached in
# ~/.cache/karvelin), and its test: a chunk rendered inside it joins with chunks
# rendered outside into the film three chunks rendered outside make. As root.
RELEASE_TARBALL = dist/karvelin-$(shell cat VERSION)-linux-x86_64.tar.gz
.PHONY: container test-container
container: dist
	tools/farm/container-image $(RELEASE_TARBALL)

test-container: dist
	tests/farm/container-render $(RELEASE_TARBALL)

# The Windows release, dist/karvelin-<version>-windows-x86_64.zip (see README.md):
# cross-built with MinGW-w64 into $(WIN_BUILD)/ against the libraries that
# tools/windows/build-deps builds from Debian's sources (once; the prefix is
# reused). make test-windows runs the zip unpacked under Wine;
# make test-windows-unit builds and runs the unit tests that need no display
# under Wine.
WIN_BUILD ?= build-windows
WINE_ENV   = WINEPREFIX=$(CURDIR)/$(WIN_BUILD)/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
.PHONY: deps-windows configure-windows build-windows dist-windows test-windows test-windows-unit
deps-windows:
	@tools/install-deps windows

configure-windows: deps-windows
	prefix=$$(nice tools/windows/build-deps) && \
	cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=tools/windows/toolchain.cmake -DKARVELIN_WINDEPS=$$prefix

build-windows: configure-windows
	nice cmake --build $(WIN_BUILD) -j $(JOBS) --target karvelin karvelin-join

dist-windows: build-windows
	tools/windows/dist $(WIN_BUILD)

test-windows: dist-windows
	$(WINE_ENV) $(XVFB) tests/dist/windows-bundle

test-windows-unit: configure-windows
	nice cmake --build $(WIN_BUILD) -j $(JOBS)
	$(TEST_ENV) $(WINE_ENV) $(XVFB) ctest --test-dir $(WIN_BUILD) --output-on-failure

# The libraries of the WebAssembly build (see tools/web/README.md), built
# once from Debian's sources with Debian's emscripten; the prefix is reused.
# make test-web-deps builds tiny programs against them and runs them on node.
.PHONY: deps-web web-deps test-web-deps
deps-web:
	@tools/install-deps web

web-deps: deps-web
	nice -n 15 tools/web/build-deps

test-web-deps: web-deps
	tests/web/deps-smoke

clean:
	rm -rf $(BUILD)

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
# Leaks of the libraries we call (Mesa, Tcl, SDL) are suppressed in
# tests/sanitizer.supp, each with its reason. The leak check's own record of
# dynamic TLS blocks (kept by intercepting __tls_get_addr) can hold a bogus
# block when the machine is busy (two quick runs side by side do it most
# times), and the check then crashes reading it: "Tracer caught signal 11",
# code 1. Without the interception no TLS block is reported as a leak either.
SANITIZE_BUILD ?= build-asan
SANITIZE_ENV    = ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0 \
                  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizer.supp:print_suppressions=0 \
                  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
.PHONY: test-sanitize
# The render farm's tests are left out there: they run whole captures through
# the schedulers, minutes under the sanitizers, while the join and the chunk
# records they use are checked by capture_test and chunk_test. So is the
# editor's page in the browser, which counts position messages a second: its
# server's requests and refusals are run there by editor.server_test.
test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DRUVON_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	$(TEST_ENV) $(SANITIZE_ENV) $(XVFB) ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS) -E '^(farm\.|editor\.browser)'


# Every C++ file of the repository in the style of .clang-format (clang-format from
# Debian's clang-format package). Applied once to the whole tree; after that it keeps
# diffs about content.
CLANG_FORMAT ?= clang-format
.PHONY: format
format: deps
	@command -v $(CLANG_FORMAT) >/dev/null || { echo "make format needs $(CLANG_FORMAT) (Debian package clang-format)"; exit 1; }
	git ls-files -z '*.cpp' '*.h' | xargs -0 $(CLANG_FORMAT) -i

# libFuzzer targets (clang) for every reader of outside data, FUZZ_SECONDS each.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS  = obj sync resolution binding preprocessor image music
.PHONY: fuzz
fuzz: deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -DRUVON_FUZZ=ON -DRUVON_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) $(addprefix --target ,$(addsuffix _fuzz,$(FUZZ_TARGETS)))
	fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# Regenerate the committed data with the generators of tools/ (see README.md).
.PHONY: assets music meshes textures sync
TOOLS = $(BUILD)/tools

assets: music meshes textures sync

music: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target musicgen
	mkdir -p data/music
	$(TOOLS)/musicgen data/music/karvelin.ogg

sync: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target synctool
	$(TOOLS)/synctool compile data/sync/timeline.txt data/sync

textures: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target texgen
	mkdir -p data/textures
	$(TOOLS)/texgen data/textures

meshes: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target meshgen
	mkdir -p data/meshes
	$(TOOLS)/meshgen data/meshes
