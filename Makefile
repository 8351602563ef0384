# Two entry points: `make run` and `make test`. Both install what is missing first.
.PHONY: run test build setup bench clean

export CCACHE_BASEDIR := $(CURDIR)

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
