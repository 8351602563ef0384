import { describe, expect, it, vi } from "vitest";
import { at, candidate, display, pivot } from "./overlay/fixtures";
import type { OverlayHitRegion } from "./overlay/model";
import { validationNotice, WaveChart, WAVE_CHART_TEXTS } from "./waveChart";
import { emptyWaveHistory } from "./waveDisplay";
import type { WaveViewState } from "./waveDesk";
import { normalizeWaveSettings, type WaveSettingsEdit } from "./waveSettings";
import type { DeskState } from "../deskStore";

const pivots = [pivot("p0", 0, 100), pivot("p1", 10, 110), pivot("p2", 20, 104)];

function setup(candidates = [candidate("c1", ["p0", "p1", "p2"], { patternType: "zigzag", anchors: [{ pivotId: "p0", label: "origin" }, { pivotId: "p1", label: "a" }, { pivotId: "p2", label: "b" }] })]) {
  const view: WaveViewState = { display: display(candidates, pivots), history: emptyWaveHistory(), global: null };
  const edits: WaveSettingsEdit[] = [];
  const notices: string[] = [];
  const wave = { getView: () => view, selectCandidate: vi.fn(), forceRefresh: vi.fn() };
  const host = {
    getState: () => ({ keptUi: { wave: { displayEnabled: true } }, playState: null, project: { id: 1 } }) as unknown as DeskState,
    editWave: (e: WaveSettingsEdit) => (edits.push(e), true),
    setNotice: (t: string | null) => void (t && notices.push(t)),
    pause: async () => {},
  };
  return { chart: new WaveChart(host, wave, vi.fn()), edits, notices, wave, view };
}

const node = (extra: Partial<OverlayHitRegion> = {}): OverlayHitRegion => ({
  id: "hit:node:c1:p1", kind: "node", context: "focused", candidateId: "c1", pivotId: "p1", label: "a", geometry: { kind: "point", timeMs: 0, price: 110 }, ...extra,
});

describe("wave chart actions", () => {
  it("locks a node's point, label, pattern and direction as the menu names them", () => {
    const { chart, edits } = setup();
    const actions = chart.lockActions(node());
    expect(actions.map((a) => a.label)).toEqual(["硬锁该浪点", "软偏好该浪点", "锁定当前浪点标签", "锁定候选模式", "锁定候选方向"]);
    actions.forEach((a) => a.run());
    const items = edits.map((e) => (e.type === "upsertConstraint" ? (e.item as { strength: string; target: Record<string, unknown> }) : null));
    expect(items.map((i) => [i?.strength, i?.target.kind, i?.target.kind === "point" ? i.target.label : i?.target.patternType ?? i?.target.direction])).toEqual([
      ["hard", "point", null], ["soft", "point", null], ["hard", "point", "a"], ["hard", "pattern", "zigzag"], ["hard", "direction", "up"],
    ]);
    // a hard lock and a soft preference of the same point share one id and replace each other
    expect((items[0] as unknown as { id: string }).id).toBe((items[1] as unknown as { id: string }).id);
    expect(chart.lockActions(node({ context: "global" }))).toEqual([]);
    expect(chart.lockActions(node({ kind: "segment" }))).toEqual([]);
  });

  it("says why a lock cannot be made instead of making it", () => {
    const table: [string, Partial<OverlayHitRegion>, number, string][] = [
      ["vanished pivot", { pivotId: "gone" }, 0, WAVE_CHART_TEXTS.pointGone],
      ["vanished candidate", { candidateId: "gone" }, 3, WAVE_CHART_TEXTS.candidateGone],
    ];
    for (const [name, over, action, notice] of table) {
      const { chart, edits, notices } = setup();
      chart.lockActions(node(over))[action].run();
      expect(edits, name).toEqual([]);
      expect(notices, name).toEqual([notice]);
    }
    const sideways = setup([candidate("c1", ["p0", "p1", "p2"], { direction: "sideways" })]);
    sideways.chart.lockActions(node({ label: undefined }))[3].run();
    expect(sideways.notices).toEqual([WAVE_CHART_TEXTS.directionNotLockable]);
  });

  it("opens the panel for a global item and selects the candidate of a focused one", () => {
    const { chart, wave } = setup();
    chart.inspect(node({ context: "global", candidateId: "h1" }));
    expect(chart.getPanelRequest()).toEqual({ tab: "candidates", sequence: 1 });
    expect(wave.selectCandidate).not.toHaveBeenCalled();
    chart.inspect(node());
    expect(wave.selectCandidate).toHaveBeenCalledWith("c1");
  });

  it("hands the chart the same input until a source changes, and none while waves are off", () => {
    const { chart, view } = setup();
    const on = normalizeWaveSettings({ displayEnabled: true });
    const a = chart.chartInput(view, on);
    expect(chart.chartInput(view, on)).toBe(a);
    expect(a?.sources.mode).toBe("hybrid");
    expect(chart.chartInput({ ...view }, on)).not.toBe(a);
    expect(chart.chartInput(view, normalizeWaveSettings({ displayEnabled: false }))).toBeUndefined();
  });

  it("words a refused manual count with at most three finding keys", () => {
    const f = (keys: string[]) => ({ validity: "invalid", findings: keys.map((messageKey) => ({ messageKey })), warnings: [] });
    expect(validationNotice(f(["k1", "k2", "k3", "k4"]))).toBe("手工波浪计数未通过权威验证：k1；k2；k3");
    expect(validationNotice(f([]))).toBe("手工波浪计数未通过权威验证，请在规则页查看证据。");
  });
});

describe("a running drag", () => {
  it("ends without a request when the analysis it started on is replaced", async () => {
    const { chart, view } = setup();
    const settings = normalizeWaveSettings({ displayEnabled: true });
    const input = chart.chartInput(view, settings)!;
    input.bindCoordinates!({ toChart: (p) => ({ timeMs: at(10), price: 110 - p.y / 10 }), toScreen: (p) => ({ x: 0, y: (110 - p.price) * 10 }) });
    chart.followContext(view, settings);
    input.onDragStart(node());
    await vi.waitFor(() => expect(chart.getPreview()).not.toBeNull());
    input.onDragMove({ x: 0, y: 200 });
    expect(chart.getPreview()?.preview.price).toBe(90);
    chart.followContext(view, settings);
    expect(chart.getPreview()).not.toBeNull();
    const moved = { ...view, display: { ...view.display, analysis: { ...view.display.analysis!, context: { ...view.display.analysis!.context, cursorIndex: 101 } } } };
    chart.followContext(moved, settings);
    expect(chart.getPreview()).toBeNull();
  });
});
