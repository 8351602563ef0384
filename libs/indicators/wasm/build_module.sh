#!/usr/bin/env bash
# Builds the page's indicator module: a standalone WebAssembly file that
# exports compute_indicator, compute_indicators_batch, malloc and free.
# Arguments: source-root output.wasm
set -euo pipefail
root=$1 out=$2
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
ind="$root/libs/indicators" tb="$root/libs/tick-bin"
mkdir -p "$(dirname "$out")"
. "$root/cmake/wasm_cache.sh"
wasm_cached "$out" "$ind/wasm" "$ind/src/indicators.cpp" "$ind/include" "$tb/include" "$root/libs/common/include" -- \
  em++ -std=c++20 -O2 -Wall -Werror -ffp-contract=off -fno-fast-math -I"$ind/include" -I"$tb/include" \
  -I"$root/libs/common/include" "$ind/src/indicators.cpp" "$ind/wasm/indicators_module.cpp" \
  --no-entry -sSTANDALONE_WASM=1 -sALLOW_MEMORY_GROWTH=1 \
  -sEXPORTED_FUNCTIONS=_compute_indicator,_compute_indicators_batch,_malloc,_free \
  -o "$out"
