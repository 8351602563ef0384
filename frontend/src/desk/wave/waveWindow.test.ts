import { describe, expect, it } from "vitest";
import { WAVE_CAPABILITIES, WaveWindowPublisher, acceptSnapshot, filterCapabilities, parseWaveWindowControl, projectClosedSnapshot, receiveSnapshot } from "./waveWindow";
import type { PublishKind, WaveWindowSnapshot } from "./waveWindow";

describe("wave window controls", () => {
  const long = (n: number) => "x".repeat(n);
  it.each([
    [{ version: 1, type: "ready" }, { type: "ready" }],
    [{ version: 1, type: "recall" }, { type: "recall" }],
    [{ version: 1, type: "tab", tab: "rules" }, { type: "tab", tab: "rules" }],
    [{ version: 1, type: "hoverCandidate", candidateId: null }, { type: "hoverCandidate", candidateId: null }],
    [{ version: 1, type: "compareCandidate", candidateId: long(256) }, { type: "compareCandidate", candidateId: long(256) }],
    [{ version: 1, type: "selectCandidate", candidateId: "c1" }, { type: "selectCandidate", candidateId: "c1" }],
    [{ version: 1, type: "navigateCheckpoint", checkpointId: long(128) }, { type: "navigateCheckpoint", checkpointId: long(128) }],
    [{ version: 1, type: "removeConstraint", constraintId: "k" }, { type: "removeConstraint", constraintId: "k" }],
    [{ version: 1, type: "teachingEnabled", enabled: false }, { type: "teachingEnabled", enabled: false }],
    [{ version: 1, type: "structureMode", mode: "hybrid" }, { type: "structureMode", mode: "hybrid" }],
    [{ version: 1, type: "teachingExercise", exercise: "target" }, { type: "teachingExercise", exercise: "target" }],
    [{ version: 1, type: "teachingHintLevel", hintLevel: "off" }, { type: "teachingHintLevel", hintLevel: "off" }],
    [{ version: 1, type: "teachingDraft", field: "relativeDegreeAnswer", value: -16 }, { type: "teachingDraft", field: "relativeDegreeAnswer", value: -16 }],
    [{ version: 1, type: "teachingDraft", field: "targetPriceAnswer", value: null }, { type: "teachingDraft", field: "targetPriceAnswer", value: null }],
    [{ version: 1, type: "teachingDraft", field: "targetPriceAnswer", value: 1.5 }, { type: "teachingDraft", field: "targetPriceAnswer", value: 1.5 }],
    [{ version: 1, type: "displayLayer", layer: "showTimeWindows", enabled: true }, { type: "displayLayer", layer: "showTimeWindows", enabled: true }],
  ])("takes %j", (message, parsed) => {
    expect(parseWaveWindowControl(message)).toEqual(parsed);
  });

  it.each([
    ["an extra key", { version: 1, type: "recall", extra: 1 }],
    ["a missing key", { version: 1, type: "tab" }],
    ["version 2", { version: 2, type: "ready" }],
    ["version as text", { version: "1", type: "ready" }],
    ["an unknown type", { version: 1, type: "deleteProject" }],
    ["an inherited type name", { version: 1, type: "toString" }],
    ["a degree of 17", { version: 1, type: "teachingDraft", field: "relativeDegreeAnswer", value: 17 }],
    ["a fractional degree", { version: 1, type: "teachingDraft", field: "relativeDegreeAnswer", value: 2.5 }],
    ["an infinite price", { version: 1, type: "teachingDraft", field: "targetPriceAnswer", value: Number.POSITIVE_INFINITY }],
    ["an unknown draft field", { version: 1, type: "teachingDraft", field: "constraints", value: 1 }],
    ["a null selection", { version: 1, type: "selectCandidate", candidateId: null }],
    ["an empty id", { version: 1, type: "pinCandidate", candidateId: "" }],
    ["an id of 257 characters", { version: 1, type: "removeConstraint", constraintId: long(257) }],
    ["a checkpoint id of 129 characters", { version: 1, type: "navigateCheckpoint", checkpointId: long(129) }],
    ["an unknown tab", { version: 1, type: "tab", tab: "settings" }],
    ["a text flag", { version: 1, type: "teachingEnabled", enabled: "true" }],
    ["a layer the window does not switch", { version: 1, type: "displayLayer", layer: "showHigherContext", enabled: true }],
    ["a layer switch without its state", { version: 1, type: "displayLayer", layer: "showChannels" }],
    ["a list", [1]],
    ["null", null],
  ])("ignores %s", (_name, message) => {
    expect(parseWaveWindowControl(message)).toBeNull();
  });

  it("keeps known capabilities once each, in their own order", () => {
    expect(filterCapabilities(["recall", "tab", "bogus", "tab"])).toEqual(["tab", "recall"]);
    // The eighteen of the protocol and the projection layers' switch.
    expect(filterCapabilities(WAVE_CAPABILITIES)).toHaveLength(19);
    expect(filterCapabilities("tab")).toEqual([]);
  });
});

/** A hand-driven clock and timer queue. */
function fakeTime() {
  let now = 1000;
  const timers = new Map<number, { at: number; fn: () => void }>();
  let next = 1;
  return {
    now: () => now,
    setTimer: (fn: () => void, ms: number) => (timers.set(next, { at: now + ms, fn }), next++),
    clearTimer: (h: unknown) => void timers.delete(h as number),
    advance(ms: number) {
      now += ms;
      for (const [h, t] of [...timers.entries()].sort((a, b) => a[1].at - b[1].at)) {
        if (t.at <= now && timers.delete(h)) t.fn();
      }
    },
    pending: () => timers.size,
  };
}

function publisherHarness(options: { alwaysFull?: boolean; noDeltas?: boolean } = {}) {
  const time = fakeTime();
  const sent: WaveWindowSnapshot[] = [];
  let analysis = { context: { generation: 1, resultFingerprint: "fp1" }, frames: ["big"] };
  let open = true;
  const publisher = new WaveWindowPublisher({
    ...time,
    isOpen: () => open,
    build: (kind: PublishKind, emittedAtMs: number) =>
      kind === "projectClosed"
        ? projectClosedSnapshot(emittedAtMs, [...WAVE_CAPABILITIES], "candidates")
        : { ...projectClosedSnapshot(emittedAtMs, [...WAVE_CAPABILITIES], "candidates"), display: { status: "ready", analysis } },
    send: (s) => void sent.push(s),
    ...options,
  });
  return { time, sent, publisher, setAnalysis: (a: typeof analysis) => (analysis = a), setOpen: (o: boolean) => (open = o) };
}

describe("wave window publisher", () => {
  it("coalesces 30 visual requests within 100 ms into two publications", () => {
    const { time, sent, publisher } = publisherHarness();
    for (let i = 0; i < 30; i++) {
      publisher.request("visual");
      time.advance(3);
    }
    expect(sent).toHaveLength(1);
    time.advance(100);
    expect(sent).toHaveLength(2);
    expect(time.pending()).toBe(0);
  });

  it("sends an error at once and cancels the pending visual one", () => {
    const { time, sent, publisher } = publisherHarness();
    publisher.request("visual");
    publisher.request("visual");
    expect(time.pending()).toBe(1);
    publisher.request("error");
    expect(sent).toHaveLength(2);
    expect(time.pending()).toBe(0);
  });

  it("publishes nothing while the window is closed or after dispose", () => {
    const { time, sent, publisher, setOpen } = publisherHarness();
    setOpen(false);
    publisher.request("ready");
    expect(sent).toHaveLength(0);
    setOpen(true);
    time.advance(200);
    publisher.request("visual");
    publisher.request("visual");
    publisher.dispose();
    time.advance(500);
    publisher.request("tab");
    expect(sent).toHaveLength(1);
  });

  it("sends an unchanged analysis only as a reference, and in full after a change or a ready", () => {
    // Deltas off: the changed analysis travels whole (deltas are pinned below).
    const { time, sent, publisher, setAnalysis } = publisherHarness({ noDeltas: true });
    publisher.request("visual");
    time.advance(200);
    publisher.request("visual");
    setAnalysis({ context: { generation: 2, resultFingerprint: "fp2" }, frames: ["new"] });
    time.advance(200);
    publisher.request("visual");
    publisher.request("ready");
    expect(sent.map((s) => [s.version, s.display.analysis])).toEqual([
      [1, { context: { generation: 1, resultFingerprint: "fp1" }, frames: ["big"] }],
      [2, { ref: true, generation: 1, resultFingerprint: "fp1" }],
      [1, { context: { generation: 2, resultFingerprint: "fp2" }, frames: ["new"] }],
      [1, { context: { generation: 2, resultFingerprint: "fp2" }, frames: ["new"] }],
    ]);
  });

  it("copies in full every time when asked to, and never shares objects with the desk", () => {
    const { time, sent, publisher } = publisherHarness({ alwaysFull: true });
    publisher.request("visual");
    time.advance(200);
    publisher.request("visual");
    expect(sent.map((s) => s.version)).toEqual([1, 1]);
    expect(sent[0].display.analysis).not.toBe(sent[1].display.analysis);
  });
});

describe("the window's snapshots", () => {
  const full = (at: number, generation = 1) => ({ ...projectClosedSnapshot(at, [], "rules"), display: { status: "ready", analysis: { context: { generation, resultFingerprint: `fp${generation}` } } } });
  const ref = (at: number, generation = 1) => ({ ...full(at), version: 2, display: { status: "loading", analysis: { ref: true, generation, resultFingerprint: `fp${generation}` } } });

  it("ignores a snapshot older than the held one, a wrong version and a missing time", () => {
    const held = acceptSnapshot(null, full(500));
    expect(held).not.toBeNull();
    expect(acceptSnapshot(held, full(499))).toBeNull();
    expect(acceptSnapshot(held, { ...full(600), version: 4 })).toBeNull();
    expect(acceptSnapshot(held, { ...full(600), emittedAtMs: Number.NaN })).toBeNull();
    expect(acceptSnapshot(held, full(500))?.emittedAtMs).toBe(500);
  });

  it("resolves a reference against the held analysis and ignores one it cannot resolve", () => {
    const held = acceptSnapshot(null, full(500));
    const next = acceptSnapshot(held, ref(600));
    expect(next?.display).toEqual({ status: "loading", analysis: held?.display.analysis });
    expect(acceptSnapshot(held, ref(600, 2))).toBeNull();
    expect(acceptSnapshot(null, ref(600))).toBeNull();
  });

  it("round-trips the publisher's output through the window", () => {
    const { time, sent, publisher } = publisherHarness();
    let held: WaveWindowSnapshot | null = null;
    for (let i = 0; i < 3; i++) {
      publisher.request("visual");
      time.advance(150);
      held = acceptSnapshot(held, sent[sent.length - 1]) ?? held;
    }
    expect(sent.map((s) => s.version)).toEqual([1, 2, 2]);
    expect(held?.display.analysis).toEqual({ context: { generation: 1, resultFingerprint: "fp1" }, frames: ["big"] });
  });
});

describe("changed analyses as deltas", () => {
  /** An analysis at `generation` whose candidates are `ids`, each candidate the same object for the same id across calls. */
  const made = new Map<string, unknown>();
  const candidateOf = (id: string) => {
    if (!made.has(id)) made.set(id, { id, evidence: Array.from({ length: 20 }, (_, k) => ({ registryId: `R-${k}`, detail: `${id} `.repeat(8) })) });
    return made.get(id);
  };
  const analysisAt = (generation: number, ids: string[]) => ({ context: { generation, resultFingerprint: `fp${generation}` }, primary: { candidates: ids.map(candidateOf), note: `g${generation}` } });
  const snapshotOf = (at: number, analysis: unknown, version = 1) => ({ ...projectClosedSnapshot(at, [], "candidates"), version, display: { status: "ready", analysis } });

  it("sends a changed analysis as a delta that the window rebuilds into the desk's analysis, key order included", () => {
    const { time, sent, publisher, setAnalysis } = publisherHarness();
    const steps = [analysisAt(1, ["a", "b", "c"]), analysisAt(1, ["a", "b", "c"]), analysisAt(2, ["c", "a", "d"]), analysisAt(3, ["d", "c"]), analysisAt(3, ["d", "c"])];
    let held: WaveWindowSnapshot | null = null;
    for (const a of steps) {
      setAnalysis(a as never);
      publisher.request("visual");
      held = acceptSnapshot(held, JSON.parse(JSON.stringify(sent.at(-1))));
      expect(JSON.stringify(held?.display.analysis)).toBe(JSON.stringify(a));
      time.advance(150);
    }
    expect(sent.map((s) => s.version)).toEqual([1, 2, 3, 3, 2]);
    expect(sent[2].display.analysis).toMatchObject({ delta: true, base: { generation: 1, resultFingerprint: "fp1" } });
    // The candidates the window holds travel as keeps, even where they moved; only the new one as text.
    const carriedText = JSON.stringify(sent[2].display.analysis);
    expect(carriedText).toContain("d d d");
    expect(carriedText).not.toContain("a a a");
    expect(carriedText).not.toContain("c c c");
    // A window that starts again, or a failed send, gets the analysis whole.
    publisher.request("ready");
    publisher.resetWindow();
    setAnalysis(analysisAt(4, ["a"]) as never);
    time.advance(150);
    publisher.request("visual");
    expect(sent.slice(-2).map((s) => s.version)).toEqual([1, 1]);
  });

  it("keeps the delta's base across a snapshot without an analysis (the next one loading)", () => {
    const { time, sent, publisher, setAnalysis } = publisherHarness();
    let held: WaveWindowSnapshot | null = null;
    let kept: unknown = null;
    for (const a of [analysisAt(1, ["a", "b"]), null, analysisAt(2, ["b", "c"])]) {
      setAnalysis(a as never);
      publisher.request("visual");
      const got = receiveSnapshot(held, JSON.parse(JSON.stringify(sent.at(-1))), kept);
      if (!("snapshot" in got)) throw new Error(`ignored: ${got.ignored}`);
      held = got.snapshot;
      kept = held.display.analysis ?? kept;
      expect(JSON.stringify(held.display.analysis)).toBe(JSON.stringify(a));
      time.advance(150);
    }
    expect(sent.map((s) => s.version)).toEqual([1, 1, 3]);
  });

  const held = acceptSnapshot(null, snapshotOf(500, analysisAt(1, ["a", "b"])))!;
  const deltaOf = (after: unknown, base = { generation: 1, resultFingerprint: "fp1" }, from = held.display.analysis) => {
    const { sent, publisher, setAnalysis } = publisherHarness();
    setAnalysis(from as never);
    publisher.request("ready");
    setAnalysis(after as never);
    publisher.request("tab");
    const d = JSON.parse(JSON.stringify(sent[1].display.analysis)) as { base: unknown };
    return { ...d, base };
  };
  const good = deltaOf(analysisAt(2, ["b", "c"]));
  const withPieces = (pieces: unknown) => ({ ...good, pieces });

  it.each([
    ["a delta against the held analysis", snapshotOf(600, good, 3), "snapshot"],
    ["a delta older than the held snapshot", snapshotOf(400, good, 3), "older"],
    ["a delta against another analysis", snapshotOf(600, { ...good, base: { generation: 7, resultFingerprint: "fp7" } }, 3), "unresolved"],
    ["a delta against the held generation with another fingerprint", snapshotOf(600, { ...good, base: { generation: 1, resultFingerprint: "fp9" } }, 3), "unresolved"],
    ["a reference to another analysis", snapshotOf(600, { ref: true, generation: 7, resultFingerprint: "fp7" }, 2), "unresolved"],
    ["a delta that keeps what the held analysis lacks", snapshotOf(600, withPieces([["root", "{}"], ["keep", [], ["nothing"]]]), 3), "unresolved"],
    ["a delta that makes no analysis", snapshotOf(600, withPieces([["root", '{"context":{}}']]), 3), "unresolved"],
    ["a delta in a version 2 snapshot", snapshotOf(600, good, 2), "malformed"],
    ["a delta without its base", snapshotOf(600, { ...good, base: undefined }, 3), "malformed"],
    ["a delta whose steps are no list", snapshotOf(600, withPieces("root"), 3), "malformed"],
    ["a delta whose first step is no root", snapshotOf(600, withPieces([["keep", [], ["context"]]]), 3), "malformed"],
    ["a reference without its fingerprint", snapshotOf(600, { ref: true, generation: 1 }, 2), "malformed"],
  ])("takes %s as %s", (_name, incoming, outcome) => {
    const got = receiveSnapshot(held, incoming);
    expect("snapshot" in got ? "snapshot" : got.ignored).toBe(outcome);
    if ("snapshot" in got) expect(JSON.stringify(got.snapshot.display.analysis)).toBe(JSON.stringify(analysisAt(2, ["b", "c"])));
  });

  it("asks for nothing without a held snapshot but cannot resolve a delta either", () => {
    expect(receiveSnapshot(null, snapshotOf(600, good, 3))).toEqual({ ignored: "unresolved" });
  });

  it("keeps a key named __proto__ of a delta as data", () => {
    const after = { ...analysisAt(2, ["a"]), ...JSON.parse('{"__proto__":{"polluted":true}}') };
    const got = acceptSnapshot(held, snapshotOf(600, deltaOf(after), 3));
    const a = got?.display.analysis as Record<string, unknown>;
    expect(Object.prototype.hasOwnProperty.call(a, "__proto__")).toBe(true);
    expect(Object.getPrototypeOf(a)).toBe(Object.prototype);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(JSON.stringify(a)).toBe(JSON.stringify(after));
  });
});
