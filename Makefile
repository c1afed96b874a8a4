# `make run` builds and starts the program; `make test` builds and runs every test; `make install`
# puts the program under PREFIX and tells the desktop about it, `make uninstall` takes it away.
# `make run` and `make install` install the missing Debian packages that building and running
# need (scripts/install-deps), `make test` also those of the tests (scripts/install-deps --test).

JOBS ?= $(shell nproc)
PREFIX ?= $(HOME)/.local
DEBUG_DIR := build/debug
RELEASE_DIR := build/release

.PHONY: all deps test-deps run test build-debug build-release install uninstall clean

all: build-release

deps:
	@scripts/install-deps

test-deps:
	@scripts/install-deps --test

build-release: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DZVN_BUILD_TESTS=OFF -DZVN_BUILD_BENCH=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# The tests run against a Debug build with AddressSanitizer and UBSan, warnings as errors.
build-debug: test-deps
	cmake -S . -B $(DEBUG_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZVN_SANITIZE=ON -DZVN_WERROR=ON
	cmake --build $(DEBUG_DIR) -j $(JOBS)

run: build-release
	$(RELEASE_DIR)/src/app/zelvane-desktop $(ARGS)

test: build-debug
	ctest --test-dir $(DEBUG_DIR) --output-on-failure -j $(JOBS)

# The program goes in stripped: its debug information is many times the size of the program.
install: build-release
	cmake --install $(RELEASE_DIR) --prefix "$(PREFIX)" --strip

uninstall:
	cmake --build $(RELEASE_DIR) --target uninstall

clean:
	rm -rf build
