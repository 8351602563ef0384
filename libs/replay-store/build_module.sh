#!/usr/bin/env bash
# Builds the page's replay store module: a standalone WebAssembly file with the
# exports of src/module.cpp plus malloc and free. JSON is read without exceptions.
# Arguments: source-root output.wasm work-dir
set -euo pipefail
root=$1 out=$2 work=$3
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
mkdir -p "$(dirname "$out")" "$work/include"
# Only the JSON library's headers, not the whole system include folder.
ln -sfn /usr/include/nlohmann "$work/include/nlohmann"
rs="$root/libs/replay-store"
exports=expandOhlcToTicks,expandAndLoadOhlc,loadTicks,getTickCount,getTickAt,getTickSlice,seekMs,aggregateBars
exports=$exports,aggregateBarsFromStore,result_ptr,result_len,malloc,free
. "$root/cmake/wasm_cache.sh"
wasm_cached "$out" "$rs/src" "$rs/include" "$root/libs/common/include" /usr/include/nlohmann -- \
  em++ -std=c++20 -O2 -Wall -Werror -fno-exceptions -DJSON_NOEXCEPTION -ffp-contract=off -fno-fast-math \
  -I"$rs/include" -I"$root/libs/common/include" -isystem "$work/include" \
  "$rs/src/replay_store.cpp" "$rs/src/module.cpp" \
  --no-entry -sSTANDALONE_WASM=1 -sALLOW_MEMORY_GROWTH=1 \
  -sEXPORTED_FUNCTIONS="$(echo ",$exports" | sed 's/,/,_/g; s/^,//')" \
  -o "$out"
