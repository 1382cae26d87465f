# make run   — install what is missing, build, start the local services, open the app
# make test  — install what is missing, build, run every test
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup build test run clean

setup:
	@bash scripts/setup.sh

build: setup
	@bash scripts/build-web.sh
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@bash scripts/test.sh $(BUILD)

run: build
	@bash scripts/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-*
