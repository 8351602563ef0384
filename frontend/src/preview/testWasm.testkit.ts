// Finds a WebAssembly module of the native build for tests under node: in
// VD_WASM_DIR when set (`make test` sets it), else in the release build.
import { existsSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { PreviewEnvironment } from "./backend";

/**
 * A run that names the modules' folder, or runs on CI, means to test them: a missing
 * module there fails the test file with its path instead of skipping its tests.
 */
const wasmRequired = process.env.VD_WASM_DIR !== undefined || !!process.env.CI;

/**
 * The module's bytes, or null when it was not built and nobody asked for it (a
 * developer's plain `npx vitest run` before the native build): then the tests
 * that need it skip, and say so.
 */
export function builtWasm(stem: string): Uint8Array<ArrayBuffer> | null {
  const dir = process.env.VD_WASM_DIR ?? resolve(fileURLToPath(new URL(".", import.meta.url)), "../../../../build/release/wasm");
  const path = resolve(dir, `${stem}.wasm`);
  if (existsSync(path)) return new Uint8Array(readFileSync(path));
  if (wasmRequired) {
    throw new Error(`${path} is missing: the tests that need it cannot run (build the WebAssembly modules first)`);
  }
  console.warn(`skipping the tests that need ${path}: it was not built (set VD_WASM_DIR to require it)`);
  return null;
}

/** A preview environment with no sample file, no storage and no waiting. */
export function quietPreviewEnvironment(brokerWasm: BufferSource | null): PreviewEnvironment {
  return {
    fetch: (async () => new Response("", { status: 404 })) as typeof fetch,
    storage: null,
    now: () => 0,
    brokerWasm,
    replayWasm: null,
    search: () => "",
    sleep: async () => {},
  };
}
