// A page that mounts the chart area the way the desk does, over an in-page
// backend with generated bars, for end-to-end tests and the page benchmark.
// window.__chart drives it.
import { useEffect, useState } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import "../../src/styles.css";
import { ChartArea, type ChartAreaController } from "../../src/views/replay/chart/ChartArea";
import type { ChartBackend } from "../../src/desk/chartData/chartData";
import type { LiveTick, ReplaySessionRange } from "../../src/desk/chart/bars";
import { timeframeLength } from "../../src/desk/chart/timeframes";
import { bucketStart } from "../../src/desk/time";
import type { Granularity } from "../../src/desk/types";
import type { ChartAccount } from "../../src/desk/chart/accountMarks";
import type { IndicatorBatchArgs } from "../../src/views/replay/chart/ChartArea";
import type { IndicatorEntry } from "../../src/desk/chart/indicators";
import { defaultStructureLayers, type StructureLayers } from "../../src/desk/chart/structureLayers";

const MIN = 60_000;
const T0 = Date.UTC(2024, 0, 1);
const MINUTES = 60 * 1440;

// One deterministic random walk of one-minute closes.
const closes = new Float64Array(MINUTES);
let seed = 7;
let price = 1.1;
for (let i = 0; i < MINUTES; i++) {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  price += ((seed / 2147483648) - 0.5) * 0.0004;
  closes[i] = price;
}

interface Call {
  granularity: Granularity;
  startMs: number;
  endMs: number;
  atMs: number;
}

const calls: Call[] = [];
/** Milliseconds the page spent handling each batch during the last play(). */
const work: number[] = [];
/** Per frame of the last play(): whether the pane set its series in full during it. */
const fullSetFrames: boolean[] = [];
let delayMs = 0;
/** Bar requests asked and not answered yet: a test waits for none instead of for a time. */
let pendingBars = 0;

const backend: ChartBackend = {
  async getBars({ granularity, startMs, endMs }) {
    calls.push({ granularity, startMs, endMs, atMs: performance.now() });
    // Like the real backend, the answer comes in a later task, never inside the caller's.
    pendingBars++;
    await new Promise((r) => setTimeout(r, delayMs)).finally(() => pendingBars--);
    const out: { timeMs: number; open: number; high: number; low: number; close: number; tickCount: number }[] = [];
    const from = Math.max(0, Math.floor((startMs - T0) / MIN));
    const to = Math.min(MINUTES, Math.ceil((endMs - T0) / MIN));
    for (let i = from; i < to; i++) {
      const t = T0 + i * MIN;
      const b = bucketStart(t, granularity);
      if (b < startMs) continue;
      const last = out[out.length - 1];
      const c = closes[i];
      if (last && last.timeMs === b) {
        last.high = Math.max(last.high, c);
        last.low = Math.min(last.low, c);
        last.close = c;
        last.tickCount++;
      } else out.push({ timeMs: b, open: c, high: c, low: c, close: c, tickCount: 1 });
    }
    return out;
  },
  async tickTime(_p, index) {
    return index < MINUTES ? T0 + index * MIN : null;
  },
  async getTicks(_p, start, count) {
    const out = [];
    for (let i = start; i < Math.min(MINUTES, start + count); i++) out.push({ idx: i, timeMs: T0 + i * MIN, bid: closes[i], ask: closes[i] + 0.0002 });
    return out;
  },
};

/** Indicator batches the page asked for; each answers with a line of closes per entry. */
const indicatorCalls: IndicatorBatchArgs[] = [];
async function computeIndicators(args: IndicatorBatchArgs) {
  indicatorCalls.push(args);
  const bars = (await backend.getBars({ projectId: 1, granularity: args.granularity, startMs: args.startMs, endMs: args.endMs })) as { close: number }[];
  return args.requests.map(({ id, request }) => ({ id, output: { kind: request.kind, length: bars.length, lines: [{ name: request.kind, values: bars.map((b) => b.close) }] } }));
}

/** Structure batches the page asked for: the bars' count and last bar each time; answered empty. */
const structureCalls: { count: number; last: { timeMs: number; close: number } }[] = [];
async function computeStructures(args: { bars: { timeMs: number; close: number }[] }) {
  const last = args.bars[args.bars.length - 1];
  structureCalls.push({ count: args.bars.length, last: { timeMs: last.timeMs, close: last.close } });
  return { supplyDemandZones: [], smc: { swings: [], events: [], zones: [] }, harmonic: { patterns: [], forming: [], pivots: [] } };
}

type TickHandler = (ticks: LiveTick[]) => void;
let tickHandler: TickHandler | null = null;

const project = { id: 1, digits: 5, tickCount: MINUTES, firstMs: T0, lastMs: T0 + (MINUTES - 1) * MIN, path: "/data/EURUSD.tickbin" };

interface HarnessState {
  timeframe: Granularity;
  cursor: number;
  playing: boolean;
  secondary: Granularity | null;
  quote: { bid: number; ask: number } | null;
  account: ChartAccount | null;
  session: ReplaySessionRange | null;
  reloadKey: number;
  indicators: IndicatorEntry[];
  structureLayers: StructureLayers | null;
}

let setHarness: ((patch: Partial<HarnessState>) => void) | null = null;
let controller: ChartAreaController | null = null;

function Harness() {
  const [s, setS] = useState<HarnessState>({ timeframe: "5m", cursor: 0, playing: false, secondary: null, quote: null, account: null, session: null, reloadKey: 0, indicators: [], structureLayers: null });
  useEffect(() => {
    setHarness = (patch) => setS((old) => ({ ...old, ...patch }));
  }, []);
  return (
    <div style={{ height: "100vh" }}>
      <div id="frame-marker" style={{ position: "fixed", right: 0, bottom: 0, fontSize: 8, zIndex: 50, pointerEvents: "none" }} />
      <ChartArea
        backend={backend}
        project={project}
        cursor={s.cursor}
        playing={s.playing}
        timeframe={s.timeframe}
        onTimeframeChange={(tf) => setS((old) => ({ ...old, timeframe: tf }))}
        secondaryTimeframe={s.secondary}
        onSecondaryTimeframeChange={(tf) => setS((old) => ({ ...old, secondary: tf }))}
        quote={s.quote}
        account={s.account}
        session={s.session}
        reloadKey={s.reloadKey}
        advanceMode="tick"
        subscribeTicks={(_id, h) => {
          tickHandler = h;
          return () => (tickHandler = null);
        }}
        onReady={(c) => (controller = c)}
        computeIndicators={computeIndicators}
        computeStructures={computeStructures}
        structures={s.structureLayers ? { layers: s.structureLayers } : undefined}
        indicators={{ entries: s.indicators, onToggle: () => {}, onRemove: () => {}, onOpenList: () => {} }}
      />
    </div>
  );
}

const primary = () => document.querySelector<HTMLElement>('[data-candle-chart="primary"]');

/** Resolves with the milliseconds until the primary pane commits its next full data set. */
function nextFullSet(): Promise<number> {
  const started = performance.now();
  const before = primary()?.dataset.fullSets;
  return new Promise((resolve) => {
    const check = () => {
      const el = primary();
      if (el && el.dataset.fullSets !== before) resolve(performance.now() - started);
      else requestAnimationFrame(check);
    };
    check();
  });
}

Object.assign(window, {
  __chart: {
    T0,
    MIN,
    calls,
    indicatorCalls,
    structureCalls,
    supplyDemandOnly: () => ({ ...defaultStructureLayers(), supplyDemand: true }),
    work,
    fullSetFrames,
    setDelay: (ms: number) => (delayMs = ms),
    pendingBars: () => pendingBars,
    set: (patch: Partial<HarnessState>) => setHarness?.(patch),
    ticks: (ticks: LiveTick[]) => tickHandler?.(ticks),
    controller: () => controller,
    nextFullSet,
    /** Delivers one batch of ticks per animation frame, `ticksPerBar` a minute, and returns the frame intervals. */
    async play(frames: number, ticksPerFrame: number, startIndex: number, ticksPerBar = 20) {
      const durations: number[] = [];
      work.length = 0;
      let idx = startIndex;
      let last = performance.now();
      const marker = document.getElementById("frame-marker")!;
      fullSetFrames.length = 0;
      let fullSets = primary()?.dataset.fullSets;
      for (let f = 0; f < frames; f++) {
        await new Promise((r) => requestAnimationFrame(r));
        const now = performance.now();
        durations.push(now - last);
        last = now;
        // Frame boundaries for a trace of the page's main thread (see the page benchmark).
        performance.mark("chart-frame");
        const sets = primary()?.dataset.fullSets;
        fullSetFrames.push(sets !== fullSets);
        fullSets = sets;
        // Every frame changes a pixel: with the frame rate uncapped, Chromium runs frames back
        // to back only while something changes, so idle frames are drawn like playing ones.
        marker.textContent = String(f % 10);
        const batch: LiveTick[] = [];
        for (let k = 0; k < ticksPerFrame; k++, idx++) {
          const minute = Math.floor(idx / ticksPerBar);
          const within = idx % ticksPerBar;
          const bid = closes[Math.min(MINUTES - 1, minute)] + ((within % 20) - 10) * 1e-5;
          batch.push({ idx, timeMs: T0 + minute * MIN + Math.floor((within * MIN) / ticksPerBar), bid, ask: bid + 0.0002 });
        }
        if (!batch.length) continue;
        const lastTick = batch[batch.length - 1];
        const t0 = performance.now();
        // The desk sees the batch and the pane merges it in the same task, as with the real event.
        flushSync(() => {
          tickHandler?.(batch);
          setHarness?.({ cursor: lastTick.idx, quote: { bid: lastTick.bid, ask: lastTick.ask } });
        });
        work.push(performance.now() - t0);
      }
      return durations;
    },
    lengthOf: timeframeLength,
    closeAt: (minute: number) => closes[Math.max(0, Math.min(MINUTES - 1, minute))],
  },
});

createRoot(document.getElementById("root")!).render(<Harness />);
