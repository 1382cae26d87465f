# make run   — install what is missing, build, start the local services, open the app
# make test  — install what is missing, build, run every test
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup build test run clean

setup:
	@bash scripts/setup.sh

# The interface and the stand-in are built again only when their files
# changed; CMake is configured once (ninja re-runs it when a CMakeLists.txt
# changes), so a build with nothing changed does nothing.
build: setup
	@bash scripts/build-web.sh
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@JOBS=$(JOBS) bash scripts/test.sh $(BUILD)

run: build
	@bash scripts/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-*
