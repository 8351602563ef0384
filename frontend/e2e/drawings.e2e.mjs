// End-to-end flows of the drawing tools, the chart's right-click menu and the
// indicators against the browser mode with the real backend: the pointer on
// the chart, the header's tools, the menus and keys, as a person uses them.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chooseLanguage, locateTime, openOnDesk, replyId, until, windowPage } from "./harness.mjs";
import { twoDayFixture } from "./fixtures.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ARTEFACTS = join(here, "../test-results");
const OPEN = ["jvr_open_tickbin", "jvr_close_tickbin", "jvr_get_ticks", "jvr_get_account", "jvr_get_play_state", "jvr_get_bars"];

const MORE_ACTIONS = "the header's more-actions popover picks the time line and Fibonacci tools, deletes the last object and clears the drawings";
const ONE_MENU = "one chart-header menu is open at a time: a drawing popover closes the practice, split or timeframe menu and the reverse";
const NO_BARS = "while the chart has no bars the drawing tools are disabled, the pointer and the actions are not";
const SIX_COLOURS = "at 1200, 1000 and 900 px, in Chinese and English, the header offers all six drawing colours and the compact popover every tool and action";

export const needs = {
  [MORE_ACTIONS]: OPEN,
  [ONE_MENU]: OPEN,
  [NO_BARS]: OPEN,
  [SIX_COLOURS]: [...OPEN, "jvr_seek_ms", "jvr_set_cursor", "jvr_get_app_settings", "jvr_save_app_settings"],
  "drawing with the tools, undo and redo, and the object menu's copy, lock and drag": OPEN,
  "indicators from the chart menu and the library draw overlays and sub-charts": [...OPEN, "jvr_compute_indicators"],
  "a buy limit from the blank menu, its line's menu and a drag of the line to a new price": [...OPEN, "jvr_place_limit_order", "jvr_modify_order"],
  "the annotations tab lists a marked bar, adds lines at the quote and typed objects, and removes them": OPEN,
};

const PRIMARY = '[data-candle-chart="primary"]';

/** The desk on M15 over the two-day fixture, every bar fitted into the chart; `at` maps fractions of the plot to points. */
export async function openDesk(browser, backend, { beforeLoad = async () => {}, lang = null, width = 1440 } = {}) {
  const { context, page } = await windowPage(browser, backend);
  // A caller may watch the page from its first request on (the command socket opens at start).
  await beforeLoad(page);
  await context.addInitScript((pick) => {
    window.__vdTestOpenDialog = async () => pick;
    localStorage.clear();
  }, twoDayFixture());
  await page.setViewportSize({ width, height: 900 });
  if (lang) await chooseLanguage(page, backend, lang);
  await page.goto(backend.origin + "/replay");
  await openOnDesk(page);
  // M15: two days of data fill the chart.
  await page.click('[data-chart-menu="timeframe"] > button');
  await page.click('[data-timeframe="15m"]');
  await page.waitForFunction((sel) => Number(document.querySelector(sel)?.dataset.barCount) > 150, PRIMARY);
  // "\\" fits every bar into the chart, so a fraction of its width is always on a bar.
  // The view may already hold every bar, so wait for the first and the last bar to be in view rather than for a change
  // (a view still showing only the earliest bars has the first one in view too).
  await page.keyboard.press("Backslash");
  await page.waitForFunction((sel) => {
    const d = document.querySelector(sel).dataset;
    if (!d.visibleFrom || !d.visibleTo || !d.firstBarMs || !d.lastBar) return false;
    return Number(d.visibleFrom) <= Number(d.firstBarMs) && Number(d.visibleTo) >= Number(d.lastBar);
  }, PRIMARY);
  const box = await page.locator(PRIMARY).boundingBox();
  /** A point of the chart, as fractions of its plot (the price axis stays clear). */
  const at = (fx, fy) => ({ x: box.x + (box.width - 80) * fx, y: box.y + box.height * fy });
  return { context, page, at };
}

const shapes = (page) => page.evaluate(() => window.__vdDesk.getState().keptUi.shapes);
const entries = (page) => page.evaluate(() => window.__vdDesk.getState().keptUi.indicators);
/** Waits until the project record on the backend holds n drawing objects (the autosave has run). */
const waitSavedShapes = (page, n) =>
  page.waitForFunction(
    (n) =>
      window.__vdCommands
        .callCommand("jvr_get_project_state", { projectId: window.__vdDesk.getState().project.id })
        .then((r) => (window.__savedShapes = r?.ui?.shapes?.length ?? -1)) && window.__savedShapes === n,
    n,
    { polling: 300 },
  );
const waitShapes = (page, n) => page.waitForFunction((n) => window.__vdDesk.getState().keptUi.shapes.length === n, n);

/** A plain click with Alt held: the point is where the pointer is, not snapped to a bar. */
async function freeClick(page, p) {
  await page.keyboard.down("Alt");
  await page.mouse.click(p.x, p.y);
  await page.keyboard.up("Alt");
}

async function menuAt(page, p, type) {
  await page.mouse.click(p.x, p.y, { button: "right" });
  await page.waitForSelector(`[data-chart-context-menu="${type}"]`);
}

const choose = (page, label) => page.click(`[data-chart-context-menu] [data-menu-entry="${label}"]`);

/** Opens whichever of the colour button and the compact button the header shows, as a person would. */
async function openColours(page) {
  const button = (await page.isVisible("[data-drawing-colors]")) ? "[data-drawing-colors]" : "[data-drawing-compact]";
  await page.click(button);
  return { button, menu: page.locator(button === "[data-drawing-colors]" ? "[data-drawing-colors-menu]" : "[data-drawing-compact-menu]") };
}

/** A header action: from the more-actions popover, or from the compact popover on a narrow header. */
async function headerAction(page, id) {
  const name = (await page.isVisible("[data-drawing-actions]")) ? "actions" : "compact";
  await page.click(`[data-drawing-${name}]`);
  await page.click(`[data-drawing-${name}-menu] [data-drawing-action="${id}"]`);
}

export const tests = {
  async [MORE_ACTIONS]({ browser, backend }) {
    const { context, page, at } = await openDesk(browser, backend);
    const action = async (id) => {
      await page.click("[data-drawing-actions]");
      const menu = page.locator("[data-drawing-actions-menu]");
      assert.deepEqual(await menu.locator("button").allTextContents(), ["垂直时间线", "斐波回撤", "撤销", "重做", "删除最后对象", "清空绘图"]);
      await menu.locator(`[data-drawing-action="${id}"]`).click();
    };
    assert.equal(await page.getAttribute("[data-drawing-actions]", "title"), "更多绘图操作");
    await action("vline");
    await page.waitForSelector('[data-tool-hint="vline"]');
    await freeClick(page, at(0.4, 0.5));
    await waitShapes(page, 1);
    await page.keyboard.press("Escape");
    await page.click('[data-drawing-tool="hline"]');
    await freeClick(page, at(0.3, 0.7));
    await waitShapes(page, 2);
    await page.keyboard.press("Escape");
    await action("removeLast");
    await waitShapes(page, 1);
    assert.equal((await shapes(page))[0].kind, "vline");
    await action("fib");
    await page.waitForSelector('[data-tool-hint="fib"]');
    await page.keyboard.press("Escape");
    await action("clear");
    await waitShapes(page, 0);
    // The history takes the clearing back.
    await action("undo");
    await waitShapes(page, 1);
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.click("[data-drawing-actions]");
    await page.screenshot({ path: join(ARTEFACTS, "drawing-more-actions.png") });
    await context.close();
  },

  async "drawing with the tools, undo and redo, and the object menu's copy, lock and drag"({ browser, backend }) {
    const { context, page, at } = await openDesk(browser, backend);
    // The rectangle tool: two clicks make one rectangle, and the tool stays.
    await page.click('[data-drawing-tool="rect"]');
    await page.waitForSelector('[data-tool-hint="rect"]');
    await freeClick(page, at(0.4, 0.3));
    await page.waitForSelector('[data-tool-hint="rect"]:has-text("继续点击完成")');
    await freeClick(page, at(0.6, 0.5));
    await waitShapes(page, 1);
    const [rect] = await shapes(page);
    assert.equal(rect.kind, "rect");
    assert.equal(rect.fillOpacity, 0.14);
    assert.equal(rect.lineWidth, 1.4);
    assert.equal(await page.getAttribute('[data-drawing-tool="rect"]', "aria-pressed"), "true");
    // A right click without an anchor goes back to select.
    await page.mouse.click(at(0.5, 0.6).x, at(0.5, 0.6).y, { button: "right" });
    await page.waitForSelector('[data-drawing-tool="select"][aria-pressed="true"]');

    // A horizontal line in another colour; its label is its price.
    await (await openColours(page)).menu.locator('[data-drawing-color="#ef4444"]').click();
    await page.click('[data-drawing-tool="hline"]');
    const lineAt = at(0.3, 0.7);
    await freeClick(page, lineAt);
    await waitShapes(page, 2);
    await page.keyboard.press("Escape");
    await page.waitForSelector('[data-drawing-tool="select"][aria-pressed="true"]');
    let [, line] = await shapes(page);
    assert.equal(line.kind, "hline");
    assert.equal(line.color, "#ef4444");
    assert.equal(line.label, line.price.toFixed(5));

    // Keys: undo removes the line, redo brings it back, Delete removes the last object.
    await page.keyboard.press("Control+z");
    await waitShapes(page, 1);
    await page.keyboard.press("Control+y");
    await waitShapes(page, 2);
    await headerAction(page, "undo");
    await waitShapes(page, 1);
    await headerAction(page, "redo");
    await waitShapes(page, 2);

    // The object menu: copy moves the copy a bar later and higher; the copy is unlocked.
    await menuAt(page, lineAt, "object");
    assert.equal(await page.textContent("[data-menu-header]"), `水平线 #${line.id}`);
    await choose(page, "复制对象");
    await waitShapes(page, 3);
    const copy = (await shapes(page))[2];
    assert.equal(copy.kind, "hline");
    assert.ok(copy.price > line.price, "the copy sits higher");
    assert.equal(copy.locked, undefined);

    // Lock the line: a drag does not move it; unlocked from its menu, it moves and its label follows.
    await menuAt(page, lineAt, "object");
    await choose(page, "锁定对象");
    await page.waitForFunction((id) => window.__vdDesk.getState().keptUi.shapes.find((s) => s.id === id)?.locked === true, line.id);
    await page.mouse.move(lineAt.x, lineAt.y);
    await page.mouse.down();
    await page.mouse.move(lineAt.x, lineAt.y - 60, { steps: 6 });
    await page.mouse.up();
    assert.equal((await shapes(page)).find((s) => s.id === line.id).price, line.price);
    await menuAt(page, lineAt, "object");
    assert.match(await page.textContent("[data-menu-header]"), /^已锁定 · 水平线/);
    await choose(page, "解锁对象");
    await page.waitForFunction((id) => !window.__vdDesk.getState().keptUi.shapes.find((s) => s.id === id)?.locked, line.id);
    const undoBefore = await page.evaluate(() => window.__vdDrawings.getUi().undo.length);
    await page.mouse.move(lineAt.x, lineAt.y);
    await page.mouse.down();
    await page.mouse.move(lineAt.x, lineAt.y - 60, { steps: 6 });
    await page.mouse.up();
    await page.waitForFunction(([id, p]) => window.__vdDesk.getState().keptUi.shapes.find((s) => s.id === id)?.price > p, [line.id, line.price]);
    const moved = (await shapes(page)).find((s) => s.id === line.id);
    assert.equal(moved.label, moved.price.toFixed(5));
    // The whole drag is one undo step.
    assert.equal(await page.evaluate(() => window.__vdDrawings.getUi().undo.length), undoBefore + 1);

    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "drawings-objects.png") });
    await menuAt(page, at(0.5, 0.85), "bar");
    await choose(page, "标记这一根");
    await waitShapes(page, 4);
    // Marking a bar shows the analysis view on its annotations tab; it is closed to go on drawing.
    await page.waitForSelector('[data-analysis-body="annotations"]');
    await page.click("[data-analysis-close]");
    const mark = (await shapes(page))[3];
    assert.equal(mark.kind, "vline");
    assert.match(mark.label, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}$/);
    await page.keyboard.press("Delete");
    await waitShapes(page, 3);

    // The text tool asks for its text; a blank answer makes nothing.
    const answers = ["  支撑位 ", "   "];
    page.on("dialog", (d) => {
      assert.equal(d.message(), "输入标注文字");
      assert.equal(d.defaultValue(), "备注");
      void d.accept(answers.shift());
    });
    await page.click('[data-drawing-tool="text"]');
    await freeClick(page, at(0.45, 0.4));
    await waitShapes(page, 4);
    assert.equal((await shapes(page))[3].text, "支撑位");
    await freeClick(page, at(0.55, 0.4));
    assert.equal(answers.length, 0);
    assert.equal((await shapes(page)).length, 4);
    await page.keyboard.press("Delete");
    await waitShapes(page, 3);
    // Saved with the project: what the record holds after the autosave.
    await waitSavedShapes(page, 3);
    await context.close();
  },

  async [SIX_COLOURS]({ browser, backend }) {
    mkdirSync(ARTEFACTS, { recursive: true });
    const COLOURS = ["#64748b", "#2563eb", "#16a34a", "#ef4444", "#f97316", "#a855f7"];
    const words = {
      zh: { title: "绘图颜色", tools: ["鼠标", "趋势线", "水平线", "矩形", "文字", "测量"], colours: "颜色", actions: ["垂直线", "斐波", "撤销", "重做", "删除最后", "清空"] },
      en: { title: "Drawing colour", tools: ["Pointer", "Trend", "Horizontal", "Rectangle", "Text", "Measure"], colours: "Colours", actions: ["Time line", "Fibonacci", "Undo", "Redo", "Delete last", "Clear"] },
    };
    for (const lang of ["zh", "en"]) {
      for (const width of [1200, 1000, 900]) {
        const what = `${lang} ${width} px`;
        const { context, page, at } = await openDesk(browser, backend, { lang, width });
        // As a trader has it: a start chosen, the order panel open beside the chart.
        await locateTime(page, "2024-03-15T06:00:00");
        await page.waitForFunction(() => document.querySelector("[data-cursor-time]")?.textContent === "2024-03-15 06:00:00.000");
        if (await page.$("[data-expand-trade-panel]")) await page.click("[data-expand-trade-panel]");
        await page.waitForSelector("[data-order-panel]");
        const { button, menu } = await openColours(page);
        await menu.waitFor();
        const swatches = menu.locator("[data-drawing-color]");
        assert.deepEqual(await swatches.evaluateAll((els) => els.map((e) => e.dataset.drawingColor)), COLOURS, what);
        assert.deepEqual(await swatches.evaluateAll((els) => els.map((e) => e.title)), COLOURS.map((c) => `${words[lang].title} ${c}`), what);
        // Under its button and inside the window, each swatch whole on screen.
        const [b, m] = [await page.locator(button).boundingBox(), await menu.boundingBox()];
        assert.ok(Math.abs(m.y - (b.y + b.height + 6)) < 1, `${what}: 6 px under the button`);
        assert.ok(m.x >= 8 && m.x + m.width <= width - 8, `${what}: inside the window`);
        for (const box of await swatches.evaluateAll((els) => els.map((e) => e.getBoundingClientRect().toJSON())))
          assert.ok(box.width > 0 && box.left >= m.x && box.right <= m.x + m.width, what);
        if (button === "[data-drawing-compact]") {
          assert.equal(Math.round(m.width), 370, what);
          assert.deepEqual(await menu.locator("[data-drawing-tool]").allTextContents(), words[lang].tools, what);
          assert.match(await menu.textContent(), new RegExp(words[lang].colours));
          assert.deepEqual(await menu.locator("[data-drawing-action]").allTextContents(), words[lang].actions, what);
        } else {
          assert.equal(Math.round(m.width), 160, what);
        }
        await page.screenshot({ path: join(ARTEFACTS, `drawing-colours-${lang}-${width}.png`) });
        // The fifth colour draws the next line; the popover closes on the choice.
        await swatches.nth(4).click();
        await menu.waitFor({ state: "detached" });
        if (button === "[data-drawing-compact]") {
          await page.click(button);
          await menu.locator('[data-drawing-tool="hline"]').click();
        } else {
          await page.click('[data-drawing-tool="hline"]');
        }
        await freeClick(page, at(0.3, 0.7));
        await waitShapes(page, 1);
        assert.equal((await shapes(page))[0].color, COLOURS[4], what);
        // Pressing its button again closes the popover, and so does a change of the window's size.
        await page.click(button);
        await menu.waitFor();
        await page.click(button);
        await menu.waitFor({ state: "detached" });
        await page.click(button);
        await menu.waitFor();
        await page.setViewportSize({ width: width - 20, height: 900 });
        await menu.waitFor({ state: "detached" });
        await context.close();
      }
    }
    // The backend keeps the language for the cases that follow: back to Chinese.
    const { context, page } = await windowPage(browser, backend);
    await chooseLanguage(page, backend, "zh");
    await context.close();
  },

  async "indicators from the chart menu and the library draw overlays and sub-charts"({ browser, backend }) {
    const { context, page, at } = await openDesk(browser, backend);
    // RSI 14 from the bar menu's "添加指标".
    await menuAt(page, at(0.5, 0.85), "bar");
    await page.hover('[data-chart-context-menu] [data-menu-entry="添加指标"]');
    await page.click('[data-menu-sub="添加指标"] [data-menu-entry="RSI 14"]');
    await page.waitForSelector('[data-indicator-subchart="RSI(14)"]');
    // MACD from the menu too: one sub-chart with the histogram, titled with its parameters.
    await menuAt(page, at(0.5, 0.4), "bar");
    await page.hover('[data-chart-context-menu] [data-menu-entry="添加指标"]');
    await page.click('[data-menu-sub="添加指标"] [data-menu-entry="MACD 12,26,9"]');
    await page.waitForSelector('[data-indicator-subchart="MACD(12,26,9)"]');

    // The library: Bollinger bands over the candles, and a second RSI with its own id and colour.
    await page.click("[data-open-indicators]");
    await page.waitForSelector('[data-dialog="indicators"]');
    await page.fill("[data-indicator-search]", "布林");
    await page.click('[data-library-add="bb"]');
    await page.fill("[data-indicator-search]", "");
    await page.click('[data-library-add="rsi"]');
    await page.waitForFunction(() => window.__vdDesk.getState().keptUi.indicators.length === 4);
    const list = await entries(page);
    assert.deepEqual(
      list.map((e) => [e.id, e.colorIdx, e.request.kind]),
      [
        [1, 1, "rsi"],
        [2, 2, "macd"],
        [3, 3, "bb"],
        [4, 4, "rsi"],
      ],
    );
    // The second RSI's sub-chart mounts after the state says four.
    await page.waitForFunction(() => document.querySelectorAll('[data-indicator-subchart="RSI(14)"]').length === 2);
    // The parameter editor: period 0 changes nothing, 21.7 becomes 21.
    await page.click("[data-added-button]");
    const row = page.locator('[data-added-entry="4"]');
    await row.locator("[data-entry-params]").click();
    await row.locator('[data-param="period"]').fill("0");
    await row.locator("[data-apply-params]").click();
    assert.equal((await entries(page))[3].request.period, 14);
    await row.locator('[data-param="period"]').fill("21.7");
    await row.locator("[data-apply-params]").click();
    await page.waitForSelector('[data-indicator-subchart="RSI(21)"]');
    // Hiding keeps the entry but removes its sub-chart.
    await row.locator("[data-entry-toggle]").click();
    await page.waitForSelector('[data-indicator-subchart="RSI(21)"]', { state: "detached" });
    assert.equal((await entries(page)).length, 4);
    await page.click('[data-dialog="indicators"] [aria-label="关闭已添加面板"]');
    await page.click('[data-dialog="indicators"] [aria-label="关闭"]');
    await page.waitForSelector('[data-dialog="indicators"]', { state: "detached" });

    // The backend answered for every entry: the overlay lines are on the chart, the sub-charts hold values.
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "indicators-subcharts.png") });

    // The sub-chart's own menu removes its entry.
    const macd = page.locator('[data-indicator-subchart="MACD(12,26,9)"]');
    const mbox = await macd.boundingBox();
    await page.mouse.click(mbox.x + mbox.width / 2, mbox.y + mbox.height / 2, { button: "right" });
    await page.click('[data-subchart-menu] [data-menu-entry="删除此指标"]');
    await page.waitForSelector('[data-indicator-subchart="MACD(12,26,9)"]', { state: "detached" });
    assert.deepEqual(
      (await entries(page)).map((e) => e.id),
      [1, 3, 4],
    );
    await context.close();
  },

  async "a buy limit from the blank menu, its line's menu and a drag of the line to a new price"({ browser, backend }) {
    const { context, page, at } = await openDesk(browser, backend);
    // Right of the last bar the menu is the blank one; below the middle the price is under the market and inside the candles, so the scale keeps still.
    const spot = at(0.995, 0.62);
    await menuAt(page, spot, "blank");
    const header = await page.textContent("[data-menu-header]");
    const price = Number(header.replace("价格 ", ""));
    await page.hover('[data-chart-context-menu] [data-menu-entry="在此挂买单"]');
    await page.click('[data-menu-sub="在此挂买单"] [data-menu-entry="Buy Limit"]');
    await page.waitForFunction(() => (window.__vdDesk.getState().account?.orders ?? []).some((o) => o.status === "pending"));
    const order = await page.evaluate(() => window.__vdDesk.getState().account.orders.find((o) => o.status === "pending"));
    assert.equal(order.kind, "limit");
    assert.equal(order.limitPrice, price);

    // The line's own menu, then a drag of the line asks for the reason of the change.
    const lineAt = at(0.5, 0.62);
    await menuAt(page, lineAt, "order");
    assert.match(await page.textContent("[data-menu-header]"), new RegExp(`^买入 限价单 #${order.id} 0\\.\\d\\d手 ${price.toFixed(5)}`));
    assert.equal(await page.isDisabled('[data-chart-context-menu] [data-menu-entry="转为市价成交"]'), false);
    await page.keyboard.press("Escape");
    await page.mouse.move(lineAt.x, lineAt.y);
    await page.mouse.down();
    await page.mouse.move(lineAt.x, lineAt.y - 40, { steps: 5 });
    await page.screenshot({ path: join(ARTEFACTS, "drawings-order-drag.png") });
    await page.mouse.up();
    await page.waitForSelector('[data-dialog="price-change"]');
    await page.fill('[data-dialog="price-change"] [data-field="reason"]', "回踩更深");
    await page.click("[data-price-change-confirm]");
    await page.waitForFunction(
      ([id, p]) => (window.__vdDesk.getState().account?.orders ?? []).some((o) => o.id === id && o.status === "pending" && o.limitPrice > p),
      [order.id, price],
    );
    await context.close();
  },

  async "the annotations tab lists a marked bar, adds lines at the quote and typed objects, and removes them"({ browser, backend }) {
    const { context, page, at } = await openDesk(browser, backend);
    const panel = '[data-analysis-body="annotations"] [data-shape-panel]';
    const rows = () => page.$$eval(`${panel} [data-shape-row]`, (els) => els.map((e) => e.textContent));
    const waitRows = (n) => page.waitForFunction(([sel, n]) => document.querySelectorAll(`${sel} [data-shape-row]`).length === n, [panel, n]);
    const input = (name) => `${panel} [data-shape-input="${name}"]`;

    // Marking a bar opens the dialog on the annotations tab with the mark listed.
    const barAt = at(0.5, 0.85);
    await menuAt(page, barAt, "bar");
    await choose(page, "标记这一根");
    await waitRows(1);
    const [mark] = await shapes(page);
    assert.equal((await rows())[0], `V${mark.label} @ ${new Date(mark.timeMs).toISOString()}`);
    assert.equal(await page.textContent(`${panel} [data-shape-count]`), "1");
    assert.equal(await page.textContent('[data-analysis-tab="annotations"]'), "标注1");

    // A vertical line typed half a bar after the mark; the mark removed from the list.
    await page.selectOption(`${panel} [data-shape-kind]`, "vline");
    await page.fill(input("time"), String(mark.timeMs + 7.5 * 60_000));
    await page.fill(input("label"), "半根");
    await page.click(`${panel} [data-shape-add]`);
    await waitRows(2);
    await page.click(`${panel} [data-shape-remove="${mark.id}"]`);
    await waitRows(1);
    const [half] = await shapes(page);
    assert.deepEqual([half.kind, half.label, half.color], ["vline", "半根", "#3b82f6"]);
    // On the chart the new line sits between two bars, next to where the mark was: a right click there finds it.
    await page.click("[data-analysis-close]");
    await menuAt(page, barAt, "object");
    assert.equal(await page.textContent("[data-menu-header]"), `时间线 #${half.id}`);
    await page.keyboard.press("Escape");
    // Removing from the list is one step of the desk's history: the chart's undo brings the mark back.
    await headerAction(page, "undo");
    await waitShapes(page, 2);
    assert.deepEqual((await shapes(page)).map((s) => s.id), [mark.id, half.id]);

    // Jump to an earlier bar so the desk has a quote, then come back to the tab through the header and the dialog's navigation.
    await menuAt(page, at(0.35, 0.85), "bar");
    await choose(page, "跳转到这一根");
    await page.waitForFunction(() => typeof window.__vdDesk.getState().account?.lastBid === "number");
    await page.click("[data-open-analysis]");
    await page.click('[data-analysis-tab="annotations"]');
    await waitRows(2);

    // The quick lines: at the bid (rounded to the file's digits), and at the quote time with the typed label, both in the chosen colour.
    const { lastBid, lastTickMs } = await page.evaluate(() => window.__vdDesk.getState().account);
    await page.click(`${panel} [data-shape-color="#10b981"]`);
    await page.click(`${panel} [data-shape-quick="hline"]`);
    await waitRows(3);
    await page.fill(input("label"), "开盘");
    await page.click(`${panel} [data-shape-quick="vline"]`);
    await waitRows(4);
    const [, , hline, vline] = await shapes(page);
    assert.deepEqual(
      [hline.kind, hline.price, hline.color, vline.kind, vline.timeMs, vline.label, vline.color],
      ["hline", Number(lastBid.toFixed(5)), "#10b981", "vline", lastTickMs, "开盘", "#10b981"],
    );
    assert.equal((await rows())[2], `H@ ${lastBid.toFixed(5)}`);

    // A trend line by numbers: start and end as Unix ms and as a date text; the inputs empty after adding.
    await page.selectOption(`${panel} [data-shape-kind]`, "trend");
    await page.waitForSelector(input("endTime"));
    assert.equal(await page.$(input("label")), null);
    const start = Date.UTC(2024, 2, 15, 2);
    await page.fill(input("price"), "1.0855");
    await page.fill(input("time"), String(start));
    await page.fill(input("endPrice"), "1.0875");
    await page.fill(input("endTime"), "2024-03-15T06:00:00Z");
    await page.click(`${panel} [data-shape-add]`);
    await waitRows(5);
    assert.equal((await rows())[4], "T2024-03-15T02:00:00.000Z→2024-03-15T06:00:00.000Z");
    assert.equal(await page.inputValue(input("price")), "");
    const trend = (await shapes(page))[4];
    assert.deepEqual(trend.a, { timeMs: start, price: 1.0855 });
    assert.equal(trend.color, "#10b981");

    // A text label with blank text adds nothing.
    await page.selectOption(`${panel} [data-shape-kind]`, "text");
    await page.fill(input("price"), "1.086");
    await page.fill(input("time"), String(start));
    await page.fill(input("text"), "   ");
    await page.click(`${panel} [data-shape-add]`);
    await page.fill(input("text"), "回踩确认");
    await page.click(`${panel} [data-shape-add]`);
    await waitRows(6);
    assert.equal((await rows())[5], 'A"回踩确认"');
    assert.equal((await shapes(page)).length, 6);
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "drawings-annotations.png") });
    await page.click("[data-analysis-close]");
    await page.screenshot({ path: join(ARTEFACTS, "drawings-annotations-chart.png") });
    // Saved with the project like every other drawing change.
    await waitSavedShapes(page, 6);
    await context.close();
  },

  async [ONE_MENU]({ browser, backend }) {
    mkdirSync(ARTEFACTS, { recursive: true });
    const menus = {
      practice: { button: "[data-practice-menu] > button", panel: "[data-practice-panel]" },
      split: { button: '[data-chart-menu="split"] > button', panel: '[data-chart-menu-panel="split"]' },
      timeframe: { button: '[data-chart-menu="timeframe"] > button', panel: '[data-chart-menu-panel="timeframe"]' },
      colours: { button: "[data-drawing-colors]", panel: "[data-drawing-colors-menu]" },
      actions: { button: "[data-drawing-actions]", panel: "[data-drawing-actions-menu]" },
      compact: { button: "[data-drawing-compact]", panel: "[data-drawing-compact-menu]" },
    };
    const shown = async (page, name) => (await page.locator(menus[name].panel).count()) > 0;
    const sequences = {
      1440: [
        ["practice", "colours"],
        ["colours", "practice"],
        ["split", "colours"],
        ["colours", "timeframe"],
        ["timeframe", "actions"],
        ["actions", "split"],
        ["split", "practice"],
        ["practice", "timeframe"],
      ],
      900: [
        ["practice", "compact"],
        ["compact", "split"],
      ],
    };
    for (const lang of ["zh", "en"]) {
      for (const [width, pairs] of Object.entries(sequences)) {
        const { context, page } = await openDesk(browser, backend, { lang, width: Number(width) });
        for (const [first, second] of pairs) {
          const what = `${lang} ${width} px: ${first} then ${second}`;
          await page.click(menus[first].button);
          await page.waitForSelector(menus[first].panel);
          await page.click(menus[second].button);
          await page.waitForSelector(menus[second].panel);
          const open = [];
          for (const name of Object.keys(menus)) if (await shown(page, name)) open.push(name);
          assert.deepEqual(open, [second], what);
          if (first === "practice" && (second === "colours" || second === "compact")) await page.screenshot({ path: join(ARTEFACTS, `header-one-menu-${lang}-${width}.png`) });
          // Escape closes whatever is open.
          await page.keyboard.press("Escape");
          await page.waitForSelector(menus[second].panel, { state: "detached" });
        }
        // A press inside an open drawing popover keeps it (it hangs outside the header); one on the chart closes it.
        const colours = width === "900" ? "compact" : "colours";
        await page.click(menus[colours].button);
        await page.locator(`${menus[colours].panel} [data-drawing-color]`).first().hover();
        await page.mouse.down();
        assert.ok(await shown(page, colours), `${lang} ${width} px: a press in the popover`);
        await page.mouse.up();
        await page.click(menus.practice.button);
        await page.mouse.click(400, 500);
        await page.waitForSelector(menus.practice.panel, { state: "detached" });
        await context.close();
      }
    }
  },

  async [NO_BARS]({ browser, backend }) {
    mkdirSync(ARTEFACTS, { recursive: true });
    for (const lang of ["zh", "en"]) {
      const { context, page } = await windowPage(browser, backend);
      await context.addInitScript((pick) => {
        window.__vdTestOpenDialog = async () => pick;
        localStorage.clear();
      }, twoDayFixture());
      await page.setViewportSize({ width: 1440, height: 900 });
      await chooseLanguage(page, backend, lang);
      // The bars' answers are held back: the desk is open and its chart has no bars yet.
      let holding = true;
      let client = null;
      const barRequests = new Set();
      const held = [];
      await page.routeWebSocket(/\/ipc/, (ws) => {
        client = ws;
        const server = ws.connectToServer();
        ws.onMessage((message) => {
          if (typeof message === "string" && message.includes('"cmd":"jvr_get_bars"')) barRequests.add(JSON.parse(message).id);
          server.send(message);
        });
        server.onMessage((message) => {
          if (holding && typeof message === "string" && barRequests.has(replyId(message))) held.push(message);
          else ws.send(message);
        });
      });
      await page.goto(backend.origin + "/replay");
      await openOnDesk(page);
      await until("the chart to ask for its bars", () => held.length > 0);
      assert.equal(await page.locator(`${PRIMARY}:not([data-bar-count="0"])`).count(), 0);
      const TOOLS = ["trend", "hline", "rect", "text", "measure"];
      const disabled = (sel) => page.locator(sel).evaluateAll((els) => els.map((e) => e.disabled));
      const header = async () => ({
        select: await disabled('[data-drawing-toolbar] > div:first-child [data-drawing-tool="select"]'),
        tools: await disabled(TOOLS.map((t) => `[data-drawing-toolbar] > div:first-child [data-drawing-tool="${t}"]`).join(",")),
      });
      assert.deepEqual(await header(), { select: [false], tools: [true, true, true, true, true] });
      // A disabled tool takes no click: the pointer stays the tool.
      await page.click('[data-drawing-tool="hline"]', { force: true });
      assert.equal(await page.getAttribute('[data-drawing-tool="select"]', "aria-pressed"), "true");
      await page.click("[data-drawing-actions]");
      const actions = () => page.locator("[data-drawing-actions-menu] [data-drawing-action]").evaluateAll((els) => Object.fromEntries(els.map((e) => [e.dataset.drawingAction, e.disabled])));
      assert.deepEqual(await actions(), { vline: true, fib: true, undo: true, redo: true, removeLast: false, clear: false });
      await page.screenshot({ path: join(ARTEFACTS, `drawing-no-bars-actions-${lang}.png`) });
      await page.keyboard.press("Escape");
      await page.setViewportSize({ width: 900, height: 900 });
      await page.click("[data-drawing-compact]");
      const compact = page.locator("[data-drawing-compact-menu]");
      assert.deepEqual(await compact.locator("[data-drawing-tool]").evaluateAll((els) => els.map((e) => [e.dataset.drawingTool, e.disabled])), [
        ["select", false],
        ...TOOLS.map((t) => [t, true]),
      ]);
      assert.deepEqual(await compact.locator('[data-drawing-action="vline"], [data-drawing-action="fib"]').evaluateAll((els) => els.map((e) => e.disabled)), [true, true]);
      await page.screenshot({ path: join(ARTEFACTS, `drawing-no-bars-compact-${lang}.png`) });
      await page.keyboard.press("Escape");
      // The bars arrive: every tool can be picked.
      holding = false;
      for (const message of held.splice(0)) client.send(message);
      await page.setViewportSize({ width: 1440, height: 900 });
      await page.waitForFunction((sel) => Number(document.querySelector(sel)?.dataset.barCount) > 0, PRIMARY);
      assert.deepEqual(await header(), { select: [false], tools: [false, false, false, false, false] });
      await page.click('[data-drawing-tool="hline"]');
      await page.waitForSelector('[data-tool-hint="hline"]');
      await context.close();
    }
  },
};
