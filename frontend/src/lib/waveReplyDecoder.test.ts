import { describe, expect, it, vi } from "vitest";
import { gunzipSync, gzipSync } from "node:zlib";
import { decodeWaveResponse } from "./commands";
import { FIRST_ANSWER_MS, offThreadWaveDecoder, type ReplyDecoderPorts, type ReplyWorker } from "./waveReplyDecoder";
import { replyAnswerer, type WaveReplyAnswer, type WaveReplyJob } from "./waveReplyJobs";

const body = { schemaVersion: 1, candidates: Array.from({ length: 300 }, (_, i) => ({ id: `c${i}`, score: i / 3, label: "波浪" })) };
const gz = () => new Uint8Array(gzipSync(Buffer.from(JSON.stringify(body))));

/** A worker that answers as the reply worker does, in a later task; `forge` may change its answers. */
function fakeWorker(behaviour: "decode" | "fail" | "crash" | "silent" = "decode", forge: (a: WaveReplyAnswer) => WaveReplyAnswer = (a) => a) {
  const jobs: WaveReplyJob[] = [];
  const answer = replyAnswerer(async (bytes) => {
    if (behaviour === "fail") throw new Error("inflate failed");
    return gunzipSync(bytes).toString();
  });
  const worker: ReplyWorker = {
    onmessage: null,
    onerror: null,
    postMessage(job) {
      jobs.push(job);
      if (behaviour === "silent") return;
      setTimeout(async () => {
        if (behaviour === "crash") return worker.onerror?.(new Error("worker script failed"));
        const data = forge(await answer(job));
        worker.onmessage?.({ data } as MessageEvent<WaveReplyAnswer>);
      }, 0);
    },
  };
  return { worker, jobs };
}

function decoderWith(worker: ReplyWorker | null) {
  const here: unknown[] = [];
  let made = 0;
  const ports: ReplyDecoderPorts = {
    createWorker: () => (made++, worker), now: () => 0, pause: () => new Promise((r) => setTimeout(r, 0)), sliceMs: 3,
    setTimer: (fn, ms) => setTimeout(fn, ms), clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  };
  const decode = offThreadWaveDecoder((v) => {
    here.push(v);
    return decodeWaveResponse(v);
  }, ports);
  return { decode, here, made: () => made };
}

describe("the off-thread wave reply decoder", () => {
  it("gives what the page's own decoding gives, leaving the caller's bytes whole", async () => {
    const { worker, jobs } = fakeWorker();
    const { decode, here } = decoderWith(worker);
    const bytes = gz();
    await expect(decode(bytes)).resolves.toEqual(body);
    await expect(decode(bytes.buffer)).resolves.toEqual(body);
    expect(jobs).toHaveLength(2);
    expect(here).toEqual([]);
    expect(bytes.length).toBeGreaterThan(0);
    expect(Array.from(bytes.subarray(0, 2))).toEqual([31, 139]);
  });

  it("leaves what is no gzip payload to the page's own decoding, with its errors", async () => {
    const { worker, jobs } = fakeWorker();
    const { decode } = decoderWith(worker);
    const cases: [unknown, string][] = [
      ["H4sI", "Wave response is not a binary IPC payload"],
      [new Uint8Array([0x7b, 0x7d]), "Wave response has an invalid gzip header"],
    ];
    for (const [input, text] of cases) await expect(decode(input)).rejects.toThrow(text);
    // A byte array is no buffer the worker can take, but the page still decodes it.
    await expect(decode(Array.from(gz()))).resolves.toEqual(body);
    expect(jobs).toHaveLength(0);
  });

  it("decodes on the page when the worker cannot: a failed reply, a crashed worker, no worker", async () => {
    const corrupt = gz();
    corrupt[corrupt.length - 5] ^= 0xff;
    const pageError = await decodeWaveResponse(corrupt).then(() => null, (e: unknown) => String(e));
    expect(pageError).not.toBeNull();

    const failing = decoderWith(fakeWorker("fail").worker);
    await expect(failing.decode(corrupt).catch((e: unknown) => Promise.reject(new Error(String(e))))).rejects.toThrow(pageError!);
    await expect(failing.decode(gz())).resolves.toEqual(body);
    expect(failing.here).toHaveLength(2);

    const crashing = fakeWorker("crash");
    const crashed = decoderWith(crashing.worker);
    const first = crashed.decode(gz());
    const second = crashed.decode(gz());
    await expect(Promise.all([first, second])).resolves.toEqual([body, body]);
    // After the crash every reply is decoded on the page; the worker is not asked again.
    await expect(crashed.decode(gz())).resolves.toEqual(body);
    expect(crashing.jobs).toHaveLength(2);
    expect(crashed.here).toHaveLength(3);
    expect(crashed.made()).toBe(1);

    // A worker that never answers: its replies are decoded here once the first one waited too long.
    vi.useFakeTimers();
    try {
      const silent = fakeWorker("silent");
      const quiet = decoderWith(silent.worker);
      const waiting = quiet.decode(gz());
      await vi.advanceTimersByTimeAsync(FIRST_ANSWER_MS);
      await expect(waiting).resolves.toEqual(body);
      expect(quiet.here).toHaveLength(1);
      // One that answered is kept past that time.
      const working = fakeWorker();
      const kept = decoderWith(working.worker);
      const first = kept.decode(gz());
      await vi.advanceTimersByTimeAsync(10);
      await expect(first).resolves.toEqual(body);
      await vi.advanceTimersByTimeAsync(FIRST_ANSWER_MS);
      const second = kept.decode(gz());
      await vi.advanceTimersByTimeAsync(10);
      await expect(second).resolves.toEqual(body);
      expect([working.jobs.length, kept.here.length]).toEqual([2, 0]);
    } finally {
      vi.useRealTimers();
    }

    const none = decoderWith(null);
    await expect(none.decode(gz())).resolves.toEqual(body);
    await expect(none.decode(gz())).resolves.toEqual(body);
    expect(none.made()).toBe(1);
  });

  it("shares what repeats the reply before, and decodes on the page when the reply it names is not held", async () => {
    const big = (generation: number) => ({ ...body, generation, candidates: body.candidates.map((c) => ({ ...c, evidence: "e".repeat(600) })) });
    const zip = (v: unknown) => new Uint8Array(gzipSync(Buffer.from(JSON.stringify(v))));
    const { worker, jobs } = fakeWorker();
    const { decode, here } = decoderWith(worker);
    const a = (await decode(zip(big(1)))) as ReturnType<typeof big>;
    const b = (await decode(zip(big(2)))) as ReturnType<typeof big>;
    expect(b).toEqual(big(2));
    expect(b.candidates[7]).toBe(a.candidates[7]);
    expect(jobs.map((j) => j.base)).toEqual([null, 1]);
    expect(here).toEqual([]);

    const forged = decoderWith(fakeWorker("decode", (x) => ("pieces" in x && x.base !== null ? { ...x, base: 99 } : x)).worker);
    await forged.decode(zip(big(1)));
    await expect(forged.decode(zip(big(2)))).resolves.toEqual(big(2));
    expect(forged.here).toHaveLength(1);
  });
});

