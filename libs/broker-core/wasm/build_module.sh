#!/usr/bin/env bash
# Builds the page's broker module: a standalone WebAssembly file with the
# exports of module.cpp plus malloc and free. JSON is read without exceptions.
# Arguments: source-root output.wasm work-dir
set -euo pipefail
root=$1 out=$2 work=$3
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
mkdir -p "$(dirname "$out")" "$work/include"
# Only the JSON library's headers, not the whole system include folder.
ln -sfn /usr/include/nlohmann "$work/include/nlohmann"
bc="$root/libs/broker-core"
. "$root/cmake/wasm_cache.sh"
wasm_cached "$out" "$bc" "$root/libs/common/include" "$root/libs/common/src/float_text.cpp" /usr/include/nlohmann -- \
  em++ -std=c++20 -O2 -Wall -Werror -fno-exceptions -DJSON_NOEXCEPTION -ffp-contract=off -fno-fast-math \
  -I"$bc/include" -I"$root/libs/common/include" -isystem "$work/include" \
  "$bc"/src/*.cpp "$root/libs/common/src/float_text.cpp" "$bc/wasm/preview_engine.cpp" "$bc/wasm/module.cpp" \
  --no-entry -sSTANDALONE_WASM=1 -sALLOW_MEMORY_GROWTH=1 \
  -sEXPORTED_FUNCTIONS=_broker_create,_broker_step,_broker_import_legacy_state,_result_ptr,_result_len,_engine_ptr,_engine_len,_malloc,_free \
  -o "$out"
