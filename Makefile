# Quick start: `make play` plays the demo, `make test` runs every test headless.
# Both install whatever is missing (Debian 12, as root) and build first.

BUILD      ?= build
JOBS       ?= $(shell nproc)
# Tests and CI never block on a message box or a key press.
TEST_ENV    = RUVON_NONINTERACTIVE=1 SDL_AUDIODRIVER=dummy LIBGL_ALWAYS_SOFTWARE=1
XVFB        = xvfb-run -a -s "-screen 0 1920x1200x24"

.PHONY: all deps build play test bench clean

all: build

deps:
	@tools/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

play: build
	$(BUILD)/karvelin

test: build
	$(TEST_ENV) $(XVFB) ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: build
	$(TEST_ENV) $(XVFB) sh -c 'for b in $(BUILD)/bench/*_bench; do "$$b"; done'

clean:
	rm -rf $(BUILD)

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
