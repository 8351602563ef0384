#!/usr/bin/env bash
# Builds and runs every test: C++ (release, then the sanitizer builds of the
# parser, storage and concurrency tests), then the page's unit and end-to-end tests.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
jobs=$(nproc)

bash scripts/setup.sh

step() { printf '\n== %s\n' "$*"; }

step "release build"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"

step "address and undefined-behaviour sanitizer build"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"

step "thread sanitizer build"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"

if [ -f frontend/package.json ]; then
  step "page: type check, unit tests, build"
  (cd frontend && npm run --silent check && VD_WASM_DIR="$PWD/../build/release/wasm" npm run --silent test && npm run --silent build)
fi

step "sanitizer tests"
ctest --preset asan -j "$jobs"
ctest --preset tsan -j "$jobs"

if [ -f frontend/package.json ] && [ -d frontend/e2e ]; then
  step "end-to-end tests"
  (cd frontend && npm run --silent e2e)
fi

step "release tests"
ctest --preset release -j "$jobs"
