import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { BarRanges, buildWaveOverlay, channelPriceAt, hypothesisRoots, overlayMode, ROLE_ORDER, spanContained, type WaveOverlayModel } from "./model";
import { at, benchmarkInputs, candidate, display, flatBars, globalStructure, inputs, pivot, SETTINGS, tangledInputs } from "./fixtures.testkit";
import type { GlobalNodeInput, OverlayCandidate, OverlayGlobalStructure, ProjectionInput, WaveConstraint } from "./inputs";

const pivots = [pivot("p0", 0, 100), pivot("p1", 10, 110), pivot("p2", 20, 104), pivot("p3", 30, 120), pivot("p4", 40, 114), pivot("p5", 50, 126), pivot("q3", 32, 98), pivot("q4", 44, 103)];
const ids = (list: { id: string }[]) => list.map((x) => x.id);

const projection = (extra: Partial<ProjectionInput> = {}): ProjectionInput => ({
  status: "active",
  targetZones: [{ zoneId: "Z1", lowerPrice: 130, upperPrice: 134, status: "applied" }],
  timeWindows: [{ windowId: "T1", firstBarIndex: 60, lastBarIndex: 70 }],
  hardInvalidationLevels: [
    { invalidationId: "L-far", boundaryPrice: 90, invalidRelation: "below", messageKey: "wave.far" },
    { invalidationId: "L-near", boundaryPrice: 114, invalidRelation: "atOrBelow", messageKey: "wave.near" },
  ],
  channel: {
    channelId: "CH", tickSize: 0.25, minimumHalfWidth: 0.25, domain: { firstBarIndex: 1, apexBarIndex: 80.5 },
    referenceLine: { anchorBarIndex: 0, anchorPrice: 100, deltaBars: 10, deltaMicroticks: 1_000_000 },
    targetLine: { anchorBarIndex: 10, anchorPrice: 105, deltaBars: 20, deltaMicroticks: -2_000_000 },
  },
  ...extra,
});

const impulse = (extra: Partial<OverlayCandidate> = {}) => candidate("c1", ["p0", "p1", "p2", "p3", "p4", "p5"], { projection: projection(), ...extra });

describe("wave overlay model", () => {
  const global = globalStructure(3);

  it("keeps only the global part when there is no usable focus", () => {
    const cases = [
      { name: "mode global with a selection", mode: "global" as const, sel: "c1" },
      { name: "selection no longer in the analysis", mode: "hybrid" as const, sel: "gone" },
    ];
    for (const c of cases) {
      const m = buildWaveOverlay(inputs({ display: display([impulse()], pivots, { selectedCandidateId: c.sel }), globalStructure: global, mode: c.mode }));
      expect(m.focusedCandidateId, c.name).toBeNull();
      expect(m.globalHypothesisId, c.name).toBe("h1");
      expect(new Set(m.segments.map((s) => s.role)), c.name).toEqual(new Set(["globalPrimary"]));
      expect(m.hitRegions.every((h) => h.context === "global"), c.name).toBe(true);
      expect(m.targetZones.length + m.channels.length + m.invalidationLines.length, c.name).toBe(0);
    }
  });

  it("draws the shared part of two compared candidates once and branches at the third pivot", () => {
    const other = candidate("c2", ["p0", "p1", "p2", "q3", "q4"]);
    const m = buildWaveOverlay(inputs({ display: display([impulse({ projection: null }), other], pivots, { comparisonCandidateId: "c2" }), mode: "compare" }));
    expect(m.comparisonCandidateId).toBe("c2");
    const primary = m.segments.filter((s) => s.role === "primary").map((s) => `${s.from.pivotId}-${s.to.pivotId}`);
    const comparison = m.segments.filter((s) => s.role === "comparison").map((s) => `${s.from.pivotId}-${s.to.pivotId}`);
    expect(primary).toEqual(["p0-p1", "p1-p2", "p2-p3", "p3-p4", "p4-p5"]);
    expect(comparison).toEqual(["p2-q3", "q3-q4"]);
    // the compared candidate gets nodes only where it differs
    expect(ids(m.nodes.filter((n) => n.candidateId === "c2"))).toEqual(["node:c2:q3", "node:c2:q4"]);
  });

  it("gives a classic-v5 variant parent no target zone, invalidation line or channel", () => {
    const d = display([impulse()], pivots);
    d.analysis!.ruleset = { ruleSet: "classic-v5" };
    d.analysis!.primary!.v5Candidates = [{ valid: true, direction: "up", parentPivotIds: ["p0", "p1", "p2", "p3", "p4", "p5"] }];
    const parent = buildWaveOverlay(inputs({ display: d }));
    expect([parent.targetZones, parent.invalidationLines, parent.channels].map((l) => l.length)).toEqual([0, 0, 0]);
    d.analysis!.primary!.v5Candidates = [{ valid: true, direction: "down", parentPivotIds: ["p0", "p1", "p2", "p3", "p4", "p5"] }];
    const notParent = buildWaveOverlay(inputs({ display: d }));
    expect([notParent.targetZones, notParent.invalidationLines, notParent.channels].map((l) => l.length)).toEqual([1, 1, 1]);
  });

  it("places the target zone by the time window setting and picks the nearest invalidation level", () => {
    const d = display([impulse()], pivots);
    const withWindows = buildWaveOverlay(inputs({ display: d }));
    expect(withWindows.targetZones[0]).toMatchObject({ id: "target:c1:Z1", fromTimeMs: at(60), toTimeMs: at(70) });
    const without = buildWaveOverlay(inputs({ display: d, settings: { ...SETTINGS, showTimeWindows: false } }));
    expect(without.targetZones[0]).toMatchObject({ fromTimeMs: at(50), toTimeMs: null, lowerPrice: 130, upperPrice: 134 });
    expect(ids(without.invalidationLines)).toEqual(["invalidation:c1:L-near"]);
    expect(without.hitRegions.find((h) => h.id === "hit:target:c1:Z1")?.geometry).toEqual({ kind: "priceBand", fromTimeMs: at(50), toTimeMs: null, lowerPrice: 130, upperPrice: 134 });
  });

  it("drops a slow skeleton segment when a bar inside it leaves its price range", () => {
    const bars = flatBars(200);
    const g = globalStructure(0, {
      segments: [
        { id: "s-ok", scale: "slow", startTimeMs: at(0), endTimeMs: at(20), startPrice: 100, endPrice: 120, direction: "up" },
        { id: "s-pierced", scale: "slow", startTimeMs: at(30), endTimeMs: at(50), startPrice: 100, endPrice: 120, direction: "up" },
        { id: "s-fast", scale: "fast", startTimeMs: at(0), endTimeMs: at(20), startPrice: 100, endPrice: 120, direction: "up" },
        { id: "s-wrong-way", scale: "slow", startTimeMs: at(0), endTimeMs: at(20), startPrice: 100, endPrice: 120, direction: "down" },
        { id: "s-beyond", scale: "slow", startTimeMs: at(500), endTimeMs: at(600), startPrice: 1, endPrice: 2, direction: "up" },
      ],
    });
    bars[40] = { ...bars[40], high: 121 };
    const m = buildWaveOverlay(inputs({ bars, globalStructure: g, mode: "global" }));
    expect(ids(m.segments)).toEqual(["skeleton:s-ok", "skeleton:s-beyond"]);
    expect(m.hitRegions).toEqual([]);
    // with the test switched off the pierced one comes back: the test is what removes it
    expect(ids(buildWaveOverlay(inputs({ bars, globalStructure: g, mode: "global" }), { skipContainment: true }).segments)).toContain("skeleton:s-pierced");
  });

  it("labels global nodes by state and marks the group's endpoint", () => {
    const g = globalStructure(3);
    g.nodes.find((n) => n.id === "w2")!.state = "developing";
    g.nodes.find((n) => n.id === "w2")!.displayLabel = "3";
    const m = buildWaveOverlay(inputs({ globalStructure: g, mode: "global" }));
    const label = (id: string) => m.labels.find((l) => l.id === `label:global-wave:${id}`);
    expect(label("w2")).toMatchObject({ text: "3?", priority: "current" });
    expect(label("w0")).toMatchObject({ text: "1", priority: "intermediate" });
    expect(m.segments.find((s) => s.id === "global-wave:w2")).toMatchObject({ role: "globalPrimary", state: "developing", rootRole: "active" });
    expect(m.hitRegions.find((h) => h.id === "hit:node:global-wave:w0")?.description).toBe("推动浪");
  });

  it("walks at most 256 nodes of the best recursive structure", () => {
    const many = Array.from({ length: 300 }, (_, i) => pivot(`r${i}`, i, i % 2 ? 101 : 100));
    const d = display([impulse({ projection: null })], [...pivots, ...many]);
    const children = Array.from({ length: 299 }, (_, i) => `n${i}`);
    d.analysis!.primary!.recursiveStructures = [
      { id: "shallow", candidateId: "c1", validatedDepth: 0, rootNodeId: "root", nodes: [{ id: "root", role: "root", children: ["x"] }, { id: "x", role: "one", startPivotId: "r0", endPivotId: "r1", degreeOffset: 1 }] },
      {
        id: "deep", candidateId: "c1", validatedDepth: 2, rootNodeId: "root",
        nodes: [{ id: "root", role: "root", children }, ...children.map((id, i) => ({ id, role: "three", startPivotId: `r${i}`, endPivotId: `r${i + 1}`, degreeOffset: 1 }))],
      },
    ];
    const m = buildWaveOverlay(inputs({ display: d }));
    const rec = m.segments.filter((s) => s.role === "recursive");
    expect(rec.length).toBe(255); // the root is one of the 256 visited
    expect(rec.every((s) => s.id.startsWith("recursive:deep:"))).toBe(true);
    expect(m.nodes.find((n) => n.id === "node:recursive:deep:n0")).toMatchObject({ label: "(3)", degreeDepth: 1, pathText: "(3)" });
  });

  it("gives equal revisions for equal inputs and a new one when a shaping input changes", () => {
    const k = (id: string): WaveConstraint => ({ id, strength: "soft", target: { kind: "pattern", patternType: "impulse" } });
    const make = () => inputs({ display: display([impulse()], pivots), globalStructure: globalStructure(2), constraints: [k("k2"), k("k1")] });
    const a = buildWaveOverlay(make());
    const b = buildWaveOverlay({ ...make(), constraints: [k("k1"), k("k2")] });
    expect(b.revision).toBe(a.revision);
    expect(buildWaveOverlay({ ...make(), settings: { ...SETTINGS, showChannels: false } }).revision).not.toBe(a.revision);
  });

  it("marks nodes with their point constraint and the last developing anchor as current", () => {
    const dev = pivots.map((p) => (p.id === "p5" ? { ...p, state: "developing" } : p));
    const m = buildWaveOverlay(inputs({
      display: display([impulse({ projection: null })], dev),
      constraints: [
        { id: "soft", strength: "soft", target: { kind: "point", timeMs: at(30), price: 120, label: null } },
        { id: "hard", strength: "hard", target: { kind: "point", timeMs: at(30), price: 120, label: "three" } },
        { id: "other-label", strength: "hard", target: { kind: "point", timeMs: at(10), price: 110, label: "two" } },
      ],
    }));
    expect(m.nodes.map((n) => [n.label, n.constraint])).toEqual([["0", "none"], ["1", "none"], ["2", "none"], ["3", "hard"], ["4", "none"], ["5", "none"]]);
    expect(m.labels.filter((l) => l.priority !== "intermediate").map((l) => [l.id, l.priority])).toEqual([["label:c1:p0", "origin"], ["label:c1:p5", "current"]]);
    expect(m.segments.find((s) => s.id === "primary:c1:p4:p5")?.state).toBe("developing");
    expect(m.hitRegions.find((h) => h.id === "hit:node:c1:p3")?.constraintId).toBe("hard");
  });
});

describe("overlay mode", () => {
  it("follows the structure mode, then the drag preview, then the comparison", () => {
    const table: [string, unknown, string | null, string][] = [
      ["global", {}, "c2", "global"],
      ["hybrid", {}, "c2", "manualPreview"],
      ["local", null, "c2", "compare"],
      ["local", null, null, "hybrid"],
    ];
    for (const [structure, preview, cmp, want] of table) expect(overlayMode(structure, preview, cmp)).toBe(want);
  });
});

describe("channel lines", () => {
  // The backend's projection test publishes this channel: the reference line rises one tick
  // (1,000,000 micro-ticks of 0.25) every 10 bars, the target falls two ticks every 20.
  const ch = projection().channel!;

  it("changes by the micro-tick delta converted to price", () => {
    const table: [number, number, number][] = [
      // [bar, reference, target]
      [0, 100, 105.25],
      [10, 100.25, 105],
      [30, 100.75, 104.5],
      [80, 102, 103.25],
    ];
    for (const [i, ref, tgt] of table) {
      expect(channelPriceAt(ch.referenceLine!, 0.25, i)).toBeCloseTo(ref, 12);
      expect(channelPriceAt(ch.targetLine!, 0.25, i)).toBeCloseTo(tgt, 12);
    }
  });

  it("runs from the domain's first bar to the apex and stays in the chart's price range", () => {
    const m = buildWaveOverlay(inputs({ display: display([impulse()], pivots) }));
    expect(m.channels).toHaveLength(1);
    const c = m.channels[0];
    expect(c).toMatchObject({ id: "channel:c1:CH", domainFromTimeMs: at(1), domainToTimeMs: at(80) });
    expect(c.reference.fromPrice).toBeCloseTo(100.025, 12);
    expect(c.reference.toPrice).toBeCloseTo(102, 12);
    for (const p of [c.reference.fromPrice, c.reference.toPrice, c.target.fromPrice, c.target.toPrice]) {
      expect(p).toBeGreaterThan(95);
      expect(p).toBeLessThan(130);
    }
  });
});

describe("bar ranges", () => {
  it("agree with a scan over random spans", () => {
    let seed = 7;
    const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    const bars = Array.from({ length: 257 }, (_, i) => { const mid = 100 + rnd() * 10; return { timeMs: at(i), high: mid + rnd(), low: mid - rnd() }; });
    const r = new BarRanges(bars);
    for (let k = 0; k < 600; k++) {
      const a = Math.floor(rnd() * 270) - 5, b = a + Math.floor(rnd() * (k % 2 ? 40 : 280));
      const inside = bars.filter((x) => x.timeMs >= at(a) && x.timeMs <= at(b));
      const e = r.extent(at(a), at(b));
      if (!inside.length) expect(e).toBeNull();
      else expect(e).toEqual({ low: Math.min(...inside.map((x) => x.low)), high: Math.max(...inside.map((x) => x.high)) });
    }
    expect(spanContained(new BarRanges([]), 0, 1, 1, 2, false)).toBe(true);
  });
});

describe("the global part built in one pass", () => {
  // The global items are deduplicated and ordered per node rather than list by list, and the
  // focused part is merged in by binary search. These digests are of the models that the
  // plain per-list deduplication, sort and merge produced for the same inputs: any change in
  // an item, a field or the order shows here.
  const digest = (skipContainment: boolean) => {
    const h = createHash("sha256");
    h.update(JSON.stringify(buildWaveOverlay(benchmarkInputs(), { skipContainment })));
    for (let seed = 1; seed <= 40; seed++) h.update(JSON.stringify(buildWaveOverlay(tangledInputs(seed), { skipContainment })));
    return h.digest("hex");
  };
  it.each([
    [false, "bb590589c748bb169edf62e1d8094f2bf461b84a7725cb78c407a2e27ec98473"],
    [true, "8af289b0f86ace6c285e251e19b91a29b3eba9ce64ce33add17c262870861e01"],
  ])("the benchmark's input and tangled structures give the same models (skip containment: %s)", (skip, expected) => {
    expect(digest(skip)).toBe(expected);
  });

  // Beyond the pinned seeds: the memoised root walk against a plain walk from every node, and
  // every list against the model's order, on many more tangled structures.
  const plainRoots = (g: OverlayGlobalStructure, hypothesisId: string) => {
    const nodes = g.nodes.filter((n) => n.hypothesisId === hypothesisId);
    const byId = new Map<string, GlobalNodeInput>(nodes.map((n) => [n.id, n]));
    const roots = new Set(g.hypotheses.find((h) => h.id === hypothesisId)?.rootNodeIds ?? []);
    const rootOf = new Map<string, string>();
    for (const n of nodes) {
      const seen = new Set<string>();
      let cur: GlobalNodeInput | undefined = n;
      while (cur && !roots.has(cur.id) && !seen.has(cur.id)) {
        seen.add(cur.id);
        cur = cur.parentId ? byId.get(cur.parentId) : undefined;
      }
      if (cur && roots.has(cur.id)) rootOf.set(n.id, cur.id);
    }
    return rootOf;
  };
  const SEEDS = Array.from({ length: 400 }, (_, i) => i + 1);

  it("finds each node's root as a plain walk up from it does", () => {
    for (const seed of SEEDS) {
      const g = tangledInputs(seed).globalStructure!;
      for (const h of ["h1", "h2", "h3", "hx"]) {
        expect([...hypothesisRoots(g, h).rootOf].sort(), `seed ${seed} ${h}`).toEqual([...plainRoots(g, h)].sort());
      }
    }
  });

  it("gives every list without repeated ids and in the model's order", () => {
    const role = (r: string) => ROLE_ORDER.indexOf(r as never);
    const kind = (k: string) => ["node", "segment", "targetZone", "invalidation", "channel"].indexOf(k);
    const id = (a: { id: string }, b: { id: string }) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
    const order: { [K in keyof WaveOverlayModel]?: (a: never, b: never) => number } = {
      segments: (a: WaveOverlayModel["segments"][number], b: WaveOverlayModel["segments"][number]) =>
        role(a.role) - role(b.role) || a.from.timeMs - b.from.timeMs || a.to.timeMs - b.to.timeMs || id(a, b),
      nodes: (a: WaveOverlayModel["nodes"][number], b: WaveOverlayModel["nodes"][number]) => a.timeMs - b.timeMs || id(a, b),
      labels: id, channels: id, targetZones: id, invalidationLines: id,
      hitRegions: (a: WaveOverlayModel["hitRegions"][number], b: WaveOverlayModel["hitRegions"][number]) => kind(a.kind) - kind(b.kind) || id(a, b),
    };
    for (const seed of SEEDS) {
      const m = buildWaveOverlay(tangledInputs(seed));
      for (const [key, cmp] of Object.entries(order)) {
        const list = m[key as keyof WaveOverlayModel] as { id: string }[];
        expect(new Set(list.map((x) => x.id)).size, `seed ${seed} ${key}`).toBe(list.length);
        for (let i = 1; i < list.length; i++) expect(cmp(list[i - 1] as never, list[i] as never), `seed ${seed} ${key} ${i}`).toBeLessThan(0);
      }
    }
  });
});
