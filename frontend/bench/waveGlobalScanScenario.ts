// One global-structure scan of ten years of hourly bars, timed chunk by chunk, for
// the page benchmarks (in the browser over a real WebSocket, and under node over
// the shell connection with a stand-in socket). The backend's side is answered at
// once with replies of the backend's own sizes (waveGlobalReply.mjs), so what a
// chunk takes is the page's work and the transport's: writing and sending the
// request, receiving and reading the reply, starting the next chunk.
import type { Bar } from "../src/desk/chart/bars";
import { WaveGlobalScanner, type ScanProject } from "../src/desk/wave/waveGlobalScan";
import { AT_THE_CAP, globalReplyText, TEN_YEARS_OF_HOURS } from "./waveGlobalReply.mjs";

export const HOUR = 3_600_000;
const BARS = 87_600;
export const SCAN_END = 500_000 * HOUR;
// Each kind of scan has its project's own symbol, by which the backend's stand-in knows what to answer.
// "plain": the backend's replies. "whole": the same with a space before the pivots, still JSON but not
// the backend's plain form, so every reply is read whole and its pivots written again (the reference).
// "cap": the backend's replies, the last one at the cap of 4,097 pivots per scale.
export type ScanKind = "plain" | "whole" | "cap";
const SCAN_KINDS: ScanKind[] = ["plain", "whole", "cap"];
const projectOf = (kind: ScanKind): ScanProject => ({ id: 7, symbol: `BENCH-${kind}`, tickCount: 1e9, firstTickMs: SCAN_END - BARS * HOUR, lastTickMs: SCAN_END + HOUR, digits: 5 });
export const scanCursor = 5_000_000;
export const SCAN_CHUNKS = TEN_YEARS_OF_HOURS.length;

/** The reply text to chunk `chunk` (1 for the newest) of a scan: the 11th says truncated, as the backend's does. */
export function scanReplyText(chunk: number, kind: ScanKind): string {
  const p = projectOf(kind);
  const counts = kind === "cap" && chunk === SCAN_CHUNKS ? AT_THE_CAP : TEN_YEARS_OF_HOURS[chunk - 1];
  const text = globalReplyText(counts, {
    chunkCount: chunk, truncated: chunk === SCAN_CHUNKS, endMs: SCAN_END, projectId: p.id, cursorIndex: scanCursor,
    dataRevision: [p.id, p.symbol, p.tickCount, p.firstTickMs, p.lastTickMs].join(":"), symbol: p.symbol,
  });
  return kind === "whole" ? text.replace('"pivots":[', '"pivots": [') : text;
}

/** The chunk and the kind of scan a request is for, read from the head of its message text. */
export const requestOf = (head: string) => ({
  chunk: Number(/"priorChunkCount":(\d+)/.exec(head)?.[1] ?? -1) + 1,
  kind: SCAN_KINDS.find((k) => head.includes(`"symbol":"BENCH-${k}"`)) ?? "plain",
});

let bars: Bar[] | null = null;
function hourBars(): Bar[] {
  if (bars) return bars;
  let price = 1.1;
  const first = SCAN_END - BARS * HOUR;
  bars = Array.from({ length: BARS }, (_, i) => {
    const open = price;
    price = Math.round((price + Math.sin(i / 29) * 0.0004 + Math.cos(i / 211) * 0.0003) * 1e5) / 1e5;
    return { timeMs: first + i * HOUR, open, high: Math.max(open, price) + 0.0002, low: Math.min(open, price) - 0.0002, close: price, tickCount: 900 + (i % 300) };
  });
  return bars;
}

const firstAtOrAfter = (list: Bar[], t: number) => {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid].timeMs < t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
};

/** What each chunk of a scan took (ms), whole and the page's own part of it. */
export interface ScanTimes {
  /** From loading the chunk's bars to loading the next chunk's (for the last, to the structure being shown). */
  chunks: number[];
  /** Of that, the time outside the command: writing the request before it, reading the reply after it. */
  page: number[];
}

/** One whole scan through `globalStructure`, timed chunk by chunk. */
export function timeScan(globalStructure: (requestText: string) => Promise<string>, kind: ScanKind): Promise<ScanTimes> {
  const scanProject = projectOf(kind);
  const all = hourBars();
  const starts: number[] = [];
  const inCommand: number[] = [];
  return new Promise((resolve, reject) => {
    const scanner = new WaveGlobalScanner({
      project: () => scanProject,
      tickTimeAt: async () => SCAN_END,
      bars: async (_p, _g, start, end) => {
        starts.push(performance.now());
        return all.slice(firstAtOrAfter(all, start), firstAtOrAfter(all, end));
      },
      globalStructure: async (request) => {
        const t0 = performance.now();
        const reply = await globalStructure(request);
        inCommand.push(performance.now() - t0);
        return reply;
      },
      clock: { now: () => performance.now(), setTimer: (fn) => setTimeout(fn, 0), clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) },
      onResult: (r) => {
        if (!r) return;
        starts.push(performance.now());
        scanner.dispose();
        if (starts.length !== SCAN_CHUNKS + 1) return reject(new Error(`scan of ${starts.length - 1} chunks`));
        const chunks = starts.slice(1).map((t, i) => t - starts[i]);
        resolve({ chunks, page: chunks.map((t, i) => t - inCommand[i]) });
      },
      onFailure: () => {},
      log: (_m, e) => reject(e),
    });
    scanner.update({ projectId: scanProject.id, cursorIndex: scanCursor, granularity: "1h", ruleSet: "classic-v1" });
  });
}
