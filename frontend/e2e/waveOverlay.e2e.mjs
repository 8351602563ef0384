// The waves on the main chart against the browser mode with the real backend: switched on
// from the indicator library as a person does, the chart paints waves, nodes, the projection
// and the status chip; a scripted stand-in for the manual-count and constrained commands lets
// the pointer gestures be checked command by command. What the canvas shows is read from the
// painter's command list (the pane's data attributes); screenshots are kept for review.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { openDesk } from "./drawings.e2e.mjs";
import { locateTime, openSampleAfresh, windowPage } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ARTEFACTS = join(here, "../test-results");
const OPEN = ["jvr_open_tickbin", "jvr_close_tickbin", "jvr_get_ticks", "jvr_get_account", "jvr_get_play_state", "jvr_get_bars"];
const PRIMARY = '[data-candle-chart="primary"]';
const ROW = '[data-structure-row="elliottWave"]';

const DRAG_IN_BAR = "at the sample's start on 4h, node B dragged 14 px down inside its own bar is locked on its pivot: candidates, no conflict";

export const needs = {
  "switching waves on paints waves, nodes, the projection and the chip; the empty-area menu switches them off": [...OPEN, "jvr_wave_analyze", "jvr_wave_global_structure"],
  "pressing a node: 2 px is a click, 20 px drags a ghost and sends one validation and one constrained analysis": [...OPEN, "jvr_wave_analyze"],
  "a right click on a global node opens the panel and offers no lock entries": [...OPEN, "jvr_wave_analyze", "jvr_wave_global_structure"],
  [DRAG_IN_BAR]: [...OPEN, "jvr_wave_analyze", "jvr_wave_validate_manual_count", "jvr_wave_analyze_constrained"],
  "the channel switch in the analyzer panel's projection tab draws the channel's two lines": [...OPEN, "jvr_wave_analyze"],
};

/**
 * A stand-in for the manual-count and constrained-analysis commands, put into the page
 * before it loads: their messages never reach the backend; each is recorded and answered
 * from `window.__waveDouble` (the validation echoes the anchors it was sent as a valid count).
 */
function installWaveDouble() {
  const double = { sent: [], scripted: new Set(["jvr_wave_validate_manual_count", "jvr_wave_analyze_constrained"]) };
  window.__waveDouble = double;
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    let msg = null;
    try {
      msg = typeof data === "string" ? JSON.parse(data) : null;
    } catch {
      msg = null;
    }
    if (msg?.kind === "invoke" && typeof msg.cmd === "string" && msg.cmd.startsWith("jvr_wave_")) double.sent.push(msg.cmd);
    if (!msg || msg.kind !== "invoke" || !double.scripted.has(msg.cmd)) return send.call(this, data);
    const request = msg.args?.request ?? {};
    let reply;
    if (msg.cmd === "jvr_wave_validate_manual_count") {
      const a = window.__vdWave.getView().display.analysis;
      reply = {
        ok: {
          context: { projectId: a.context.projectId, dataRevision: a.context.dataRevision, cursorIndex: a.context.cursorIndex },
          validity: "valid",
          normalizedAnchors: (request.anchors ?? []).map((x) => ({ label: x.label, timeMs: x.timeMs, price: x.price })),
          findings: [],
          warnings: [],
        },
      };
    } else {
      // The constrained analysis is not what these cases look at: a reply the page drops quietly.
      reply = { err: { code: "REQUEST_CANCELLED", handling: "discard", message: "scripted", correlationId: null, details: null } };
    }
    const socket = this;
    setTimeout(() => socket.onmessage?.({ data: JSON.stringify({ id: msg.id, ...reply }) }), 0);
  };
}

const summary = (page) =>
  page.evaluate((sel) => {
    const d = document.querySelector(sel).dataset;
    return { tones: JSON.parse(d.waveTones || "{}"), selected: d.waveSelected ?? "", regions: Number(d.waveRegions || 0) };
  }, PRIMARY);

/** Switches waves on from the indicator library and waits for the analysis and the first wave paint. */
async function wavesOn(page) {
  await page.click("[data-open-indicators]");
  await page.click('[data-indicator-tab="structure"]');
  await page.click('[data-structure-add="elliottWave"]');
  await page.waitForFunction((sel) => ["ready", "degraded"].includes(document.querySelector(sel)?.dataset.waveStatus), ROW);
  await page.keyboard.press("Escape");
  await page.waitForFunction((sel) => JSON.parse(document.querySelector(sel)?.dataset.waveTones || "{}")["node:primary"] > 0, PRIMARY);
}

/** The desk at the fixture's evening, where the count has a projection, with waves switched on. */
export async function deskAtCount(browser, backend) {
  const desk = await openDesk(browser, backend);
  await locateTime(desk.page, "2024-03-16T21:00:00");
  await desk.page.waitForFunction(() => window.__vdDesk.getState().playState?.cursor > 0);
  await wavesOn(desk.page);
  return desk;
}

/** The on-screen regions of the last wave paint, in page coordinates. */
export async function regions(page) {
  const box = await page.locator(PRIMARY).boundingBox();
  const list = await page.evaluate(() => window.__vdWaveOverlay().regions);
  return list.map((r) => ({ ...r, x: box.x + (r.shape.x ?? r.bounds.x + r.bounds.width / 2), y: box.y + (r.shape.y ?? r.bounds.y + r.bounds.height / 2) }));
}

/** The built-in sample on the desk at its start, 4h, with waves switched on. */
async function sampleAtStart(browser, backend) {
  const { context, page } = await windowPage(browser, backend);
  await context.addInitScript(() => localStorage.clear());
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(backend.origin + "/replay");
  await openSampleAfresh(page);
  await page.click('[data-chart-menu="timeframe"] > button');
  await page.click('[data-timeframe="4h"]');
  await wavesOn(page);
  await page.waitForFunction(() => window.__vdWave.getView().display.analysis?.mapping?.requestedPrimary === "4h");
  return { context, page };
}

export const tests = {
  async "switching waves on paints waves, nodes, the projection and the chip; the empty-area menu switches them off"({ browser, backend }) {
    mkdirSync(ARTEFACTS, { recursive: true });
    const { context, page } = await deskAtCount(browser, backend);
    // The chip sits in the chart header and names the count.
    const chip = page.locator("[data-wave-chip]");
    await chip.waitFor();
    assert.match(await chip.getAttribute("aria-label"), /^波浪 (就绪|降级)，/);
    assert.match(await page.textContent("[data-wave-chip-text]"), /浪/);
    const s = await summary(page);
    await page.screenshot({ path: join(ARTEFACTS, "wave-overlay-on.png") });
    assert.ok(s.tones["line:primary"] >= 3, "the count's segments are drawn");
    // Nodes and labels: the confirmed ones in the count's tone, the developing end in the projected tone.
    const count = (kind) => (s.tones[`${kind}:primary`] ?? 0) + (s.tones[`${kind}:projected`] ?? 0);
    assert.ok(count("node") >= 3 && count("label") >= 3, "its nodes and labels are drawn");
    assert.equal(s.tones["rect:zone"], 1, "the target zone of the developing wave is drawn");
    assert.equal(s.tones["line:invalidation"], 1, "its hard invalidation line is drawn");
    // Channels are off until the panel's display switch turns them on.
    assert.equal(s.tones["line:channel"] ?? 0, 0);
    // The empty area right of the last bar: its menu switches waves off, and the chip and the waves go.
    const box = await page.locator(PRIMARY).boundingBox();
    await page.mouse.click(box.x + box.width - 84, box.y + box.height * 0.3, { button: "right" });
    await page.waitForSelector("[data-menu-header]");
    assert.match(await page.textContent("[data-menu-header]"), /^价格 /);
    assert.equal(await page.getAttribute('[data-menu-entry="Wave 开关"]', "aria-checked"), "true");
    assert.ok(await page.isVisible('[data-menu-entry="打开波浪分析器"]'));
    await page.click('[data-menu-entry="Wave 开关"]');
    await page.waitForFunction((sel) => document.querySelector(sel).dataset.waveCommands === "0", PRIMARY);
    assert.equal(await page.locator("[data-wave-chip]").count(), 0);
    await context.close();
  },

  async "pressing a node: 2 px is a click, 20 px drags a ghost and sends one validation and one constrained analysis"({ browser, backend }) {
    const { context, page } = await deskAtCount(browser, backend);
    await page.evaluate(installWaveDouble);
    const sent = (cmd) => page.evaluate((cmd) => window.__waveDouble.sent.filter((c) => c === cmd).length, cmd);
    // The count's second node: a press on it and a move of 2 px is a click that selects it.
    const nodes = (await regions(page)).filter((r) => r.kind === "node" && r.context === "focused").sort((a, b) => a.x - b.x);
    const node = nodes[1];
    await page.mouse.move(node.x, node.y);
    await page.waitForFunction((sel) => document.querySelector(sel).style.cursor === "grab", `${PRIMARY} > div`);
    await page.mouse.down();
    await page.mouse.move(node.x + 2, node.y);
    await page.mouse.up();
    await page.waitForFunction(([sel, id]) => document.querySelector(sel).dataset.waveSelected === id, [PRIMARY, node.id]);
    assert.equal((await summary(page)).tones["line:ghost"] ?? 0, 0);
    assert.equal(await sent("jvr_wave_validate_manual_count"), 0);
    // 20 px: the ghost follows the pointer; the release sends the moved count for validation once.
    await page.mouse.move(node.x, node.y);
    await page.mouse.down();
    for (const dy of [5, 10, 15, 20]) await page.mouse.move(node.x, node.y + dy);
    await page.waitForFunction((sel) => JSON.parse(document.querySelector(sel).dataset.waveTones)["line:ghost"] > 0, PRIMARY);
    await page.screenshot({ path: join(ARTEFACTS, "wave-overlay-drag.png") });
    await page.mouse.up();
    // The stand-in finds the count valid: the moved point becomes a constraint and one constrained analysis follows.
    await page.waitForFunction(() => window.__waveDouble.sent.includes("jvr_wave_analyze_constrained"));
    await page.waitForFunction((sel) => !JSON.parse(document.querySelector(sel).dataset.waveTones)["line:ghost"], PRIMARY);
    assert.equal(await sent("jvr_wave_validate_manual_count"), 1);
    assert.equal(await sent("jvr_wave_analyze_constrained"), 1);
    const items = await page.evaluate(() => window.__vdDesk.getState().keptUi.wave.constraints.items);
    assert.equal(items.length, 1);
    assert.equal(items[0].target.kind, "point");
    await context.close();
  },

  async [DRAG_IN_BAR]({ browser, backend }) {
    const { context, page } = await sampleAtStart(browser, backend);
    const before = await page.evaluate(() => {
      const a = window.__vdWave.getView().display.analysis;
      const c = a.primary.candidates.find((x) => x.id === window.__vdWave.getView().display.displayedCandidateId) ?? a.primary.candidates[0];
      const b = c.anchors.find((x) => x.label === "b");
      return { generation: a.context.generation, pivot: a.primary.pivots.find((p) => p.id === b?.pivotId) ?? null };
    });
    assert.ok(before.pivot, "the shown count has a node B");
    const node = (await regions(page)).find((r) => r.kind === "node" && r.context === "focused" && r.id.endsWith(before.pivot.id));
    assert.ok(node, "node B is drawn");
    await page.mouse.move(node.x, node.y);
    await page.waitForFunction((sel) => document.querySelector(sel).style.cursor === "grab", `${PRIMARY} > div`);
    await page.mouse.down();
    for (const dy of [4, 8, 12, 14]) await page.mouse.move(node.x, node.y + dy);
    await page.mouse.up();
    // The validated count becomes one lock; the constrained analysis that follows is shown.
    await page.waitForFunction((g) => {
      const d = window.__vdWave.getView().display;
      return d.status !== "loading" && (d.analysis?.context.generation ?? 0) > g && window.__vdDesk.getState().keptUi.wave.constraints.items.length === 1;
    }, before.generation);
    await page.screenshot({ path: join(ARTEFACTS, "wave-overlay-drag-in-bar.png") });
    const after = await page.evaluate(() => {
      const d = window.__vdWave.getView().display;
      return { status: d.status, conflicts: d.conflicts, candidates: d.analysis.primary.candidates.length, item: window.__vdDesk.getState().keptUi.wave.constraints.items[0] };
    });
    assert.deepEqual(after.conflicts, []);
    assert.notEqual(after.status, "constraintConflict");
    assert.ok(after.candidates > 0, "the constrained analysis has candidates");
    // Locked where the analysis has its pivot: the bar's time and the pivot's price, not the pointer's price.
    assert.deepEqual(after.item.target, { kind: "point", label: "b", timeMs: before.pivot.timeMs, price: before.pivot.price });
    await context.close();
  },

  async "a right click on a global node opens the panel and offers no lock entries"({ browser, backend }) {
    const { context, page } = await openDesk(browser, backend);
    await wavesOn(page);
    await page.waitForFunction(() => window.__vdWave.getView().global !== null);
    await page.waitForFunction(() => window.__vdWaveOverlay().regions.some((r) => r.kind === "node" && r.context === "global"));
    // A global node away from the count's own nodes (coinciding global hypotheses may share it).
    const nodes = (await regions(page)).filter((r) => r.kind === "node");
    const global = nodes.filter((r) => r.context === "global" && nodes.every((o) => o.context === "global" || Math.hypot(o.x - r.x, o.y - r.y) > 24));
    assert.ok(global.length > 0, "global nodes are painted");
    const node = global[0];
    // Hovering shows the pointer cursor (global items are never dragged) and the node's tooltip.
    await page.mouse.move(node.x, node.y);
    await page.waitForFunction((sel) => document.querySelector(sel).dataset.waveHovered.startsWith("hit:node:global-wave:"), PRIMARY);
    assert.equal(await page.evaluate((sel) => document.querySelector(sel).style.cursor, `${PRIMARY} > div`), "pointer");
    await page.screenshot({ path: join(ARTEFACTS, "wave-overlay-global-hover.png") });
    await page.mouse.click(node.x, node.y, { button: "right" });
    await page.waitForSelector("[data-menu-header]");
    assert.equal(await page.textContent("[data-menu-header]"), "WAVE 浪点");
    const entries = await page.locator("[data-chart-menu-panel] [data-menu-entry], [role=menu] [data-menu-entry]").evaluateAll((els) => els.map((e) => e.dataset.menuEntry));
    assert.ok(entries.includes("在波浪检查器中查看"));
    assert.ok(!entries.some((e) => e.startsWith("硬锁") || e.startsWith("软偏好") || e.startsWith("锁定")), entries.join(","));
    assert.equal(await page.evaluate(() => window.__vdWaveChart.getPanelRequest()?.tab), "candidates");
    await page.screenshot({ path: join(ARTEFACTS, "wave-overlay-global-menu.png") });
    await context.close();
  },
  async "the channel switch in the analyzer panel's projection tab draws the channel's two lines"({ browser, backend }) {
    mkdirSync(ARTEFACTS, { recursive: true });
    const { context, page } = await deskAtCount(browser, backend);
    assert.equal((await summary(page)).tones["line:channel"] ?? 0, 0, "channels start switched off");
    // The analyzer opens from the empty area's menu; its projection tab holds the channel switch.
    const box = await page.locator(PRIMARY).boundingBox();
    await page.mouse.click(box.x + box.width - 84, box.y + box.height * 0.3, { button: "right" });
    await page.click('[data-menu-entry="打开波浪分析器"]');
    await page.click('[data-wave-tab="projection"]');
    const toggle = page.locator('[data-wave-projection-section="channel"] input[type="checkbox"]');
    assert.equal(await toggle.isChecked(), false);
    await toggle.check();
    await page.waitForFunction((sel) => JSON.parse(document.querySelector(sel).dataset.waveTones || "{}")["line:channel"] > 0, PRIMARY);
    await page.screenshot({ path: join(ARTEFACTS, "wave-overlay-channel.png") });
    // The painter's own commands: the reference and the target line, dashed, inside the pane.
    const lines = await page.evaluate(() => window.__vdWaveOverlay().commands.filter((c) => c.type === "line" && c.dash.join() === "6,4"));
    assert.equal(lines.length, 2, JSON.stringify(lines));
    for (const l of lines) {
      assert.ok([l.x1, l.x2].every((x) => x >= 0 && x <= box.width), `x within the pane: ${JSON.stringify(l)}`);
      // A slope read without the micro-tick division would leave the pane at once.
      assert.ok([l.y1, l.y2].every((y) => y >= 0 && y <= box.height), `within the pane's price range: ${JSON.stringify(l)}`);
    }
    // Switched off again, the lines go.
    await toggle.uncheck();
    await page.waitForFunction((sel) => !JSON.parse(document.querySelector(sel).dataset.waveTones || "{}")["line:channel"], PRIMARY);
    await context.close();
  },
};
