import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { pageWasm } from "./wasmAssets";

export default defineConfig({
  plugins: [react(), tailwindcss(), pageWasm()],
  build: {
    outDir: process.env.VOMARDESK_PAGE_OUT ?? "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    // The desktop shell serves the page itself; no inline data URLs for assets.
    assetsInlineLimit: 0,
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.{ts,tsx}"],
    // The timeout only catches a hung test; the property tests take seconds when the machine is busy.
    testTimeout: 60_000,
  },
});
