import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import {
  applyWaveEdit,
  editWaveSettings,
  normalizeWaveSettings,
  openWaveSettings,
  recoverFromWaveSaveFailure,
  waveJsonBytes,
  waveValueToSave,
  type WaveProjectSettings,
  type WaveSettingsEdit,
} from "./waveSettings";
import { realisticCheckpoint } from "./waveRecords.testkit";

const capFixture = JSON.parse(readFileSync(resolve(__dirname, "../../../../testdata/wave-settings-size-cap.json"), "utf8")) as {
  atCap: WaveProjectSettings;
  overCap: WaveProjectSettings;
};

const point = (id: string, timeMs = 1000, label: string | null = null, strength = "hard") => ({ id, strength, target: { kind: "point", label, timeMs, price: 1.5 } });
const edit = (s: WaveProjectSettings, e: WaveSettingsEdit) => {
  const r = applyWaveEdit(s, e);
  if (!r.ok) throw new Error(r.error);
  return r.settings;
};

describe("what the autosave writes as wave", () => {
  it("writes nothing for a project without wave until the first edit", () => {
    const state = openWaveSettings(undefined);
    expect(state.effective.displayEnabled).toBe(false);
    expect(state.effective.ruleset).toBe("classic-v1");
    expect(waveValueToSave(state)).toEqual({ present: false });
    const r = editWaveSettings(state, { type: "setDisplayEnabled", enabled: true });
    expect(r.ok && waveValueToSave(r.state)).toEqual({ present: true, value: expect.objectContaining({ settingsVersion: 3, displayEnabled: true }) });
  });

  it("writes an unknown version with extra keys back byte-identical while unedited", () => {
    const stored = { settingsVersion: 9, future: { nested: [1, "x", null] }, displayEnabled: true, ruleset: "classic-v9" };
    const text = JSON.stringify(stored);
    const state = openWaveSettings(JSON.parse(text));
    const saved = waveValueToSave(state);
    expect(saved.present && JSON.stringify(saved.value)).toBe(text);
    // It is still read leniently for the desk.
    expect(state.effective.displayEnabled).toBe(true);
    expect(state.effective.ruleset).toBe("classic-v1");
  });

  it("never writes an unset override member as null", () => {
    const s = normalizeWaveSettings({ timeframeOverrides: { "1h": { higherGranularity: "1d" } } });
    expect(JSON.stringify(s.timeframeOverrides)).toBe('{"1h":{"higherGranularity":"1d"}}');
  });

  it("switches a rejected raw value to its normalised record once", () => {
    const state = openWaveSettings({ settingsVersion: 3, huge: "x".repeat(70_000) });
    const next = recoverFromWaveSaveFailure(state, "Wave project settings exceed 64 KiB");
    expect(next && waveValueToSave(next)).toEqual({ present: true, value: state.effective });
    expect(next && recoverFromWaveSaveFailure(next, "Wave project settings exceed 64 KiB")).toBeNull();
    expect(recoverFromWaveSaveFailure(state, "disk full")).toBeNull();
  });
});

describe("reading the stored record", () => {
  it.each([
    ["focused structure mode becomes hybrid", { display: { structureMode: "focused" } }, (s: WaveProjectSettings) => expect(s.display.structureMode).toBe("hybrid")],
    ["global stays global", { display: { structureMode: "global", showChannels: "yes" } }, (s: WaveProjectSettings) => expect(s.display).toMatchObject({ structureMode: "global", showChannels: false })],
    ["a 1h higher override not above the primary is dropped", { timeframeOverrides: { "1h": { higherGranularity: "15m" } } }, (s: WaveProjectSettings) => expect(s.timeframeOverrides["1h"]).toEqual({})],
    [
      "a profile of another rule set is dropped, a valid one kept",
      { ruleset: "classic-v2", timeframeOverrides: { "4h": { higherProfile: "classic-v1-standard-v1", lowerProfile: "classic-v2-standard-v1" } } },
      (s: WaveProjectSettings) => expect(s.timeframeOverrides["4h"]).toEqual({ lowerProfile: "classic-v2-standard-v1" }),
    ],
    [
      "an invalid pair keeps the granularity when only the profile is wrong",
      { timeframeOverrides: { "1h": { higherGranularity: "1d", higherProfile: "classic-v1-fast-v1" } } },
      (s: WaveProjectSettings) => expect(s.timeframeOverrides["1h"]).toEqual({ higherGranularity: "1d" }),
    ],
    [
      "a classic-v2 runningFlat pattern constraint is dropped",
      { ruleset: "classic-v2", constraints: { items: [{ id: "p", strength: "hard", target: { kind: "pattern", patternType: "runningFlat" } }, { id: "d", strength: "hard", target: { kind: "pattern", patternType: "diagonal" } }] } },
      (s: WaveProjectSettings) => expect(s.constraints.items.map((i) => i.id)).toEqual(["d"]),
    ],
    [
      "items: soft pattern dropped, first of equal ids kept, ordered by id bytes",
      {
        constraints: {
          items: [point("b", 1), point("a", 2), point("b", 3), point("é"), point("ab"), { id: "s", strength: "soft", target: { kind: "direction", direction: "up" } }],
        },
      },
      (s: WaveProjectSettings) => {
        expect(s.constraints.items.map((i) => i.id)).toEqual(["a", "ab", "b"]);
        expect(s.constraints.items[2].target).toMatchObject({ timeMs: 1 });
      },
    ],
    [
      "a pin whose labels repeat or do not belong to the pattern leaves no pin",
      { constraints: { pinnedCandidate: { id: "p", ruleSet: "classic-v1", patternType: "zigzag", direction: "up", lineageId: "L", anchors: [point("1", 1, "a"), point("2", 2, "a")] } } },
      (s: WaveProjectSettings) => expect(s.constraints.pinnedCandidate).toBeNull(),
    ],
  ])("%s", (_, stored, check) => check(normalizeWaveSettings(stored)));
});

describe("settings edits", () => {
  it("limits constraints to 32 items, while the same id replaces", () => {
    let s = normalizeWaveSettings(undefined);
    for (let i = 0; i < 32; i++) s = edit(s, { type: "upsertConstraint", item: point(`c${String(i).padStart(2, "0")}`, i) });
    expect(applyWaveEdit(s, { type: "upsertConstraint", item: point("c99") })).toEqual({ ok: false, error: "Wave constraints are limited to 32 items" });
    const replaced = edit(s, { type: "upsertConstraint", item: point("c05", 777, null, "soft") });
    expect(replaced.constraints.items).toHaveLength(32);
    expect(replaced.constraints.items[5]).toMatchObject({ strength: "soft", target: { timeMs: 777 } });
    expect(replaced.constraints.revision).toBe(s.constraints.revision + 1);
  });

  it("switching classic-v3 to classic-v1 drops patterns, pin, attempts and checkpoints", () => {
    const stored = {
      ruleset: "classic-v3",
      timeframeOverrides: { "1h": { higherProfile: "classic-v3-standard-v1" } },
      constraints: {
        revision: 4,
        items: [point("pt"), { id: "dir", strength: "hard", target: { kind: "direction", direction: "down" } }, { id: "pat", strength: "hard", target: { kind: "pattern", patternType: "zigzag" } }],
        pinnedCandidate: { id: "pin", ruleSet: "classic-v3", patternType: "zigzag", direction: "up", lineageId: "L", anchors: [point("a1", 1, "origin")] },
      },
      teaching: { revision: 2, attempts: [{ id: "t", exercise: "free", hintLevel: "rules", startedAtMs: 1, completedAtMs: 2, cursorIndex: 3, granularity: "1h", result: "valid" }] },
      checkpoints: { revision: 1, items: [{ id: "k", trigger: "bookmark", timeMs: 1, cursorIndex: 1, granularity: "1h", resultFingerprint: "f", candidateId: "c", lineageId: "l", alignment: "aligned", coverage: "full" }] },
    };
    const before = normalizeWaveSettings(stored);
    expect(before.constraints.pinnedCandidate).not.toBeNull();
    expect(before.teaching.attempts).toHaveLength(1);
    const after = edit(before, { type: "setRuleset", ruleset: "classic-v1" });
    expect(after.constraints.items.map((i) => i.id)).toEqual(["dir", "pt"]);
    expect(after.constraints.pinnedCandidate).toBeNull();
    expect(after.teaching.attempts).toEqual([]);
    expect(after.checkpoints.items).toEqual([]);
    expect([after.constraints.revision, after.teaching.revision, after.checkpoints.revision]).toEqual([5, 3, 2]);
    expect(after.timeframeOverrides["1h"]).toEqual({ higherProfile: "classic-v1-standard-v1" });
  });

  it("measures the 64 KiB cap on the record's JSON bytes (shared fixture)", () => {
    expect(waveJsonBytes(capFixture.atCap)).toBe(65_536);
    expect(waveJsonBytes(capFixture.overCap)).toBe(65_537);
    // A trivial edit of the record at the cap goes through; the one over it fails.
    const at = normalizeWaveSettings(capFixture.atCap);
    expect(JSON.stringify(at)).toBe(JSON.stringify(capFixture.atCap));
    expect(applyWaveEdit(at, { type: "setStructureMode", mode: "hybrid" }).ok).toBe(true);
    expect(applyWaveEdit(normalizeWaveSettings(capFixture.overCap), { type: "setStructureMode", mode: "hybrid" })).toEqual({
      ok: false,
      error: "Wave project settings exceed 64 KiB",
    });
  });

  it("runs the size check on an undo's constraint set and keeps the set on failure", () => {
    const near = normalizeWaveSettings(capFixture.atCap);
    const bigger = { ...near.constraints, items: [point("grow")] as WaveProjectSettings["constraints"]["items"] };
    expect(applyWaveEdit(near, { type: "replaceConstraints", constraints: bigger })).toEqual({ ok: false, error: "Wave project settings exceed 64 KiB" });
  });

  it.each([
    [{ type: "upsertConstraint", item: { id: "x", strength: "soft", target: { kind: "pattern", patternType: "zigzag" } } }, "Wave constraint is invalid"],
    [{ type: "setPinnedCandidate", pin: { id: "p" } }, "Wave pinned candidate is invalid"],
    [{ type: "appendTeachingAttempt", attempt: {} }, "Wave teaching attempt is invalid"],
    [{ type: "appendCheckpoint", checkpoint: {} }, "Wave checkpoint is invalid"],
    [{ type: "explode" }, "Unsupported Wave project edit: explode"],
  ])("fails %o with its message", (e, message) => {
    expect(applyWaveEdit(normalizeWaveSettings(undefined), e as WaveSettingsEdit)).toEqual({ ok: false, error: message });
  });

  it("keeps one promotion checkpoint per count and cursor however often pins and locks promote it again", () => {
    const promoted = (seq: number, cursor: number, lineage: string) => ({
      ...realisticCheckpoint(0),
      id: `wave:candidatePromotion:7:candidate-promotion:${seq}:${cursor}:1700000000000`,
      trigger: "candidatePromotion",
      sourceId: `candidate-promotion:${seq}`,
      cursorIndex: cursor,
      resultFingerprint: `${seq}`.padStart(64, "f"),
      candidateId: `candidate-${lineage}`,
      lineageId: `lineage-${lineage}`,
    });
    let s = normalizeWaveSettings(undefined);
    // Pinned, unpinned and locked at one cursor: the counts a and b take turns, each run a new fingerprint.
    for (const [seq, lineage] of [[1, "a"], [2, "b"], [3, "a"], [4, "b"], [5, "a"], [6, "b"], [7, "a"], [8, "b"], [9, "a"]] as const)
      s = edit(s, { type: "appendCheckpoint", checkpoint: promoted(seq, 500, lineage) });
    expect(s.checkpoints.items.map((c) => c.lineageId)).toEqual(["lineage-a", "lineage-b"]);
    // The same count promoted at a later cursor is a new moment.
    s = edit(s, { type: "appendCheckpoint", checkpoint: promoted(10, 600, "a") });
    expect(s.checkpoints.items).toHaveLength(3);
    // Other triggers at the same cursor are kept as before.
    s = edit(s, { type: "appendCheckpoint", checkpoint: { ...promoted(11, 500, "a"), id: "wave:bookmark:7:bookmark:1:500:1700000000000", trigger: "bookmark", sourceId: "bookmark:1" } });
    expect(s.checkpoints.items).toHaveLength(4);
  });

  it("raises the teaching revision only when the value changes", () => {
    const s = normalizeWaveSettings(undefined);
    expect(edit(s, { type: "setTeachingHintLevel", hintLevel: "rules" }).teaching.revision).toBe(0);
    expect(edit(s, { type: "setTeachingEnabled", enabled: true }).teaching.revision).toBe(1);
  });
});
