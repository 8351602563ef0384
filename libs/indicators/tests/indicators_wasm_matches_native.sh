#!/usr/bin/env bash
# Builds the indicator reference with emscripten, runs it under node and
# compares its output byte for byte with the native build's; then loads the
# page's indicator module: the build's own when given, else one it builds, so
# that a change that breaks the module fails here.
# Arguments: native-executable work-dir source-root [page-module.wasm]
set -euo pipefail
native=$1 work=$2 root=$3 module=${4:-}
mkdir -p "$work"
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
ind="$root/libs/indicators"
flags=(-std=c++20 -O2 -Wall -Werror -ffp-contract=off -fno-fast-math -I"$ind/include" -I"$root/libs/tick-bin/include"
       -I"$root/libs/common/include")
. "$root/cmake/wasm_cache.sh"
wasm_cached "$work/indicators_reference.js" "$ind/src/indicators.cpp" "$ind/wasm" "$ind/tests/indicators_reference_main.cpp" \
  "$ind/include" "$root/libs/tick-bin/include" "$root/libs/common/include" -- \
  em++ "${flags[@]}" "$ind/src/indicators.cpp" "$ind/wasm/indicators_module.cpp" "$ind/tests/indicators_reference_main.cpp" \
  -sENVIRONMENT=node -sSINGLE_FILE=1 -sALLOW_MEMORY_GROWTH=1 -o "$work/indicators_reference.js"
"$native" > "$work/native.txt"
node "$work/indicators_reference.js" > "$work/wasm.txt"
cmp "$work/native.txt" "$work/wasm.txt"
echo "same indicator bits ($(wc -l < "$work/native.txt") values)"
if [ -z "$module" ]; then
  module="$work/indicators_wasm_bg.wasm"
  bash "$ind/wasm/build_module.sh" "$root" "$module"
fi
# The page module loads with two small imports and computes: sma of 3 over closes 1..5.
node - "$module" <<'JS'
const fs = require("fs");
const imports = { env: { emscripten_notify_memory_growth() {} }, wasi_snapshot_preview1: { proc_exit(code) { throw new Error("exit " + code); } } };
const instance = new WebAssembly.Instance(new WebAssembly.Module(fs.readFileSync(process.argv[2])), imports);
const e = instance.exports;
e._initialize();
const count = 5, bars = e.malloc(count * 32), params = e.malloc(64), out = e.malloc(3 * count * 8);
const f64 = () => new Float64Array(e.memory.buffer);
for (let i = 0; i < count; i++) f64().set([i + 1.5, i + 0.5, i + 1, 1], bars / 8 + 4 * i);
f64().set([3, 0, 0, 0, 0, NaN, 0, 0], params / 8);
const lines = e.compute_indicator(0, params, bars, count, out);
const got = Array.from(f64().subarray(out / 8, out / 8 + count));
const want = [NaN, NaN, 2, 3, 4];
if (lines !== 1 || got.some((v, i) => !Object.is(v, want[i]))) throw new Error("module answered " + lines + " " + got);
if (e.compute_indicator(24, params, bars, count, out) !== -1) throw new Error("kind 24 accepted");
console.log("page module computes sma", got.join(" "));
JS
