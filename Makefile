# Two entry points: `make run` and `make test`. Both install what is missing first.
.PHONY: run test build setup bench clean

# ccache hits across clones of the repository: paths relative to the checkout,
# and the build folder left out of the hash (debug info then names the first one).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# The tests' precompiled header is cacheable only with these two allowances.
export CCACHE_SLOPPINESS := pch_defines,time_macros

setup:
	@bash scripts/setup.sh

build: setup
	@cmake --preset release >/dev/null
	@cmake --build --preset release

run: build
	@bash scripts/run.sh

test:
	@bash scripts/test.sh

bench: build
	@bash scripts/bench.sh

clean:
	rm -rf build
