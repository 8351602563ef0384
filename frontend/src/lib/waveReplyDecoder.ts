// Decodes wave replies away from the page's frames: a worker inflates and
// parses each reply, and the page rebuilds it from pieces in short slices
// with room for frames between them, taking what repeats the reply before
// from the value it already built (consecutive replies share those parts,
// which is sound because nothing changes a decoded reply in place). Where no
// worker runs (a web view without module workers, a failed start) or the
// worker cannot decode a reply, the reply is decoded on the page as before,
// with the same result or error.
import type { WaveReplyAnswer, WaveReplyJob } from "./waveReplyJobs";
import { assembleReply, type AssemblyPacing, type ReplyPiece } from "./waveReplyPieces";

/** The part of a Worker the decoder uses. */
export interface ReplyWorker {
  postMessage(job: WaveReplyJob, transfer: Transferable[]): void;
  onmessage: ((e: MessageEvent<WaveReplyAnswer>) => void) | null;
  onerror: ((e: unknown) => void) | null;
  terminate?(): void;
}

export interface ReplyDecoderPorts extends AssemblyPacing {
  /** The worker, made at the first reply; null when none can run. */
  createWorker(): ReplyWorker | null;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

// One slice of rebuilding stays well inside a frame.
const SLICE_MS = 3;
// A worker that started but never answers its first reply (a web view that loads no
// module worker without saying so) is given up, and its replies are decoded here.
export const FIRST_ANSWER_MS = 10_000;

function pageWorker(): ReplyWorker | null {
  if (typeof Worker === "undefined") return null;
  try {
    return new Worker(new URL("./waveReplyWorker.ts", import.meta.url), { type: "module" }) as unknown as ReplyWorker;
  } catch {
    return null;
  }
}

export const pageReplyPorts: ReplyDecoderPorts = {
  createWorker: pageWorker,
  now: () => performance.now(),
  pause: () => new Promise((resolve) => setTimeout(resolve, 0)),
  sliceMs: SLICE_MS,
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

/** Gzip bytes the worker can take; anything else is left to the page's own decoding. */
function gzipBytes(value: unknown): Uint8Array | null {
  const bytes = value instanceof ArrayBuffer ? new Uint8Array(value) : value instanceof Uint8Array ? value : null;
  return bytes && bytes.length >= 2 && bytes[0] === 31 && bytes[1] === 139 ? bytes : null;
}

interface Pending {
  value: unknown;
  resolve(v: unknown): void;
  reject(e: unknown): void;
}

/** A decoder with the result of `decodeHere` (the page's own decoding) for every reply. */
export function offThreadWaveDecoder(decodeHere: (value: unknown) => Promise<unknown>, ports: ReplyDecoderPorts = pageReplyPorts): (value: unknown) => Promise<unknown> {
  let worker: ReplyWorker | null | undefined;
  let nextId = 1;
  const pending = new Map<number, Pending>();
  // Replies are rebuilt one after the other, in the order the worker answers.
  let rebuilding: Promise<unknown> = Promise.resolve();
  // The latest replies rebuilt, which the pieces of the next ones may keep entries of.
  const held = new Map<number, unknown>();
  let latest: number | null = null;
  const rebuild = async (id: number, base: number | null, pieces: ReplyPiece[]) => {
    if (base !== null && !held.has(base)) throw new Error("wave reply pieces name a reply no longer held");
    const value = await assembleReply(pieces, ports, base === null ? undefined : held.get(base));
    held.set(id, value);
    latest = id;
    for (const old of held.keys()) if (held.size > 2 && old !== id) held.delete(old);
    return value;
  };

  const here = (p: Pending) => decodeHere(p.value).then(p.resolve, p.reject);
  // Until the worker has answered once, a timer stands ready to give it up.
  let answered = false;
  let watchdog: unknown = null;
  const giveUp = () => {
    if (watchdog !== null) ports.clearTimer(watchdog);
    watchdog = null;
    if (worker) {
      worker.onmessage = worker.onerror = null;
      worker.terminate?.();
    }
    worker = null;
    const left = [...pending.values()];
    pending.clear();
    left.forEach(here);
  };
  const started = (): ReplyWorker | null => {
    if (worker !== undefined) return worker;
    worker = ports.createWorker();
    if (worker) {
      worker.onerror = giveUp;
      worker.onmessage = ({ data }) => {
        answered = true;
        if (watchdog !== null) ports.clearTimer(watchdog);
        watchdog = null;
        const p = pending.get(data.id);
        if (!p) return;
        pending.delete(data.id);
        if ("failed" in data) {
          here(p);
          return;
        }
        rebuilding = rebuilding.then(() => rebuild(data.id, data.base, data.pieces).then(p.resolve, () => here(p)));
      };
    }
    return worker;
  };

  return (value) => {
    const bytes = gzipBytes(value);
    const w = bytes && typeof DecompressionStream !== "undefined" ? started() : null;
    if (!w || !bytes) return decodeHere(value);
    const id = nextId++;
    const copy = bytes.slice();
    return new Promise((resolve, reject) => {
      pending.set(id, { value, resolve, reject });
      try {
        w.postMessage({ id, bytes: copy, base: latest }, [copy.buffer]);
        if (!answered && watchdog === null) watchdog = ports.setTimer(giveUp, FIRST_ANSWER_MS);
      } catch {
        giveUp();
      }
    });
  };
}
