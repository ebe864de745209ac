# Front door: `make demo` runs the main job, `make test` runs every test.
BUILD ?= build
export BUILD := $(abspath $(BUILD))

.PHONY: all build test demo bench clean

all: build

build:
	./scripts/build.sh

test:
	./scripts/test.sh

demo:
	./scripts/demo.sh

bench:
	./scripts/bench.sh

clean:
	rm -rf $(BUILD)
