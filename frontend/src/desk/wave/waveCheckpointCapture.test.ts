import { describe, expect, it } from "vitest";
import type { WaveCheckpointRequest } from "./checkpointRequests";
import { captureCheckpoint, checkpointId, drainCheckpointRequests, evictionNotice, storeCheckpoint, type CaptureDesk } from "./waveCheckpointCapture";
import { initialWaveDisplayState, type WaveDisplayState } from "./waveDisplay";
import { zigzagAnalysis } from "./waveAnalysis.testkit";
import { realisticAttempt, realisticCheckpoint } from "./waveRecords.testkit";
import { editWaveSettings, openWaveSettings, waveJsonBytes, type WaveSettingsState } from "./waveSettings";

describe("storing checkpoints and attempts within 64 KiB", () => {
  it("keeps the record under the cap and reports every eviction", () => {
    let state: WaveSettingsState = openWaveSettings({ displayEnabled: true });
    const evicted = { checkpoints: new Set<string>(), attempts: new Set<string>() };
    const notices: string[] = [];
    for (let i = 0; i < 64; i++) {
      const c = storeCheckpoint(state, realisticCheckpoint(i) as never);
      if ("error" in c) throw new Error(c.error);
      state = c.state;
      const a = editWaveSettings(state, { type: "appendTeachingAttempt", attempt: realisticAttempt(i) });
      if (!a.ok) throw new Error(a.error);
      state = a.state;
      for (const r of [c.evicted, a.evicted]) {
        r.checkpoints.forEach((id) => evicted.checkpoints.add(id));
        r.attempts.forEach((id) => evicted.attempts.add(id));
        const n = evictionNotice(r);
        if (n) notices.push(n);
      }
      expect(waveJsonBytes(state.effective)).toBeLessThanOrEqual(65_536);
    }
    // Everything that was added is either still stored or was reported as evicted.
    expect(evicted.checkpoints.size + state.effective.checkpoints.items.length).toBe(64);
    expect(evicted.attempts.size + state.effective.teaching.attempts.length).toBe(64);
    expect(evicted.checkpoints.size + evicted.attempts.size).toBeGreaterThan(0);
    expect(notices.length).toBeGreaterThan(0);
    // The newest of each kind survive.
    expect(state.effective.checkpoints.items.at(-1)?.sourceId).toBe("bookmark:64");
  });

  it("stores the same close reported twice once", () => {
    const cp = realisticCheckpoint(1);
    const first = storeCheckpoint(openWaveSettings(undefined), cp as never);
    if ("error" in first) throw new Error(first.error);
    const second = storeCheckpoint(first.state, { ...cp, id: "another" } as never);
    expect("error" in second ? second.error : [second.stored, second.state.effective.checkpoints]).toEqual([false, first.state.effective.checkpoints]);
  });
});

describe("capturing from the display state", () => {
  const desk: CaptureDesk = { projectId: 7, replayOpen: true, analysisCursor: 40, pinnedCandidate: null };
  const req = (requestedAtMs: number): WaveCheckpointRequest => ({ trigger: "positionOpen", sourceId: "position:3", projectId: 7, cursorIndex: 40, primaryGranularity: "1h", requestedAtMs, following: false });
  const ready: WaveDisplayState = {
    ...initialWaveDisplayState(),
    status: "ready",
    context: { projectId: 7, dataRevision: "r", primaryGranularity: "1h", ruleset: "classic-v1", analysisConfigFingerprint: "{}", constraintsRevision: null, constraintsFingerprint: null },
    analysis: zigzagAnalysis({
      projectId: 7,
      cursorIndex: 40,
      generation: 3,
      projection: {
        targetZones: [
          { id: "far", low: 20, high: 21, status: "applied" },
          { id: "near", low: 13, high: 14, status: "applied" },
          { id: "closest", low: 12, high: 12.5, status: "constrained" },
        ],
        hardInvalidationLevels: [{ id: "inv", price: 9.5, relation: "atOrBelow", messageKey: "wave.inv" }],
      },
    }),
    displayedCandidateId: "c",
    selectedCandidateId: "c",
  };
  const loading: WaveDisplayState = { ...initialWaveDisplayState(), status: "loading", context: ready.context };

  it("takes the displayed count with its nearest applied target and invalidation", () => {
    const cp = captureCheckpoint(req(0), desk, ready);
    expect(cp).toMatchObject({
      id: "wave:positionOpen:7:position:3:40:5000",
      currentWaveLabel: "A",
      fitScore: 72,
      stabilityScore: 100,
      target: { label: "near", low: 13, high: 14 },
      invalidation: { label: "wave.inv", price: 9.5, direction: "below" },
      coverage: "primaryOnly",
      pinned: false,
    });
  });

  it("takes a capture pending while loading within 30 s and drops it after", () => {
    const waiting = drainCheckpointRequests([req(0)], desk, loading, 1000);
    expect(waiting).toEqual({ keep: [req(0)], captured: [] });
    expect(drainCheckpointRequests(waiting.keep, desk, ready, 30_000).captured).toHaveLength(1);
    expect(drainCheckpointRequests(waiting.keep, desk, ready, 30_001)).toEqual({ keep: [], captured: [] });
  });

  it.each([
    ["the count shown before its cursor: waits", 60, 39, { keep: 1, captured: null }],
    ["the count at its cursor", 60, 40, { keep: 0, captured: "wave:positionOpen:7:position:3:40:5000" }],
    ["the first count after its cursor, at that count's moment", 60, 45, { keep: 0, captured: "wave:positionOpen:7:position:3:45:5000" }],
    ["a desk back before its cursor: dropped", 38, 38, { keep: 0, captured: null }],
  ])("a request made while playing meets %s", (_name, deskCursor, analysisCursor, want) => {
    const shown = structuredClone(ready);
    shown.analysis!.context.cursorIndex = analysisCursor;
    const out = drainCheckpointRequests([{ ...req(0), following: true }], { ...desk, analysisCursor: deskCursor }, shown, 1000);
    expect({ keep: out.keep.length, captured: out.captured[0]?.id ?? null }).toEqual(want);
    expect(out.captured[0]?.cursorIndex ?? analysisCursor).toBe(analysisCursor);
  });

  it("takes no checkpoint of a historical candidate that is not pinned", () => {
    const old = structuredClone(ready);
    old.analysis!.primary!.candidates![0].isCurrent = false;
    expect(captureCheckpoint(req(0), desk, old)).toBeNull();
    expect(captureCheckpoint(req(0), { ...desk, pinnedCandidate: { lineageId: "L" } as CaptureDesk["pinnedCandidate"] }, old)?.pinned).toBe(true);
  });

  it.each([
    [["bookmark", 7, "bookmark:1", 3, 9], "wave:bookmark:7:bookmark:1:3:9"],
    [["bookmark", 0, "bookmark:1", 3, 9], null],
    [["bookmark", 7, "bad id", 3, 9], null],
    [["manualSave", 7, "m".repeat(120), 3, 9], null],
  ] as const)("checkpoint id %o", (args, id) => expect(checkpointId(...(args as unknown as Parameters<typeof checkpointId>))).toBe(id));
});
