// Page benchmark of the wave request cycle (not part of the test run):
//   npx vitest bench --run --dir bench waveIntake
// 1. Reply intake: a gzip reply of 0.5, 2 and 8 MB of JSON decoded, accepted by the
//    analysis controller and reduced into the display state (goals: at most 10, 30 and
//    100 ms), against decompressing and parsing the same bytes alone.
// 2. A settings edit near 64 KiB: one more checkpoint appended to a record of 64
//    checkpoints and 64 attempts, with its size check and evictions (goal: at most
//    3 ms), against serialising the same record once.
// 3. The page's share of global-scan chunks: a whole scan of ten years of hourly bars
//    (11 chunks with replies of the backend's sizes and spelling, 0.46 to 5 MB) through
//    the page's shell connection, the replies handed over as the text a WebSocket
//    delivers; beside it the same scan with every reply read whole, and decoding and
//    parsing the replies alone. The socket itself is not here: bench/wave-global-chunk.mjs
//    measures the chunks over a real WebSocket in the browser engines (goal: at most 40 ms
//    per chunk, against the backend's bench_wave_global BM_WholeHistoryTenYearsOfHours).
import { gzipSync } from "node:zlib";
import { bench, describe } from "vitest";
import { decodeWaveResponse, setShellTransportForTests, waveGlobalStructure } from "../src/lib/commands";
import { analysisReplyJson } from "./waveAnalysisReply.mjs";
import { buildIntent, WaveAnalysisController } from "../src/desk/wave/waveAnalysisController";
import type { WaveDisplayState } from "../src/desk/wave/waveDisplay";
import { ShellConnection } from "../src/lib/ipc";
import { SCAN_CHUNKS, requestOf, scanReplyText, timeScan } from "./waveGlobalScanScenario";
import { editWaveSettings, normalizeWaveSettings, openWaveSettings, waveJsonBytes, type WaveSettingsState } from "../src/desk/wave/waveSettings";
import { realisticAttempt, realisticCheckpoint } from "../src/desk/wave/waveRecords.testkit";

// ---- 1. reply intake ----

/** A primary frame like the backend's, grown to `bytes` of JSON, gzip-compressed as the backend sends it. */
const replyOfSize = (bytes: number, generation: number) => new Uint8Array(gzipSync(analysisReplyJson(bytes, generation)));

const settings = normalizeWaveSettings({ displayEnabled: true });
const immediate = () => ({ now: () => 0, setTimer: (fn: () => void) => (fn(), 0), clearTimer: () => {} });

/** One reply through the whole intake: decoded, accepted by a fresh controller and reduced until shown. */
function intake(bytes: Uint8Array): Promise<WaveDisplayState> {
  return new Promise((resolve, reject) => {
    const c = new WaveAnalysisController(
      { analyze: () => decodeWaveResponse(bytes), analyzeConstrained: () => decodeWaveResponse(bytes) },
      immediate(),
      (s) => {
        if (s.status === "error") reject(new Error(s.error?.message ?? "error"));
        else if (s.status !== "loading" && s.status !== "idle") resolve(s);
      },
      () => {},
    );
    c.update(buildIntent(settings, 7, 5000, "1h", "immediate"));
  });
}

for (const mb of [0.5, 2, 8]) {
  const bytes = replyOfSize(mb * 1_000_000, 1);
  describe(`reply intake, ${mb} MB of JSON`, () => {
    bench("decode, accept and reduce", async () => {
      await intake(bytes);
    });
    bench("decompress and parse alone (baseline)", async () => {
      await decodeWaveResponse(bytes);
    });
  });
}

// ---- 2. a settings edit near 64 KiB ----

function fullRecord(): WaveSettingsState {
  let state = openWaveSettings({ displayEnabled: true });
  for (let i = 0; i < 64; i++) {
    const c = editWaveSettings(state, { type: "appendCheckpoint", checkpoint: realisticCheckpoint(i) as never });
    if (!c.ok) throw new Error(c.error);
    const a = editWaveSettings(c.state, { type: "appendTeachingAttempt", attempt: realisticAttempt(i) });
    if (!a.ok) throw new Error(a.error);
    state = a.state;
  }
  return state;
}

describe("a settings edit near 64 KiB", () => {
  const full = fullRecord();
  let next = 64;
  bench("append a checkpoint (size check and evictions)", () => {
    const r = editWaveSettings(full, { type: "appendCheckpoint", checkpoint: realisticCheckpoint(next++) as never });
    if (!r.ok) throw new Error(r.error);
  });
  bench("serialise the record once (baseline)", () => {
    waveJsonBytes(full.effective);
  });
});

// ---- 3. the page's share of a global-scan chunk ----

/**
 * A socket that answers each chunk request at once with its reply, handed over as the text a WebSocket
 * delivers: decoded from the reply message's UTF-8 bytes when it arrives.
 */
class AnsweringSocket {
  static messages: Record<string, Uint8Array[]> = {};
  binaryType = "";
  onopen: (() => void) | null = null;
  onmessage: ((m: { data: unknown }) => void) | null = null;
  onclose: (() => void) | null = null;
  private readonly decoder = new TextDecoder();
  constructor() {
    setImmediate(() => this.onopen?.());
  }
  send(text: string) {
    const { chunk, kind } = requestOf(text.slice(0, 512));
    const id = /"id":(\d+)\}$/.exec(text.slice(-32))![1];
    const body = AnsweringSocket.messages[kind][chunk - 1];
    setImmediate(() => this.onmessage?.({ data: this.decoder.decode(framed(id, body)) }));
  }
}
const encoder = new TextEncoder();
function framed(id: string, body: Uint8Array): Uint8Array {
  const head = encoder.encode(`{"id":${id},"ok":`);
  const out = new Uint8Array(head.length + body.length + 1);
  out.set(head);
  out.set(body, head.length);
  out[out.length - 1] = 0x7d;
  return out;
}

describe(`one global scan of ${SCAN_CHUNKS} chunks through the shell connection (ms per scan; per chunk, divide by ${SCAN_CHUNKS})`, () => {
  const kinds = ["plain", "whole"] as const;
  AnsweringSocket.messages = Object.fromEntries(kinds.map((k) => [k, Array.from({ length: SCAN_CHUNKS }, (_, i) => encoder.encode(scanReplyText(i + 1, k)))]));
  const decoder = new TextDecoder();
  const withConnection = (run: () => Promise<unknown>) => async () => {
    const real = globalThis.WebSocket;
    (globalThis as { WebSocket: unknown }).WebSocket = AnsweringSocket;
    setShellTransportForTests(new ShellConnection({ token: "bench", label: "main", endpoint: "ws://127.0.0.1:1/ipc" }));
    try {
      await run();
    } finally {
      setShellTransportForTests(null);
      (globalThis as { WebSocket: unknown }).WebSocket = real;
    }
  };
  const options = { iterations: 8, warmupIterations: 1, time: 0 };
  bench("the backend's replies: pivots carried as text", withConnection(() => timeScan(waveGlobalStructure, "plain")), options);
  bench("every reply read whole, its pivots written again (reference)", withConnection(() => timeScan(waveGlobalStructure, "whole")), options);
  bench("decoding and parsing the same replies alone (baseline)", () => {
    for (const bytes of AnsweringSocket.messages.plain) JSON.parse(decoder.decode(bytes));
  }, options);
});
