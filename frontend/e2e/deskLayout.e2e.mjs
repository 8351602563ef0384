// The desk as a person sees it at the common screen sizes, light and dark, in
// Chinese and English: no control covers another, no header label breaks inside a
// word; and the figures My replays and Home show after a jump with closed trades.
// Screenshots go to test-results/.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { callForProject, locateTime, openOnDesk, startBackend, windowPage } from "./harness.mjs";
import { twoDayFixture } from "./fixtures.mjs";

const ARTEFACTS = join(dirname(fileURLToPath(import.meta.url)), "../test-results");

async function deskAt(browser, backend, { width, height, theme = "light", lang = "zh", sidebar = "collapsed", pick = twoDayFixture("layout.tickbin") }) {
  const { context, page } = await windowPage(browser, backend);
  await context.addInitScript(
    ({ pick, sidebar }) => {
      window.__vdTestOpenDialog = async () => pick;
      if (!sessionStorage.getItem("vd-e2e-cleared")) {
        sessionStorage.setItem("vd-e2e-cleared", "1");
        localStorage.clear();
        localStorage.setItem("vomar.sidebar.collapsed", sidebar === "open" ? "0" : "1");
        // the widest order panel a trader can drag out
        if (sidebar === "open") localStorage.setItem("vomar.replay.tradePanel.width", "560");
      }
    },
    { pick, sidebar },
  );
  await page.setViewportSize({ width, height });
  // The page starts in the language and theme of the application settings, as the settings view saves them.
  await page.goto(backend.origin + "/");
  await page.waitForFunction(() => !!window.__vdCommands);
  await page.evaluate(async (look) => {
    const settings = await window.__vdCommands.callCommand("jvr_get_app_settings");
    await window.__vdCommands.callCommand("jvr_save_app_settings", { settings: { ...settings, ...look } });
  }, { lang, theme });
  await page.goto(backend.origin + "/replay");
  await openOnDesk(page);
  return { context, page };
}

/**
 * What covers what: pairs of visible controls whose boxes intersect among the chart
 * header's controls and the desk's regions, and header labels laid out on more than one line.
 */
function layoutFaults() {
  const visible = (el) => {
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== "hidden";
  };
  const box = (el) => el.getBoundingClientRect();
  const name = (el) => el.getAttribute("title") || el.textContent.trim().slice(0, 24) || el.tagName;
  const overlap = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
  const faults = [];
  const pairs = (els, what) => {
    for (let i = 0; i < els.length; i++)
      for (let j = i + 1; j < els.length; j++) if (overlap(box(els[i]), box(els[j]))) faults.push(`${what}: "${name(els[i])}" covers "${name(els[j])}"`);
  };
  for (const header of document.querySelectorAll("[data-chart-header]")) {
    const controls = [...header.querySelectorAll("button, select, input, [data-cursor-readout]")].filter(visible).filter((el) => !el.closest("[data-chart-menu-panel]"));
    // only the outermost controls: a button inside another control's box is part of it
    pairs(controls.filter((el) => !controls.some((o) => o !== el && o.contains(el))), "header");
    const headerBox = box(header);
    for (const el of controls) {
      const r = box(el);
      if (r.right > headerBox.right + 0.5 || r.left < headerBox.left - 0.5) faults.push(`header: "${name(el)}" sticks out of the header`);
      if (el.tagName !== "BUTTON") continue;
      // a label that breaks is one text laid out in more than one box
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (!node.textContent.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        const lines = [...range.getClientRects()].filter((q) => q.width > 0).length;
        if (lines > 1) faults.push(`header: "${name(el)}" wraps onto ${lines} lines`);
      }
    }
  }
  // the time and quote at the chart header's end are shown whole: the readout clips what it cannot hold
  for (const readout of document.querySelectorAll("[data-chart-header] [data-cursor-readout]")) {
    const r = box(readout);
    for (const part of readout.querySelectorAll("[data-cursor-time], [data-live-quote]")) {
      const q = box(part);
      if (q.left < r.left - 0.5 || q.right > r.right + 0.5 || q.top < r.top - 0.5 || q.bottom > r.bottom + 0.5) faults.push(`header: "${part.textContent.trim()}" is cut off`);
    }
  }
  // the desk's own header: the data button, the status chip, the hint beside Play and the buttons
  for (const header of document.querySelectorAll("[data-desk-header]")) {
    const items = [...header.querySelectorAll("button, [data-desk-chip], [data-play-blocked]")].filter(visible);
    pairs(items.filter((el) => !items.some((o) => o !== el && o.contains(el))), "desk header");
    const headerBox = box(header);
    for (const el of items) {
      const r = box(el);
      if (r.right > headerBox.right + 0.5 || r.left < headerBox.left - 0.5) faults.push(`desk header: "${name(el)}" sticks out of the header`);
      // a chip or a hint whose text runs past its own box is covered by what follows it
      if (el.scrollWidth > el.clientWidth + 1 && !el.hasAttribute("data-play-blocked")) faults.push(`desk header: "${name(el)}" is cut off`);
    }
  }
  const regions = ["[data-chart-area]", "[data-trade-panel]", "[data-terminal]", "[data-journal-window]"]
    .flatMap((sel) => [...document.querySelectorAll(sel)])
    .filter(visible);
  pairs(regions, "desk");
  // what floats over the chart covers none of the chart's own controls
  const floating = [...document.querySelectorAll("[data-floating-transport]")].filter(visible);
  const onChart = [...document.querySelectorAll("[data-quick], [data-chart-header] button, [data-control-strip] button")].filter(visible);
  for (const f of floating) for (const el of onChart) if (overlap(box(f), box(el))) faults.push(`floating transport covers "${name(el)}"`);
  return faults;
}

/**
 * Chinese text a person sees on the page outside what the user typed or imported
 * (elements marked data-user-data): each visible text node, placeholder and tooltip.
 */
function chineseOnScreen() {
  const cjk = /[\u3000-\u303f\u3400-\u9fff\uff00-\uffef]/;
  const shown = (el) => {
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== "hidden" && !el.closest("[data-user-data]");
  };
  const found = new Set();
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const el = node.parentElement;
    if (el && cjk.test(node.textContent) && shown(el)) found.add(node.textContent.trim());
  }
  for (const el of document.querySelectorAll("[placeholder], [title], [aria-label]")) {
    if (!shown(el)) continue;
    for (const attr of ["placeholder", "title", "aria-label"]) {
      const v = el.getAttribute(attr);
      if (v && cjk.test(v)) found.add(`${attr}: ${v}`);
    }
  }
  return [...found];
}

/**
 * The quick jumps that sit on candles: for each shown quick button, the pane pixel columns under
 * it where the chart painted a candle (a vertical run of coloured pixels, which a dotted quote
 * line is not).
 */
function candlesUnderQuickJumps() {
  const chart = document.querySelector('[data-candle-chart="primary"]');
  const covered = [];
  for (const button of document.querySelectorAll("[data-quick]")) {
    const b = button.getBoundingClientRect();
    if (b.width <= 0 || b.height <= 0) continue;
    let columns = 0;
    for (const canvas of chart.querySelectorAll("canvas")) {
      const r = canvas.getBoundingClientRect();
      const left = Math.max(b.left, r.left), right = Math.min(b.right, r.right);
      const top = Math.max(b.top, r.top), bottom = Math.min(b.bottom, r.bottom);
      if (right - left < 1 || bottom - top < 1 || r.width <= 0) continue;
      const sx = canvas.width / r.width, sy = canvas.height / r.height;
      const w = Math.floor((right - left) * sx), h = Math.floor((bottom - top) * sy);
      const data = canvas.getContext("2d")?.getImageData(Math.ceil((left - r.left) * sx), Math.ceil((top - r.top) * sy), w, h).data;
      if (!data) continue;
      for (let x = 0; x < w; x++) {
        let run = 0;
        for (let y = 0; y < h; y++) {
          const i = (y * w + x) * 4;
          const coloured = data[i + 3] > 128 && Math.max(data[i], data[i + 1], data[i + 2]) - Math.min(data[i], data[i + 1], data[i + 2]) > 80;
          run = coloured ? run + 1 : 0;
          if (run >= 3 * sy) {
            columns++;
            break;
          }
        }
      }
    }
    if (columns > 0) covered.push(`"${button.textContent.trim()}" over ${columns} columns of candles`);
  }
  return covered;
}

/** Six hours into the data with the order panel open, as a trader works. */
async function tradeReady(page) {
  await locateTime(page, "2024-03-15T06:00:00");
  await page.waitForFunction(() => document.querySelector("[data-cursor-time]")?.textContent === "2024-03-15 06:00:00.000");
  if (await page.$("[data-expand-trade-panel]")) await page.click("[data-expand-trade-panel]");
  await page.waitForSelector("[data-order-panel]");
}

const shoot = (page, file) => {
  mkdirSync(ARTEFACTS, { recursive: true });
  return page.screenshot({ path: join(ARTEFACTS, file) });
};

export const tests = {
  async "at 1280x800, 1366x768, 1440x900 and 1920x1080, light and dark, sidebar open or not, no control covers another, no header label wraps and the header's time and quote show whole"({ browser, backend }) {
    // the open sidebar and the widest order panel leave the chart header the least room
    for (const [width, height, theme, sidebar] of [
      // the smallest common screens, with the sidebar folded as such screens are used
      [1280, 800, "light", "collapsed"],
      [1366, 768, "light", "collapsed"],
      [1440, 900, "light", "open"],
      [1440, 900, "dark", "collapsed"],
      [1920, 1080, "light", "open"],
      [1920, 1080, "dark", "collapsed"],
    ]) {
      const { context, page } = await deskAt(browser, backend, { width, height, theme, sidebar });
      // freshly opened, before a start is chosen, the desk header carries the hint beside Play
      await page.waitForSelector("[data-play-blocked]");
      await shoot(page, `desk-layout-${width}x${height}-${theme}-sidebar-${sidebar}-hint.png`);
      assert.deepEqual(await page.evaluate(layoutFaults), [], `${width}x${height} ${theme} sidebar ${sidebar} with the start hint`);
      await tradeReady(page);
      // the picture first, so a failure can be looked at
      await shoot(page, `desk-layout-${width}x${height}-${theme}-sidebar-${sidebar}.png`);
      assert.deepEqual(await page.evaluate(layoutFaults), [], `${width}x${height} ${theme} sidebar ${sidebar}`);
      if (theme === "dark") {
        // the chart follows the page: its canvas is drawn on a dark background
        const light = await page.evaluate(() => {
          const c = document.querySelector('[data-candle-chart="primary"] canvas');
          const [r, g, b] = c.getContext("2d").getImageData(2, 2, 1, 1).data;
          return (r + g + b) / 3;
        });
        assert.ok(light < 80, `chart background brightness ${light}`);
      }
      // the journal stands beside the chart, order panel and terminal, covering none of them
      // (beside the open sidebar and the widest order panel the chart header has no room left for it)
      if (sidebar === "collapsed") {
        await page.click("[data-open-journal]");
        await page.waitForSelector("[data-journal-window]");
        await shoot(page, `desk-layout-${width}x${height}-${theme}-journal.png`);
        assert.deepEqual(await page.evaluate(layoutFaults), [], `${width}x${height} ${theme} journal open`);
        if (width === 1280) {
          // the drawing tools folded into the compact button still reach every tool
          await page.click("[data-drawing-compact]");
          await page.click('[data-drawing-compact-menu] [data-drawing-tool="trend"]');
          await page.waitForSelector('[data-tool-hint="trend"]');
          assert.deepEqual(await page.evaluate(layoutFaults), [], "1280x800 journal open, trend line tool");
          await page.click("[data-drawing-compact]");
          await page.click('[data-drawing-compact-menu] [data-drawing-tool="select"]');
          await page.waitForSelector('[data-tool-hint="trend"]', { state: "detached" });
        }
        await page.click("[data-journal-close]");
        await page.waitForSelector("[data-journal-window]", { state: "detached" });
      }
      // the two chart-first layouts ("F" steps through them)
      for (const mode of ["focus", "chartOnly"]) {
        await page.click("[data-cursor-readout]");
        await page.keyboard.press("f");
        await page.waitForSelector(`[data-control-strip="${mode}"]`);
        assert.deepEqual(await page.evaluate(layoutFaults), [], `${width}x${height} ${mode}`);
        await shoot(page, `desk-layout-${width}x${height}-${theme}-${mode}.png`);
      }
      await context.close();
    }
  },

  async "in English mode the order panel, journal and chart header speak English"({ browser, backend }) {
    const { context, page } = await deskAt(browser, backend, { width: 1440, height: 900, lang: "en" });
    await tradeReady(page);
    const kinds = await page.$$eval("[data-order-kind]", (els) => els.map((e) => e.textContent));
    assert.deepEqual(kinds, ["Market", "Limit", "Stop"]);
    assert.match(await page.textContent("[data-order-panel]"), /Buy[\s\S]*Sell/);
    assert.deepEqual(await page.evaluate(layoutFaults), []);
    assert.deepEqual(await page.evaluate(chineseOnScreen), []);
    await shoot(page, "desk-english-1440x900.png");
    // Home and Settings, with the settings' folded data section opened to its folder details
    await page.locator('[data-nav="/"]').click();
    await page.waitForSelector("[data-home-summary]");
    assert.deepEqual(await page.evaluate(chineseOnScreen), [], "home");
    await shoot(page, "home-english-1440x900.png");
    await page.locator('[data-nav="/settings"]').click();
    // the settings page shows the language the backend keeps: English is chosen and saved there
    await page.waitForSelector("[data-settings-save]");
    await page.waitForFunction(() => document.querySelector("[data-settings-lang]") && !document.querySelector('[aria-busy="true"]'));
    if ((await page.locator("[data-settings-lang]").inputValue()) !== "en") {
      await page.locator("[data-settings-lang]").selectOption("en");
      await page.click("[data-settings-save]");
      await page.waitForFunction(() => document.querySelector("[data-settings-status]")?.textContent === "Saved");
    }
    await page.click("[data-settings-advanced]");
    await page.click("[data-settings-folders]");
    await page.waitForSelector("[data-settings-folder-details]");
    assert.deepEqual(await page.evaluate(chineseOnScreen), [], "settings");
    await page.screenshot({ path: join(ARTEFACTS, "settings-english-1440x900.png"), fullPage: true });
    // the backend keeps the language for the cases that follow: back to Chinese
    await page.locator("[data-settings-lang]").selectOption("zh");
    await page.click("[data-settings-save]");
    await page.waitForFunction(() => document.querySelector("[data-settings-status]")?.textContent === "已保存");
    await context.close();
  },

  async "with no data open the terminal shows its waiting state"({ browser }) {
    // a backend of its own: with no record the desk restores nothing
    const fresh = await startBackend();
    try {
      const { context, page } = await windowPage(browser, fresh);
      await page.setViewportSize({ width: 1440, height: 900 });
      await page.goto(fresh.origin + "/replay");
      await page.waitForSelector('[data-terminal="empty"]');
      assert.match(await page.textContent('[data-terminal="empty"]'), /当前没有持仓/);
      assert.deepEqual(await page.evaluate(layoutFaults), []);
      await shoot(page, "desk-empty-1440x900.png");
      await context.close();
    } finally {
      await fresh.stop();
    }
  },

  async "a desk opened in Chinese speaks English once the settings switch the language"({ browser, backend }) {
    const { context, page } = await deskAt(browser, backend, { width: 1920, height: 1080 });
    await tradeReady(page);
    assert.ok((await page.evaluate(chineseOnScreen)).length > 0);
    await page.locator('[data-nav="/settings"]').click();
    await page.locator("[data-settings-lang]").selectOption("en");
    await page.locator('[data-nav="/replay"]').click();
    await page.waitForSelector("[data-order-panel]");
    await page.waitForFunction(() => document.querySelector("[data-order-kind]")?.textContent === "Market");
    assert.deepEqual(await page.evaluate(chineseOnScreen), []);
    await shoot(page, "desk-english-1920x1080.png");
    await context.close();
  },

  async "after a jump with closed trades My replays and Home show the trades' figures"({ browser, backend }) {
    const { context, page } = await deskAt(browser, backend, { width: 1440, height: 900, pick: twoDayFixture("figures.tickbin") });
    await locateTime(page, "2024-03-15T06:00:00");
    await page.waitForFunction(() => document.querySelector("[data-cursor-time]")?.textContent === "2024-03-15 06:00:00.000");
    // a fresh record keeps the trade markers off until the practice menu turns them on
    if (!(await page.evaluate(() => window.__vdDesk.getState().showTradeMarkers))) {
      await page.click("[data-practice-menu] > button");
      await page.click('[data-practice-entry="markers"]');
      await page.keyboard.press("Escape");
      await page.waitForFunction(() => window.__vdDesk.getState().showTradeMarkers);
    }
    // two round trips, each filled and closed by moving on through the data
    for (const [open, close] of [
      ["2024-03-15T07:00:00", "2024-03-15T09:00:00"],
      ["2024-03-15T10:00:00", "2024-03-15T12:00:00"],
    ]) {
      await callForProject(page, "jvr_place_market_order", { side: "sell", volume: 0.3 });
      await locateTime(page, open);
      await page.waitForFunction(() => (window.__vdDesk.getState().account?.positions ?? []).some((p) => p.closedAtMs == null));
      await callForProject(page, "jvr_close_position", {});
      await locateTime(page, close);
      await page.waitForFunction(() => (window.__vdDesk.getState().account?.positions ?? []).every((p) => p.closedAtMs != null));
    }
    // the trades' texts are on the chart, each clear of the candles (placed by the pane itself)
    await page.waitForFunction(() => Number(document.querySelector('[data-candle-chart="primary"]')?.dataset.tradeTexts) >= 2);
    await shoot(page, "desk-trade-texts-1440x900.png");
    // the jump that used to take the figures away
    await locateTime(page, "2024-03-16T02:00:00");
    await page.waitForFunction(() => document.querySelector("[data-cursor-time]")?.textContent === "2024-03-16 02:00:00.000");
    const net = await page.evaluate(() =>
      window.__vdDesk.getState().account.positions.reduce((s, p) => s + (p.realizedPnl ?? 0), 0),
    );
    assert.notEqual(net, 0);
    // Ctrl+S writes the record and says so
    await page.keyboard.press("Control+s");
    await page.waitForFunction(() => document.body.textContent.includes("已保存复盘进度"));

    const signed = (v) => `${v < 0 ? "-" : "+"}$${Math.abs(v).toLocaleString("en-US", { maximumFractionDigits: 2 })}`;
    await page.locator('[data-nav="/projects"]').click();
    const record = page.locator("[data-record]").filter({ hasText: "figures" }).first();
    await record.waitFor();
    const text = await record.textContent();
    assert.ok(!text.includes("待生成") && !text.includes("未回放"), text);
    assert.ok(text.includes(signed(net)), `${text} lacks ${signed(net)}`);
    assert.ok((await page.textContent('[data-view="projects"]')).includes(signed(net)));
    await shoot(page, "projects-after-jump.png");

    await page.locator('[data-nav="/"]').click();
    await page.waitForSelector("[data-home-summary]");
    await page.waitForFunction(() => document.querySelector("[data-home-hero]")?.textContent.includes("训练进度"));
    const hero = await page.textContent("[data-home-hero]");
    assert.ok(!hero.includes("未开始"), hero);
    await shoot(page, "home-after-jump.png");
    await context.close();
  },

  async "the quick jumps at the top right cover none of the newest candles"({ browser, backend }) {
    const { context, page } = await deskAt(browser, backend, { width: 1280, height: 720, pick: twoDayFixture("quick.tickbin") });
    await page.click('[data-chart-menu="timeframe"] > button');
    await page.click('[data-timeframe="5m"]');
    // the fixture's price rises into a top at 05:14: the newest candles are the highest on screen,
    // at the right, where the quick jumps are
    await locateTime(page, "2024-03-15T05:14:00");
    await page.waitForFunction(() => document.querySelector("[data-cursor-time]")?.textContent === "2024-03-15 05:14:00.000");
    await page.waitForSelector('[data-quick="latest"]');
    await page.waitForFunction(() => !document.querySelector("[data-chart-refreshing]"));
    await shoot(page, "desk-quick-jumps-1280x720.png");
    assert.deepEqual(await page.evaluate(candlesUnderQuickJumps), []);
    await context.close();
  },

  async "in English and Chinese the wave analyzer beside the order panel keeps its title on one line and every tab whole inside it"({ browser, backend }) {
    for (const [lang, width] of [["en", 1280], ["en", 1440], ["zh", 1280]]) {
      const what = `${lang} ${width}`;
      const { context, page } = await deskAt(browser, backend, { width, height: 900, lang, pick: twoDayFixture("wave-layout.tickbin") });
      await tradeReady(page);
      // waves on from the indicator library, then the panel opened from its strip beside the chart
      await page.click("[data-open-indicators]");
      await page.click('[data-indicator-tab="structure"]');
      await page.click('[data-structure-add="elliottWave"]');
      await page.keyboard.press("Escape");
      await page.waitForSelector('[data-dialog="indicators"]', { state: "detached" });
      await page.click("[data-wave-open]");
      const panel = page.locator("[data-wave-panel]");
      await panel.waitFor();
      for (const tab of ["teaching", "history"]) {
        await panel.locator(`[data-wave-tab="${tab}"]`).click();
        await page.waitForSelector(`[data-wave-tab="${tab}"][aria-selected="true"]`);
        const faults = await page.evaluate(() => {
          const out = [];
          const panel = document.querySelector("[data-wave-panel]").getBoundingClientRect();
          const order = document.querySelector("[data-order-panel]").getBoundingClientRect();
          const title = document.querySelector("[data-wave-panel] header h2");
          if (title.getClientRects().length !== 1 || title.getBoundingClientRect().height > 2 * parseFloat(getComputedStyle(title).lineHeight) - 1) out.push(`title "${title.textContent}" wraps`);
          for (const tab of document.querySelectorAll("[data-wave-tab]")) {
            const r = tab.getBoundingClientRect();
            if (tab.scrollWidth > tab.clientWidth + 1) out.push(`tab "${tab.textContent}" is cut`);
            if (r.left < panel.left - 0.5 || r.right > panel.right + 0.5) out.push(`tab "${tab.textContent}" leaves the panel`);
            if (Math.min(r.right, order.right) - Math.max(r.left, order.left) > 0.5 && Math.min(r.bottom, order.bottom) - Math.max(r.top, order.top) > 0.5) out.push(`tab "${tab.textContent}" covers the order panel`);
          }
          return out;
        });
        await shoot(page, `desk-wave-panel-${lang}-${width}-${tab}.png`);
        assert.deepEqual(faults, [], `${what} ${tab}`);
      }
      await context.close();
    }
    // the backend keeps the language for the cases that follow: the last round was Chinese
  },
};
