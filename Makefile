# `make run` builds and starts the program; `make test` builds and runs every test.
# Both install missing Debian packages first (scripts/install-deps).

JOBS ?= $(shell nproc)
DEBUG_DIR := build/debug
RELEASE_DIR := build/release

.PHONY: all deps run test build-debug build-release clean

all: build-release

deps:
	@scripts/install-deps

build-release: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DZVN_BUILD_TESTS=OFF -DZVN_BUILD_BENCH=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# The tests run against a Debug build with AddressSanitizer and UBSan, warnings as errors.
build-debug: deps
	cmake -S . -B $(DEBUG_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZVN_SANITIZE=ON -DZVN_WERROR=ON
	cmake --build $(DEBUG_DIR) -j $(JOBS)

run: build-release
	$(RELEASE_DIR)/src/app/zelvane-desktop $(ARGS)

test: build-debug
	ctest --test-dir $(DEBUG_DIR) --output-on-failure -j $(JOBS)

clean:
	rm -rf build
