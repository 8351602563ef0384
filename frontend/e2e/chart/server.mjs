// Serves the chart harness page with Vite: a dev server for the end-to-end
// tests, a production build for the benchmark.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build, createServer, preview } from "vite";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const PAGE = "e2e/chart/harness.html";

/** `page` names another page of the frontend to serve instead of the chart harness (a benchmark's own). */
export async function startChartHarness({ production = false, outDir: prebuilt = null, minify = true, page = PAGE } = {}) {
  if (!production) {
    const server = await createServer({ root, logLevel: "error", server: { port: 0, host: "127.0.0.1" } });
    await server.listen();
    const address = server.httpServer.address();
    return { url: `http://127.0.0.1:${address.port}/${page}`, stop: () => server.close() };
  }
  const outDir = prebuilt ?? mkdtempSync(join(tmpdir(), "chart-harness-"));
  if (!prebuilt) await build({ root, logLevel: "error", build: { outDir, emptyOutDir: true, minify, rollupOptions: { input: join(root, page) } } });
  const server = await preview({ root, logLevel: "error", build: { outDir }, preview: { port: 0, host: "127.0.0.1" } });
  const address = server.httpServer.address();
  return {
    url: `http://127.0.0.1:${address.port}/${page}`,
    async stop() {
      await server.close();
      if (!prebuilt) rmSync(outDir, { recursive: true, force: true });
    },
  };
}
