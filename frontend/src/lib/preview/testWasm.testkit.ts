// Finds a WebAssembly module of the native build for tests under node: in
// VD_WASM_DIR when set (the CTest cases set it), else in the release build.
import { existsSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { PreviewEnvironment } from "./backend";

export function builtWasm(stem: string): Uint8Array<ArrayBuffer> | null {
  const dir = process.env.VD_WASM_DIR ?? resolve(fileURLToPath(new URL(".", import.meta.url)), "../../../../build/release/wasm");
  const path = resolve(dir, `${stem}.wasm`);
  return existsSync(path) ? new Uint8Array(readFileSync(path)) : null;
}

/** Tests that need a module fail when CTest asked for them and it is missing. */
export const wasmRequired = process.env.VD_WASM_DIR !== undefined;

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
