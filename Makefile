# Two entry points: `make run` and `make test`. Both install what is missing first.
.PHONY: run test build setup bench clean

# ccache hits across clones of the repository: paths relative to the checkout,
# and the build folder left out of the hash (debug info then names the first one).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# The tests' precompiled header is cacheable only with these two allowances.
export CCACHE_SLOPPINESS := pch_defines,time_macros
# A compile that misses the cache is not preprocessed a second time to name its
# result: the compiler's dependency list names its headers.
export CCACHE_DEPEND := 1

setup:
	@bash scripts/setup.sh

# ctest takes as many tests at once as the machine has cores (the test presets
# name no fixed count).
export CTEST_PARALLEL_LEVEL ?= $(shell nproc)

# Everything: the application, every test and every benchmark.
build: setup
	@cmake --preset release
	@cmake --build --preset release

# Only what it runs: the application, with the page and its WebAssembly modules
# (no tests, benchmarks or build checks). ARGS go to the application:
# make run ARGS="--browser-mode --port 8080".
ARGS ?=
run: setup
	@cmake --preset release
	@cmake --build --preset release --target vomardesk
	@bash scripts/run.sh $(ARGS)

test:
	@bash scripts/test.sh

bench: build
	@bash scripts/bench.sh

clean:
	rm -rf build
