// Page benchmark of the global scan's chunks and of analysis reply intake in a browser
// engine (not part of the test run):
//   node bench/wave-global-chunk.mjs [rounds] [--webkit]
// The page (a production build) talks to a stand-in for the backend's command server over
// a real WebSocket through its own command layer. The stand-in answers at once, with replies
// of the backend's sizes and spelling, so a chunk's time is the page's and the transport's
// overhead (goal: at most 40 ms per chunk; compare the backend's own time for a chunk,
// bench_wave_global BM_WholeHistoryTenYearsOfHours ms_per_chunk).
// 1. Whole scans of ten years of hourly bars in 11 chunks (the 11th says truncated and is the
//    one shown): "plain" as the backend writes; "whole", the reference in the same run, where a
//    space before each reply's pivots makes the page read every reply whole and write its
//    pivots again; "cap", the last reply at the cap of 4,097 pivots per scale. The stand-in's
//    own time per message (unmasking the request, framing the reply) is taken off.
// 2. Analysis replies of 0.5, 2 and 8 MB of JSON (gzip, as binary messages) through the
//    page's controller until shown (goal: no task over 50 ms below 2 MB); long tasks as the
//    engine reports them (Chromium), or the gaps of a timer set again and again (WebKit).
// Chromium headless by default; --webkit runs the same page in the desktop window's engine
// (WebKitGTK's MiniBrowser under Xvfb), where the page runs by itself and posts its figures.
import { spawn } from "node:child_process";
import { loadavg } from "node:os";
import { gzipSync } from "node:zlib";
import { createServer } from "vite";
import { launchChromium } from "../e2e/harness.mjs";
import { startChartHarness } from "../e2e/chart/server.mjs";
import { analysisReplyJson } from "./waveAnalysisReply.mjs";
import { startCommandServerStandIn } from "./commandServerStandIn.mjs";

const args = process.argv.slice(2);
const ROUNDS = Number(args.find((a) => /^\d+$/.test(a)) ?? 7);
const WEBKIT = args.includes("--webkit");
const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const INTAKE_MB = { 1: 0.5, 2: 2, 3: 8 };

const vite = await createServer({ logLevel: "error", server: { middlewareMode: true } });
const { scanReplyText, requestOf, SCAN_CHUNKS } = await vite.ssrLoadModule("/bench/waveGlobalScanScenario.ts");
await vite.close();

const KINDS = ["plain", "whole", "cap"];
const replies = Object.fromEntries(KINDS.map((k) => [k, Array.from({ length: SCAN_CHUNKS }, (_, i) => Buffer.from(scanReplyText(i + 1, k)))]));
const analysis = Object.fromEntries(Object.entries(INTAKE_MB).map(([p, mb]) => [p, gzipSync(analysisReplyJson(mb * 1e6, 1, Number(p)))]));
const standIn = await startCommandServerStandIn((cmd, head) => {
  if (cmd === "jvr_wave_global_structure") {
    const { chunk, kind } = requestOf(head);
    return { text: replies[kind][chunk - 1] };
  }
  if (cmd === "jvr_wave_analyze") return { bytes: analysis[/"projectId":(\d+)/.exec(head)?.[1]] };
  return null;
});

const harness = await startChartHarness({ production: true, page: "bench/wave-global-chunk.html" });
const loads = [loadavg()[0]];
const sampler = setInterval(() => loads.push(loadavg()[0]), 5000);
let result;
try {
  if (WEBKIT) {
    const url = `${harness.url}?${new URLSearchParams({ endpoint: standIn.endpoint, report: standIn.report, rounds: String(ROUNDS) })}`;
    const browser = spawn("xvfb-run", ["-a", MINIBROWSER, url], { stdio: "ignore", detached: true });
    try {
      result = await standIn.reported;
    } finally {
      process.kill(-browser.pid, "SIGTERM");
    }
  } else {
    const browser = await launchChromium();
    try {
      const context = await browser.newContext();
      await context.addInitScript((endpoint) => {
        window.__VOMAR_IPC__ = { token: "bench", label: "main", endpoint };
      }, standIn.endpoint);
      const page = await context.newPage();
      await page.goto(harness.url);
      await page.waitForFunction(() => typeof window.__runAll === "function");
      result = await page.evaluate((n) => window.__runAll(n), ROUNDS);
    } finally {
      await browser.close();
    }
  }
} finally {
  clearInterval(sampler);
  await harness.stop();
  await standIn.stop();
}
if (result.error) throw new Error(result.error);

// The stand-in answered the page's messages in the order the page sent them: the scans' chunks, then the intakes.
const own = [...standIn.handlingMs];
for (const s of result.scans) s.own = own.splice(0, s.chunks.length);
for (const i of result.intakes) i.own = own.splice(0, 1)[0];

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const min = (xs) => Math.min(...xs);
const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
const f1 = (x) => x.toFixed(1).padStart(6);
const longest = (xs, seen = result.longTasksSeen) => (!seen ? "not reported by this engine" : xs.length ? `${f1(Math.max(...xs))} ms` : "none over 50 ms");
const scans = (kind) => result.scans.filter((s) => s.kind === kind && !s.warmup);
const net = (s, c) => s.chunks[c] - s.own[c];

console.log(`${result.engine}`);
console.log(`1. global-scan chunks, ${ROUNDS} scans of each kind (ms, median / min): page + transport = chunk time - the stand-in's own time;`);
console.log("   page's own = the chunk time outside the command (writing the request, reading the reply)");
console.log("chunk  reply MB | plain: chunk stand-in  page+transport  page's own | whole: page+transport  page's own | cap: page+transport");
const cell = (list, f) => `${f1(median(list.map(f)))} / ${f1(min(list.map(f)))}`;
for (let c = 0; c < SCAN_CHUNKS; c++) {
  const [p, w, k] = KINDS.map((kind) => scans(kind));
  const mb = (replies.plain[c].length / 1e6).toFixed(2);
  const cap = c + 1 === SCAN_CHUNKS ? `  (cap reply ${(replies.cap[c].length / 1e6).toFixed(2)} MB)` : "";
  console.log(
    `${String(c + 1).padStart(5)}  ${mb.padStart(8)} | ${f1(median(p.map((s) => s.chunks[c])))} ${f1(median(p.map((s) => s.own[c])))}  ${cell(p, (s) => net(s, c))}  ${f1(median(p.map((s) => s.page[c])))} |` +
      ` ${cell(w, (s) => net(s, c))}  ${f1(median(w.map((s) => s.page[c])))} | ${cell(k, (s) => net(s, c))}${cap}`,
  );
}
for (const kind of KINDS) {
  const list = scans(kind);
  const before = list.flatMap((s) => s.chunks.slice(0, -1).map((_, c) => net(s, c)));
  const page = list.flatMap((s) => s.page.slice(0, -1));
  const last = list.map((s) => net(s, SCAN_CHUNKS - 1));
  console.log(
    `${kind.padEnd(5)}: chunks 1-${SCAN_CHUNKS - 1} median ${f1(median(before))} min ${f1(min(before))} mean ${f1(mean(before))} (page's own median ${f1(median(page))}); ` +
      `last chunk median ${f1(median(last))} min ${f1(min(last))}; longest task ${longest(list.flatMap((s) => s.longTasks))}`,
  );
}
console.log("2. analysis reply intake until shown (ms, median / min)");
for (const [projectId, mb] of Object.entries(INTAKE_MB)) {
  const list = result.intakes.filter((i) => i.projectId === Number(projectId) && !i.warmup);
  const ms = list.map((i) => i.ms);
  console.log(`${String(mb).padStart(4)} MB (${(analysis[projectId].length / 1e6).toFixed(2)} MB gzip): ${f1(median(ms))} / ${f1(min(ms))}; longest task ${longest(list.flatMap((i) => i.longTasks), true)}`);
}
console.log(`load average (1 min) during the run: ${Math.min(...loads).toFixed(1)} - ${Math.max(...loads).toFixed(1)}`);
