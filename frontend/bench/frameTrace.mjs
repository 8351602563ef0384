// Main-thread CPU time per frame from a Chromium trace, for the page benchmarks.
// A page marks the start of each of its frames with a user-timing mark; a
// frame's time is the thread time of its own task and of the tasks until the
// next frame's mark. Frame gaps on a loaded machine include waiting for a core;
// thread time does not.
import { writeFileSync } from "node:fs";

/**
 * Runs `run` under a trace and returns, for each of `marks` (mark names), the
 * main-thread CPU milliseconds of each frame between two of its marks.
 * With `saveAs`, the trace's events are written there too.
 */
export async function mainThreadCpuPerFrame(page, run, marks, saveAs = null) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on("Tracing.dataCollected", (e) => events.push(...e.value));
  const complete = new Promise((r) => cdp.once("Tracing.tracingComplete", r));
  await cdp.send("Tracing.start", { categories: "disabled-by-default-devtools.timeline,blink.user_timing", transferMode: "ReportEvents" });
  await run();
  await cdp.send("Tracing.end");
  await complete;
  await cdp.detach();
  if (saveAs) writeFileSync(saveAs, JSON.stringify(events));
  const out = {};
  for (const name of marks) {
    const own = events.filter((e) => e.name === name);
    const starts = own.map((e) => e.ts).sort((a, b) => a - b);
    if (starts.length < 2) {
      out[name] = [];
      continue;
    }
    const { pid, tid } = own[0];
    const tasks = events.filter((e) => e.ph === "X" && e.name === "RunTask" && e.pid === pid && e.tid === tid).sort((a, b) => a.ts - b.ts);
    const cpu = new Array(starts.length - 1).fill(0);
    let end = -Infinity;
    for (const t of tasks) {
      if (t.ts + t.dur <= end) continue; // a task run inside another one
      end = t.ts + t.dur;
      const k = starts.findLastIndex((m) => m <= end);
      if (k >= 0 && k < cpu.length) cpu[k] += (t.tdur ?? t.dur) / 1000;
    }
    out[name] = cpu.slice(1);
  }
  return out;
}
