# Front door: `make demo` runs the main job, `make test` runs every test.
BUILD ?= build
export BUILD := $(abspath $(BUILD))

.PHONY: all build test demo bench clean

all: build

build:
	./scripts/setup.sh
	cmake -S . -B $(BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw32-toolchain.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j$$(nproc)

test:
	./scripts/test.sh

demo:
	./scripts/demo.sh

bench:
	./scripts/bench.sh

clean:
	rm -rf $(BUILD)
