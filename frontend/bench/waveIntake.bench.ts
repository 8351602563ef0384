// Page benchmark of the wave request cycle (not part of the test run):
//   npx vitest bench --run --dir bench waveIntake
// 1. Reply intake: a gzip reply of 0.5, 2 and 8 MB of JSON decoded, accepted by the
//    analysis controller and reduced into the display state (goals: at most 10, 30 and
//    100 ms), against decompressing and parsing the same bytes alone.
// 2. A settings edit near 64 KiB: one more checkpoint appended to a record of 64
//    checkpoints and 64 attempts, with its size check and evictions (goal: at most
//    3 ms), against serialising the same record once.
// 3. The page's share of one global-scan chunk: bars mapped into the request, the reply
//    checked and published; then the same with the transport's JSON (the request
//    written, a reply the size of the backend's full chunk, about 13 MB, read) (goal,
//    with the transport: at most 40 ms; compare the backend's bench_wave_global
//    BM_NonFinalChunk for the same chunk), against serialising the request alone.
import { gzipSync } from "node:zlib";
import { bench, describe } from "vitest";
import { decodeWaveResponse } from "../src/lib/commands";
import { buildIntent, WaveAnalysisController } from "../src/views/replay/wave/waveAnalysisController";
import type { WaveDisplayState } from "../src/views/replay/wave/waveDisplay";
import { WaveGlobalScanner, type GlobalStructureReply, type ScanBar } from "../src/views/replay/wave/waveGlobalScan";
import { editWaveSettings, normalizeWaveSettings, openWaveSettings, waveJsonBytes, type WaveSettingsState } from "../src/views/replay/wave/waveSettings";
import { realisticAttempt, realisticCheckpoint } from "../src/views/replay/wave/waveRecords.testkit";

// ---- 1. reply intake ----

/** A primary frame like the backend's: pivots, 40 candidates with anchors, evidence and projections, grown to `bytes` of JSON. */
function replyOfSize(bytes: number, generation: number) {
  const pivotCount = Math.max(64, Math.round(bytes / 420));
  const pivots = Array.from({ length: pivotCount }, (_, i) => ({ id: `pivot:${i}`, timeMs: 1_700_000_000_000 + i * 60_000, price: 1.1 + (i % 97) * 0.0003, kind: i % 2 ? "high" : "low", barIndex: i }));
  const labels = ["origin", "one", "two", "three", "four", "five"];
  const candidates = Array.from({ length: 40 }, (_, k) => ({
    id: `candidate:${k}`,
    lineageId: `lineage:${k}`,
    patternType: "impulse",
    direction: k % 2 ? "up" : "down",
    isCurrent: true,
    rank: k + 1,
    scores: { fit: 80 - k, stability: 70, ranking: 90 - k },
    anchors: labels.map((label, i) => ({ label, pivotId: `pivot:${(k * 7 + i * 3) % pivotCount}` })),
    pivotIds: labels.map((_, i) => `pivot:${(k * 7 + i * 3) % pivotCount}`),
    hardRuleEvidence: Array.from({ length: 12 }, (_, r) => ({ registryId: `IMP-H-${String(r).padStart(3, "0")}`, status: "passed", actual: { ratio: 1.2 + r / 10 }, expected: true })),
    projection: {
      targetZones: Array.from({ length: 8 }, (_, z) => ({ id: `zone:${k}:${z}`, low: 1.1 + z * 0.001, high: 1.1005 + z * 0.001, status: "applied" })),
      hardInvalidationLevels: [{ id: `inv:${k}`, price: 1.09, relation: "below", messageKey: "wave.invalidation.belowOrigin" }],
    },
  }));
  const reply = {
    schemaVersion: 1,
    context: { projectId: 7, cursorIndex: 5000, generation, dataRevision: "r", cursorTimeMs: 1_700_000_000_000, resultFingerprint: "f".repeat(64) },
    mapping: { requestedPrimary: "1h" },
    ruleset: { ruleSet: "classic-v1" },
    synthesis: { alignment: "aligned", coverage: "primaryOnly" },
    decision: { decision: "clear", candidateId: null },
    primary: { pivots, candidates, selectedCandidateId: "candidate:0", currentCandidateId: "candidate:0", confirmedThroughMs: 1_700_000_000_000 },
    warnings: [],
  };
  return new Uint8Array(gzipSync(JSON.stringify(reply)));
}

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

const CHUNK = 6_000;
const HOUR = 3_600_000;
const FIRST = 1_600_000_000_000 - (1_600_000_000_000 % HOUR);
const chunkBars: ScanBar[] = Array.from({ length: CHUNK }, (_, i) => ({ timeMs: FIRST + i * HOUR, open: 1.1, high: 1.1 + (i % 50) * 0.0002, low: 1.1 - (i % 40) * 0.0002, close: 1.1001, tickCount: 3600 }));
const scanProject = { id: 7, symbol: "EURUSD", tickCount: CHUNK * 3600, firstTickMs: FIRST, lastTickMs: FIRST + CHUNK * HOUR - 1, digits: 5 };
const scanCursor = CHUNK * 3600 - 1;
const scanEnd = FIRST + CHUNK * HOUR;

/** A reply for the scan above with `nodes` structure nodes and as many pivots. */
function scanReply(nodes: number): GlobalStructureReply {
  const p = scanProject;
  return {
    projectId: p.id, cursorIndex: scanCursor, granularity: "1h", ruleSet: "classic-v1",
    dataRevision: [p.id, p.symbol, p.tickCount, p.firstTickMs, p.lastTickMs].join(":"),
    sourceStartMs: FIRST, sourceEndExclusiveMs: scanEnd, visibleEndExclusiveMs: scanEnd,
    chunkCount: 1, scannedBarCount: CHUNK, truncated: false,
    pivots: Array.from({ length: nodes }, (_, i) => ({ id: `pivot:${i}`, timeMs: FIRST + (i % CHUNK) * HOUR, price: 1.1 + (i % 97) * 0.0003, kind: i % 2 ? "high" : "low", scale: i % 3 })),
    nodes: Array.from({ length: nodes }, (_, i) => ({
      id: `node:${i}`, hypothesisId: "h1", parentId: i ? `node:${i >> 1}` : null, role: "wave", degreeDepth: i % 5, displayLabel: "3",
      startTimeMs: FIRST + (i % CHUNK) * HOUR, endTimeMs: FIRST + ((i % CHUNK) + 1) * HOUR, startPrice: 1.1, endPrice: 1.2, direction: i % 2 ? "up" : "down",
      startPivotId: `pivot:${i}`, endPivotId: `pivot:${i + 1}`, state: "confirmed",
    })),
  } as unknown as GlobalStructureReply;
}

// The backend's own benchmark of a full non-final chunk writes a reply of about 13 MB; the transport carries it as JSON text.
const smallReply = scanReply(300);
const backendSizedReplyText = JSON.stringify(scanReply(35_000));

/** One whole scan of a history that fits one chunk, with the commands answered at once by `answer`. */
function scanOneChunk(answer: (request: Record<string, unknown>) => GlobalStructureReply): Promise<void> {
  return new Promise((resolve, reject) => {
    const scanner = new WaveGlobalScanner({
      project: () => scanProject,
      tickTimeAt: async () => scanEnd,
      bars: async () => chunkBars,
      globalStructure: async (request) => answer(request),
      clock: immediate(),
      onResult: (r) => r && resolve(),
      log: (_m, e) => reject(e),
    });
    scanner.update({ projectId: 7, cursorIndex: scanCursor, granularity: "1h", ruleSet: "classic-v1" });
  });
}

describe("the page's share of one global-scan chunk", () => {
  bench("map bars into the request, check and publish the reply", async () => {
    await scanOneChunk(() => smallReply);
  });
  bench("the same with the transport's JSON: request written, a backend-sized reply read", async () => {
    await scanOneChunk((request) => {
      JSON.stringify(request);
      return JSON.parse(backendSizedReplyText) as GlobalStructureReply;
    });
  });
  bench("serialise a request of the same bars (baseline)", () => {
    JSON.stringify({ bars: chunkBars.map((b) => ({ ...b })) });
  });
});
