// The page's WebAssembly modules (built by the native build from our C++
// libraries) as assets of the page: "virtual:page-wasm" maps each module's
// stem to the address the page fetches it from. In a build the modules come
// from VOMARDESK_PAGE_WASM (paths separated by ":") and are emitted under
// Vite's hashed asset names; the dev server serves them from the release
// build's wasm folder; where a module is missing its address is null and the
// preview reports it as not loadable.
import { existsSync, readFileSync } from "node:fs";
import { basename, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Plugin } from "vite";

const VIRTUAL = "virtual:page-wasm";
const RESOLVED = "\0" + VIRTUAL;
const STEMS = ["broker_core_bg", "replay_wasm_bg"] as const;

function modulePaths(): Map<string, string> {
  const listed = (process.env.VOMARDESK_PAGE_WASM ?? "").split(":").filter((p) => p.trim() !== "");
  const dir = process.env.VD_WASM_DIR ?? resolve(fileURLToPath(new URL(".", import.meta.url)), "../build/release/wasm");
  const paths = listed.length > 0 ? listed : STEMS.map((stem) => resolve(dir, `${stem}.wasm`));
  return new Map(paths.filter((p) => existsSync(p)).map((p) => [basename(p, ".wasm"), p]));
}

export function pageWasm(): Plugin {
  let building = false;
  return {
    name: "vomardesk-page-wasm",
    configResolved(config) {
      building = config.command === "build";
    },
    resolveId(id) {
      return id === VIRTUAL ? RESOLVED : null;
    },
    load(id) {
      if (id !== RESOLVED) return null;
      const paths = modulePaths();
      const entries = STEMS.map((stem) => {
        const path = paths.get(stem);
        if (!path) return `  ${stem}: null,`;
        if (!building) return `  ${stem}: ${JSON.stringify("/@fs" + path)},`;
        const ref = this.emitFile({ type: "asset", name: `${stem}.wasm`, source: readFileSync(path) });
        return `  ${stem}: import.meta.ROLLUP_FILE_URL_${ref},`;
      });
      return `export default {\n${entries.join("\n")}\n};\n`;
    },
  };
}
