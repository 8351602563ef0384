#!/usr/bin/env bash
# Builds the reference scenario with emscripten, runs it under node and
# compares its output byte for byte with the native build's.
# Arguments: native-executable work-dir source-root
set -euo pipefail
native=$1 work=$2 root=$3
mkdir -p "$work"
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
. "$root/cmake/wasm_cache.sh"
wasm_cached "$work/reference_scenario.js" "$root/libs/broker-core" "$root/libs/common/include" "$root/libs/common/src/float_text.cpp" -- \
  em++ -std=c++20 -O2 -Wall -Werror \
  -I"$root/libs/broker-core/include" -I"$root/libs/common/include" \
  "$root"/libs/broker-core/src/*.cpp "$root/libs/common/src/float_text.cpp" \
  "$root/libs/broker-core/tests/reference_scenario_main.cpp" \
  -sENVIRONMENT=node -sSINGLE_FILE=1 -sALLOW_MEMORY_GROWTH=1 -o "$work/reference_scenario.js"
"$native" > "$work/native.txt"
node "$work/reference_scenario.js" > "$work/wasm.txt"
cmp "$work/native.txt" "$work/wasm.txt"
echo "same snapshot text ($(wc -c < "$work/native.txt") bytes)"
