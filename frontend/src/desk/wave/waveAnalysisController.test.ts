import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { buildIntent, constraintsFingerprint, WaveAnalysisController, type WaveAnalysisIntent } from "./waveAnalysisController";
import { decideDisplayedCandidate, freshTracker, type WaveAnalysisEnvelope, type WaveCandidate, type WaveDisplayState, type WaveHistory } from "./waveDisplay";
import { normalizeWaveSettings } from "./waveSettings";

// ---- a scripted command double: every call waits until the test answers it ----

interface Call {
  cmd: "analyze" | "analyzeConstrained";
  request: Record<string, unknown>;
  at: number;
  resolve(v: unknown): void;
  reject(e: unknown): void;
}

function harness() {
  const calls: Call[] = [];
  const states: WaveDisplayState[] = [];
  const histories: WaveHistory[] = [];
  const take = (cmd: Call["cmd"]) => (request: unknown) =>
    new Promise((resolve, reject) => calls.push({ cmd, request: request as Record<string, unknown>, at: Date.now(), resolve, reject }));
  const c = new WaveAnalysisController(
    { analyze: take("analyze"), analyzeConstrained: take("analyzeConstrained") },
    { now: () => Date.now(), setTimer: (fn, ms) => setTimeout(fn, ms), clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) },
    (s) => states.push(s),
    (h) => histories.push(h),
  );
  return { c, calls, states, histories, last: () => c.getState() };
}

const settings = normalizeWaveSettings({ displayEnabled: true });
const intent = (cursor: number, priority: WaveAnalysisIntent["priority"] = "immediate", s = settings) => buildIntent(s, 7, cursor, "1h", priority);

const cand = (id: string, lineageId: string, ranking: number, over: Partial<WaveCandidate> = {}): WaveCandidate => ({ id, lineageId, patternType: "impulse", direction: "up", isCurrent: true, scores: { ranking }, ...over });

function envelope(cursor: number, generation: number, candidates: WaveCandidate[], over: Partial<WaveAnalysisEnvelope> = {}, frame: Record<string, unknown> = {}): WaveAnalysisEnvelope {
  return {
    schemaVersion: 1,
    context: { projectId: 7, cursorIndex: cursor, generation, dataRevision: "rev" },
    mapping: { requestedPrimary: "1h" },
    ruleset: { ruleSet: "classic-v1" },
    primary: { candidates, selectedCandidateId: candidates[0]?.id ?? null, currentCandidateId: candidates[0]?.id ?? null, confirmedThroughMs: generation * 1000, ...frame },
    warnings: [],
    ...over,
  };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(10_000);
});
afterEach(() => vi.useRealTimers());

describe("request cycle", () => {
  it("sends one more request for two cursor moves during playback, not before 100 ms after the first start", async () => {
    const h = harness();
    h.c.update(intent(10, "playback"));
    expect(h.calls).toHaveLength(1);
    h.c.update(intent(11, "playback"));
    h.c.update(intent(12, "playback"));
    expect(h.calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(30);
    h.calls[0].resolve(envelope(10, 1, [cand("a", "A", 50)]));
    await vi.advanceTimersByTimeAsync(69);
    expect(h.calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.calls).toHaveLength(2);
    expect(h.calls[1].at - h.calls[0].at).toBeGreaterThanOrEqual(100);
    expect(h.calls[1].request).toMatchObject({ projectId: 7, primaryGranularity: "1h", ruleSet: "classic-v1", analysisScope: "main" });
    h.calls[1].resolve(envelope(12, 2, [cand("a", "A", 50)]));
    await vi.advanceTimersByTimeAsync(500);
    expect(h.calls).toHaveLength(2);
    expect(h.last().analysis?.context.cursorIndex).toBe(12);
  });

  it("starts at most 10 analyses a second during fast playback, even with replies answered at once", async () => {
    const h = harness();
    let generation = 0;
    // A cursor move every 10 ms for one second; each request is answered for its cursor as soon as the next move comes.
    const cursorOf = new Map<Call, number>();
    for (let cursor = 1; cursor <= 100; cursor++) {
      for (const c of h.calls) {
        if (cursorOf.get(c) === -1) continue;
        c.resolve(envelope(cursorOf.get(c)!, ++generation, [cand("a", "A", 50)]));
        cursorOf.set(c, -1);
      }
      h.c.update(intent(cursor, "playback"));
      await vi.advanceTimersByTimeAsync(10);
      // A call started since the last move asked for the newest cursor.
      for (const c of h.calls) if (!cursorOf.has(c)) cursorOf.set(c, cursor);
    }
    const started = h.calls.filter((c) => c.at < 10_000 + 1_000);
    expect(started.length).toBeLessThanOrEqual(10);
    expect(started.length).toBeGreaterThanOrEqual(5);
    started.slice(1).forEach((c, i) => expect(c.at - started[i].at).toBeGreaterThanOrEqual(100));
  });

  it("keeps the previous analysis on screen while a playback request of the same context runs", async () => {
    const h = harness();
    h.c.update(intent(10));
    h.calls[0].resolve(envelope(10, 1, [cand("a", "A", 50)]));
    await flush();
    h.c.update(intent(11, "playback"));
    expect(h.last()).toMatchObject({ status: "loading", retainedWhileLoading: true, displayedCandidateId: "a" });
  });

  it("sends nothing for the same intent while its request runs", async () => {
    const h = harness();
    h.c.update(intent(10));
    h.c.update(intent(10));
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.calls).toHaveLength(1);
  });

  it.each([
    ["a cursor mismatch", (g: number) => envelope(99, g, [cand("a", "A", 1)])],
    ["a generation not above the last accepted", (_: number) => envelope(11, 1, [cand("a", "A", 1)])],
  ])("re-sends %s once, then discards it without an error", async (_, reply) => {
    const h = harness();
    h.c.update(intent(10));
    h.calls[0].resolve(envelope(10, 1, [cand("a", "A", 50)]));
    await flush();
    h.c.update(intent(11));
    h.calls[1].resolve(reply(2));
    await vi.advanceTimersByTimeAsync(200);
    expect(h.calls).toHaveLength(3);
    h.calls[2].resolve(reply(3));
    await vi.advanceTimersByTimeAsync(200);
    expect(h.calls).toHaveLength(3);
    // The kept analysis decides the status again; no error is shown.
    expect(h.last()).toMatchObject({ status: "ready", error: null, displayedCandidateId: "a", retainedWhileLoading: false });
  });

  it("returns a loading state without analysis to idle after a discarded mismatch", async () => {
    const h = harness();
    h.c.update(intent(10));
    h.calls[0].resolve(envelope(3, 1, []));
    await flush();
    h.calls[1].resolve(envelope(3, 1, []));
    await flush();
    expect(h.last().status).toBe("idle");
  });

  it("reports schemaVersion 2 as INVALID_REQUEST", async () => {
    const h = harness();
    h.c.update(intent(10));
    h.calls[0].resolve({ ...envelope(10, 1, []), schemaVersion: 2 });
    await flush();
    expect(h.calls).toHaveLength(1);
    expect(h.last()).toMatchObject({ status: "error", error: { code: "INVALID_REQUEST", handling: "userAction" } });
  });

  it("re-sends after PROJECT_CHANGED once and shows the second as an error", async () => {
    const h = harness();
    const failure = { code: "PROJECT_CHANGED", handling: "userAction", message: "project changed", correlationId: 5 };
    h.c.update(intent(10));
    h.calls[0].reject(failure);
    await flush();
    expect(h.calls).toHaveLength(2);
    h.calls[1].reject(failure);
    await flush();
    expect(h.calls).toHaveLength(2);
    expect(h.last()).toMatchObject({ status: "error", error: { code: "PROJECT_CHANGED", correlationId: null, details: null } });
  });

  it("turns a transport failure into an internal error", async () => {
    const h = harness();
    h.c.update(intent(10));
    h.calls[0].reject(new Error("Wave response has an invalid gzip header"));
    await flush();
    expect(h.last().error).toEqual({ code: "INTERNAL_ERROR", handling: "report", message: "wave analysis request failed", correlationId: null, details: null });
  });

  it("drops the late reply after the display is switched off", async () => {
    const h = harness();
    h.c.update(intent(10));
    h.c.update({ ...intent(10), enabled: false });
    h.calls[0].resolve(envelope(10, 1, [cand("a", "A", 50)]));
    await flush();
    expect(h.last()).toMatchObject({ status: "disabled", analysis: null });
  });

  it("sends the constrained command with copies when a constraint exists", async () => {
    const s = normalizeWaveSettings({ displayEnabled: true, constraints: { revision: 3, items: [{ id: "d", strength: "hard", target: { kind: "direction", direction: "up" } }] } });
    const h = harness();
    h.c.update(intent(10, "immediate", s));
    expect(h.calls[0].cmd).toBe("analyzeConstrained");
    expect(h.calls[0].request).toMatchObject({ constraintsVersion: 1, constraintsRevision: 3, pinnedCandidate: null, constraints: [{ id: "d" }] });
    h.calls[0].resolve({ analysis: envelope(10, 1, [cand("a", "A", 50)]), constraintsVersion: 1, constraintsRevision: 3, resultFingerprint: "rf", conflicts: [{ code: "X", constraintIds: ["d"], messageKey: "k" }] });
    await flush();
    expect(h.last()).toMatchObject({ status: "constraintConflict", displayedCandidateId: null, conflicts: [{ code: "X" }] });
  });

  it("closing the project resets the state to revision 0 and empties the history", async () => {
    const h = harness();
    h.c.update(intent(10));
    h.calls[0].resolve(envelope(10, 1, [cand("a", "A", 50)]));
    await flush();
    expect(h.c.getHistory().events.map((e) => e.type)).toEqual(["candidate_created", "candidate_promoted"]);
    h.c.closeProject(7);
    expect(h.last()).toMatchObject({ status: "idle", revision: 0, analysis: null });
    expect(h.histories.at(-1)).toEqual({ nextSequence: 1, events: [] });
  });
});

describe("following playback", () => {
  // Intents of a playing replay; the backend answers for the cursor it captured.
  const playing = (cursor: number, s = settings) => buildIntent(s, 7, cursor, "1h", "playback", true);
  const paused = (cursor: number) => buildIntent(settings, 7, cursor, "1h", "immediate", false);

  it("takes a reply for an earlier cursor while playing, keeps it on screen and still sends the newest cursor", async () => {
    const h = harness();
    h.c.update(playing(10));
    h.c.update(playing(14));
    h.c.update(playing(18));
    expect(h.calls).toHaveLength(1);
    // The backend captured cursor 12 when the request reached it.
    h.calls[0].resolve(envelope(12, 3, [cand("a", "A", 50)]));
    await flush();
    expect(h.last()).toMatchObject({ status: "ready", displayedCandidateId: "a" });
    expect(h.last().analysis?.context.cursorIndex).toBe(12);
    await vi.advanceTimersByTimeAsync(100);
    expect(h.calls).toHaveLength(2);
    h.c.update(playing(25));
    h.calls[1].resolve(envelope(19, 5, [cand("b", "B", 50)]));
    await flush();
    expect(h.last().analysis?.context.cursorIndex).toBe(19);
  });

  it.each([
    ["a generation not above the one on screen", envelope(13, 2, [cand("x", "X", 1)])],
    ["a cursor the replay has not shown yet", envelope(40, 9, [cand("x", "X", 1)])],
    ["another project", { ...envelope(13, 9, [cand("x", "X", 1)]), context: { projectId: 8, cursorIndex: 13, generation: 9, dataRevision: "rev" } }],
  ])("drops a superseded reply with %s without a retry or an error", async (_, reply) => {
    const h = harness();
    h.c.update(playing(10));
    h.calls[0].resolve(envelope(10, 4, [cand("a", "A", 50)]));
    await flush();
    h.c.update(playing(20));
    await vi.advanceTimersByTimeAsync(100);
    h.c.update(playing(30));
    h.calls[1].resolve(reply);
    await flush();
    expect(h.last().analysis?.context.cursorIndex).toBe(10);
    expect(h.last().error).toBeNull();
    await vi.advanceTimersByTimeAsync(200);
    // Only the newest cursor goes out next, never the dropped one again.
    expect(h.calls).toHaveLength(3);
  });

  it("drops a superseded request's failure while playing: the newer request stays queued", async () => {
    const h = harness();
    h.c.update(playing(10));
    h.c.update(playing(20));
    h.calls[0].reject({ code: "PROJECT_CHANGED", handling: "discard", message: "project or replay cursor changed during wave analysis" });
    await vi.advanceTimersByTimeAsync(100);
    expect(h.calls).toHaveLength(2);
    expect(h.last().status).toBe("loading");
  });

  it("takes nothing but the cursor's own analysis once paused", async () => {
    const h = harness();
    h.c.update(playing(10));
    h.c.update(paused(20));
    // The playback request's reply is superseded by the pause: dropped.
    h.calls[0].resolve(envelope(12, 3, [cand("a", "A", 50)]));
    await flush();
    expect(h.last().analysis).toBeNull();
    expect(h.calls).toHaveLength(2);
    // The paused request answered for another cursor: re-sent, as any mismatch is.
    h.calls[1].resolve(envelope(18, 4, [cand("a", "A", 50)]));
    await flush();
    expect(h.last().analysis).toBeNull();
    expect(h.calls).toHaveLength(3);
    h.calls[2].resolve(envelope(20, 5, [cand("a", "A", 50)]));
    await flush();
    expect(h.last().analysis?.context.cursorIndex).toBe(20);
  });

  it("drops a reply of another boundary while playing (a new rule set)", async () => {
    const h = harness();
    h.c.update(playing(10));
    h.c.update(playing(12, normalizeWaveSettings({ displayEnabled: true, ruleset: "classic-v2" })));
    h.calls[0].resolve(envelope(11, 3, [cand("a", "A", 50)]));
    await flush();
    expect(h.last().analysis).toBeNull();
  });
});

describe("hysteresis of the displayed candidate", () => {
  const prev = envelope(1, 1, [cand("a", "A", 50), cand("b", "B", 60)]);
  const step = (ranking: number, confirmed: number, tracker = freshTracker("A"), pinActive = false) =>
    decideDisplayedCandidate({
      displayedCandidateId: "a",
      previous: prev,
      next: envelope(2, 2, [cand("b", "B", 50 + ranking), cand("a", "A", 50)], {}, { confirmedThroughMs: confirmed }),
      conflicts: 0,
      pinActive,
      tracker,
    });

  it.each([
    ["10 ahead, confirmed advances", 10, [1000, 2000], "promote"],
    ["10 ahead, same confirmedThroughMs", 10, [1000, 1000], "hold"],
    ["7 ahead", 7, [1000, 2000], "hold"],
    ["8 ahead", 8, [1000, 2000], "promote"],
  ])("a challenger %s: %s on the second reply", (_, lead, [c1, c2], second) => {
    const first = step(lead, c1);
    expect(first.decision).toBe("hold");
    expect(step(lead, c2, first.tracker).decision).toBe(second);
  });

  it("never displaces a pin", () => {
    let t = freshTracker("A");
    for (const confirmed of [1000, 2000, 3000]) {
      const d = step(30, confirmed, t, true);
      expect(d).toMatchObject({ decision: "hold", candidateId: "a", reason: "pinned" });
      t = d.tracker;
    }
  });

  it("replaces a vanished candidate at once", () => {
    const d = decideDisplayedCandidate({ displayedCandidateId: "a", previous: prev, next: envelope(2, 2, [cand("c", "C", 10)]), conflicts: 0, pinActive: false, tracker: freshTracker("A") });
    expect(d).toMatchObject({ decision: "promote", candidateId: "c", reason: "missingFromAuthoritativeResult" });
  });

  it("shows nothing when a pinned candidate vanishes, with the pin conflict raised", async () => {
    const pin = { id: "pin1", ruleSet: "classic-v1", patternType: "zigzag", direction: "up", lineageId: "A", anchors: [{ id: "x", strength: "hard", target: { kind: "point", label: "origin", timeMs: 1, price: 1 } }] };
    const s = normalizeWaveSettings({ displayEnabled: true, constraints: { pinnedCandidate: pin } });
    expect(constraintsFingerprint(s.constraints)).toContain('"pinnedCandidate":{"id":"pin1"');
    const h = harness();
    h.c.update(intent(10, "immediate", s));
    h.calls[0].resolve({ analysis: envelope(10, 1, [cand("c", "C", 10)]), constraintsVersion: 1, constraintsRevision: 0, conflicts: [] });
    await flush();
    expect(h.last()).toMatchObject({ status: "constraintConflict", displayedCandidateId: null, conflicts: [{ code: "PINNED_CANDIDATE_MISSING", constraintIds: ["pin1"] }] });
  });

  it("treats a market-gap warning as ready and any other as degraded", async () => {
    for (const [code, status] of [["VALID_MARKET_GAP", "ready"], ["SHORT_HISTORY", "degraded"]]) {
      const h = harness();
      h.c.update(intent(10));
      h.calls[0].resolve(envelope(10, 1, [cand("a", "A", 1)], { warnings: [{ code }] }));
      await flush();
      expect(h.last().status).toBe(status);
    }
  });
});

describe("comparison across replies", () => {
  // The displayed count "a" of lineage A compared with "b" of lineage B; the next reply at cursor 11.
  async function comparing(next: WaveCandidate[]) {
    const h = harness();
    h.c.update(intent(10));
    h.calls[0].resolve(envelope(10, 1, [cand("a", "A", 60), cand("b", "B", 40), cand("c", "C", 30)]));
    await flush();
    h.c.compareCandidate("b");
    expect(h.last().comparisonCandidateId).toBe("b");
    h.c.update(intent(11, "playback"));
    await vi.advanceTimersByTimeAsync(100);
    h.calls[1].resolve(envelope(11, 2, next));
    await flush();
    return h;
  }

  it.each([
    ["both candidates unchanged", [cand("a", "A", 60), cand("b", "B", 40)], "a", "b", null],
    ["both revised under new ids", [cand("a2", "A", 61), cand("b2", "B", 41)], "a2", "b2", null],
    ["the compared lineage gone", [cand("a", "A", 60), cand("c", "C", 30)], "a", null, "comparedGone"],
    ["the displayed lineage gone", [cand("b", "B", 40), cand("c", "C", 30)], "b", null, "displayedGone"],
    ["the compared count now displayed", [cand("b2", "B", 40, { isCurrent: true }), cand("a", "A", 60, { isCurrent: false })], "b2", null, "comparedPromoted"],
  ])("%s", async (_, next, displayed, compared, ended) => {
    const h = await comparing(next);
    expect(h.last()).toMatchObject({ displayedCandidateId: displayed, comparisonCandidateId: compared, comparisonEnded: ended });
  });

  it("keeps the reason of an ended comparison until the next comparison", async () => {
    const h = await comparing([cand("a", "A", 60), cand("c", "C", 30)]);
    h.c.update(intent(12, "playback"));
    await vi.advanceTimersByTimeAsync(100);
    h.calls[2].resolve(envelope(12, 3, [cand("a", "A", 60), cand("c", "C", 30)]));
    await flush();
    expect(h.last().comparisonEnded).toBe("comparedGone");
    h.c.compareCandidate("c");
    expect(h.last()).toMatchObject({ comparisonCandidateId: "c", comparisonEnded: null });
  });
});
