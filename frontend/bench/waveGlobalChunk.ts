// In-page half of bench/wave-global-chunk.mjs: the page's real command layer and
// shell connection over a WebSocket to the benchmark's stand-in for the backend.
// Whole global-structure scans timed chunk by chunk, and analysis replies taken
// in through the real controller, with the page's long tasks observed (where the
// engine does not report them, the intakes' by a timer set again and again). Opened with ?endpoint=…&rounds=…&report=… (the desktop
// window's engine, which has no test driver) it runs by itself and posts what it
// measured to `report`.
import { waveAnalyze, waveGlobalStructure } from "../src/lib/commands";
import { buildIntent, WaveAnalysisController } from "../src/desk/wave/waveAnalysisController";
import { normalizeWaveSettings } from "../src/desk/wave/waveSettings";
import { timeScan, type ScanKind } from "./waveGlobalScanScenario";

export const SCAN_KINDS: ScanKind[] = ["plain", "whole", "cap"];
/** The stand-in answers an analysis of project 1, 2 or 3 with 0.5, 2 or 8 MB of JSON. */
export const INTAKE_PROJECTS = [1, 2, 3];

const longTasks: number[] = [];
const longTasksSeen = PerformanceObserver.supportedEntryTypes?.includes("longtask") ?? false;
if (longTasksSeen) {
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) longTasks.push(e.duration);
  }).observe({ type: "longtask" });
}

/** `run`'s value with the long tasks seen while it ran (ms). */
async function watching<T>(run: () => Promise<T>): Promise<{ value: T; longTasks: number[] }> {
  longTasks.length = 0;
  const value = await run();
  // Entries are delivered after the task that ended them.
  await new Promise((r) => setTimeout(r, 50));
  return { value, longTasks: [...longTasks] };
}

/**
 * For an engine without long-task entries: a timer set again each time it fires, whose gaps over 50 ms are
 * the tasks that held the page that long (a gap also holds the timer's own few milliseconds).
 */
async function heartbeat<T>(run: () => Promise<T>): Promise<{ value: T; longTasks: number[] }> {
  const gaps: number[] = [];
  let last = performance.now();
  let timer = 0;
  const beat = () => {
    const now = performance.now();
    if (now - last > 50) gaps.push(now - last);
    last = now;
    timer = window.setTimeout(beat, 0);
  };
  timer = window.setTimeout(beat, 0);
  try {
    return { value: await run(), longTasks: gaps };
  } finally {
    clearTimeout(timer);
  }
}

const settings = normalizeWaveSettings({ displayEnabled: true });
const clock = { now: () => performance.now(), setTimer: (fn: () => void) => setTimeout(fn, 0), clearTimer: (h: unknown) => clearTimeout(h as number) };

/** One analysis reply through a fresh controller until it is shown. */
function intake(projectId: number): Promise<number> {
  const t0 = performance.now();
  return new Promise((resolve, reject) => {
    const c = new WaveAnalysisController(
      { analyze: waveAnalyze, analyzeConstrained: waveAnalyze },
      clock,
      (s) => {
        if (s.status === "error") reject(new Error(s.error?.message ?? "error"));
        else if (s.status !== "loading" && s.status !== "idle") resolve(performance.now() - t0);
      },
      () => {},
    );
    c.update(buildIntent(settings, projectId, 5000, "1h", "immediate"));
  });
}

/**
 * One scan of each kind and one intake of each size to warm up, then `rounds` of each, the kinds taken in
 * turn so that a change of load falls on all. In the order the stand-in answered them.
 */
async function runAll(rounds: number) {
  const scans: { kind: ScanKind; warmup: boolean; chunks: number[]; page: number[]; longTasks: number[] }[] = [];
  const intakes: { projectId: number; warmup: boolean; ms: number; longTasks: number[] }[] = [];
  for (let r = -1; r < rounds; r++) {
    for (const kind of SCAN_KINDS) {
      const { value, longTasks } = await watching(() => timeScan(waveGlobalStructure, kind));
      scans.push({ kind, warmup: r < 0, ...value, longTasks });
    }
  }
  for (const projectId of INTAKE_PROJECTS) {
    for (let r = -1; r < rounds; r++) {
      const { value, longTasks } = await (longTasksSeen ? watching : heartbeat)(() => intake(projectId));
      intakes.push({ projectId, warmup: r < 0, ms: value, longTasks });
    }
  }
  return { engine: navigator.userAgent, longTasksSeen, scans, intakes };
}

Object.assign(window, { __runAll: runAll });

const query = new URLSearchParams(location.search);
const endpoint = query.get("endpoint");
const report = query.get("report");
if (endpoint && report) {
  window.__VOMAR_IPC__ = { token: "bench", label: "main", endpoint };
  runAll(Number(query.get("rounds") ?? 7)).then(
    (r) => fetch(report, { method: "POST", body: JSON.stringify(r) }),
    (e) => fetch(report, { method: "POST", body: JSON.stringify({ error: String(e) }) }),
  );
}
