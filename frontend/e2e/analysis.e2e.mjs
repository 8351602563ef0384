// End-to-end flows of the desk's analysis dialog against the browser mode with the real backend.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { buyWhilePlaying, callForProject, openOnDesk, windowPage } from "./harness.mjs";
import { FIXTURE_START, writeTickFile } from "./fixtures.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ARTEFACTS = join(here, "../test-results");

const OPEN = ["jvr_open_tickbin", "jvr_close_tickbin", "jvr_get_ticks", "jvr_get_account", "jvr_get_play_state", "jvr_get_project_health"];
const TRADE = [...OPEN, "jvr_seek_ms", "jvr_set_cursor", "jvr_play", "jvr_pause", "jvr_set_speed", "jvr_place_market_order", "jvr_close_position"];

export const needs = {
  "a closed trade without plan or review shows in the discipline check, the timeline and the export": TRADE,
  "the tools tab shows the data health of the open file and exports diagnostics": [...OPEN, "jvr_export_diagnostics"],
  "the dialog moves by its header, keeps its place and closes": OPEN,
  "an MT4 statement imported from the tools tab is listed, journaled and summed in the report": [...OPEN, "jvr_import_trade_history"],
  "wave checkpoints kept with the project show in the report and take the chart back to them": [...TRADE, "jvr_get_project_state", "jvr_save_project_state"],
};

/** A stored checkpoint as the wave display leaves it in the project record. */
const checkpoint = (id, trigger, sourceId, timeMs, cursorIndex) => ({
  id,
  trigger,
  sourceId,
  timeMs,
  cursorIndex,
  granularity: "5m",
  resultFingerprint: "fp-1",
  candidateId: `cand-${id}`,
  lineageId: "lineage-1",
  parentWaveLabel: "3",
  currentWaveLabel: "5",
  fitScore: 78,
  stabilityScore: 64,
  target: null,
  invalidation: null,
  alignment: "aligned",
  coverage: "full",
  pinned: false,
  candidateContext: {
    ruleSet: "classic-v1",
    kind: "simple",
    patternType: "impulse",
    direction: "up",
    anchors: [{ label: "origin", pivotId: "p0" }, { label: "five", pivotId: "p5" }],
    components: [],
    projectionScope: "candidate",
  },
});

function secondsFixture() {
  const dir = mkdtempSync(join(tmpdir(), "vomardesk-analysis-"));
  return writeTickFile(join(dir, "eurusd.tickbin"), { startMs: FIXTURE_START, count: 20_000, stepMs: 1000 });
}

async function openDesk(browser, backend) {
  const { context, page } = await windowPage(browser, backend);
  const fixture = secondsFixture();
  await context.addInitScript((pick) => {
    window.__vdTestOpenDialog = async () => pick;
    if (!sessionStorage.getItem("vd-e2e-started")) {
      localStorage.clear();
      sessionStorage.setItem("vd-e2e-started", "1");
    }
  }, fixture);
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(backend.origin + "/replay");
  await openOnDesk(page);
  return { context, page };
}

async function openAnalysis(page, tab) {
  await page.click("[data-open-analysis]");
  await page.waitForSelector("[data-analysis-dialog]");
  if (tab) await page.click(`[data-analysis-tab="${tab}"]`);
  await page.waitForSelector(`[data-analysis-body="${tab ?? "report"}"]`);
}

const call = callForProject;

const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent.trim()));

export const tests = {
  async "a closed trade without plan or review shows in the discipline check, the timeline and the export"({ browser, backend }) {
    const { context, page } = await openDesk(browser, backend);
    // A trade placed without a plan.
    const positionId = await buyWhilePlaying(page, FIXTURE_START);
    await call(page, "jvr_close_position", { positionId });
    // The close review offers itself over the analysis dialog, which shows the journal; the trader puts the review off.
    await page.waitForSelector('[data-dialog="close-review"]');
    await page.waitForSelector('[data-analysis-body="journal"]');
    assert.equal(await page.textContent("[data-analysis-title]"), "日志");
    assert.equal(await page.$("[data-journal-window]"), null);
    // the review paused the replay it covers
    await page.waitForFunction(() => window.__vdDesk.getState().playState?.playing === false);
    await page.click("[data-review-later]");
    await page.waitForSelector('[data-dialog="close-review"]', { state: "detached" });

    await openAnalysis(page, "audit");
    assert.equal(await page.textContent("[data-analysis-title]"), "纪律诊断");
    await page.waitForSelector("[data-discipline] [data-issue]");
    assert.deepEqual(await texts(page, "[data-discipline] [data-issue-title]"), ["交易缺少开仓计划", "平仓后缺少复盘"]);
    assert.deepEqual(await page.$$eval("[data-discipline] [data-issue]", (els) => els.map((e) => e.dataset.issue)), ["high", "medium"]);
    assert.match(await page.textContent('[data-analysis-tab="audit"]'), /纪律诊断\s*2$/);
    const actions = await texts(page, "[data-timeline] [data-event] td:nth-child(2) .font-medium");
    assert.ok(actions.includes(`平仓 #${positionId}`) && actions.includes(`开仓 #${positionId}`), actions.join(" | "));
    assert.ok(actions.indexOf(`平仓 #${positionId}`) < actions.indexOf(`开仓 #${positionId}`), actions.join(" | "));
    // Newest first: the desk's time format sorts as text.
    const times = await texts(page, "[data-timeline] [data-event] td:first-child");
    assert.deepEqual(times, [...times].sort().reverse());
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "analysis-audit.png") });

    await page.click('[data-analysis-tab="tools"]');
    await page.waitForSelector("[data-export-trades]:not([disabled])");
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("[data-export-trades]")]);
    assert.match(download.suggestedFilename(), /^EURUSD_\d+\.csv$/);
    const lines = readFileSync(await download.path(), "utf8").split("\n");
    const closed = await page.evaluate(() => window.__vdDesk.getState().account.positions.filter((p) => p.closedAtMs != null).length);
    assert.equal(lines[0], "方向,手数,开仓价,平仓价,开仓时间,平仓时间,已实现盈亏");
    assert.equal(lines.length, closed + 1);
    assert.match(lines[1], /^买入,0\.1,\d+\.\d+,\d+\.\d+,2024-03-15 00:\d\d:\d\d\.\d{3},2024-03-15 00:\d\d:\d\d\.\d{3},-?\d+(\.\d+)?$/);

    // The report computes from the same trade: key figures, then the quality ranking.
    await page.click('[data-analysis-tab="report"]');
    await page.waitForSelector('[data-report-panel="overview"]');
    assert.equal(await page.textContent('[data-cell="总交易数"] dd'), String(closed));
    assert.equal(await page.textContent('[data-cell="计划执行"] dd'), "0/0");
    await page.click('[data-analysis-tab="reportQuality"]');
    await page.waitForSelector('[data-report-panel="quality"]');
    const ranked = await texts(page, "[data-ranked-issue] .font-medium");
    assert.deepEqual(ranked, ["交易缺少开仓计划", "平仓后缺少复盘"]);
    await page.screenshot({ path: join(ARTEFACTS, "analysis-report-quality.png") });
    // Without wave teaching attempts the quality tab says how to get some; the trade R table has no checkpoint to show.
    assert.match(await page.textContent("[data-wave-training-empty]"), /^完成一次 Wave 教学提交后/);
    await page.click('[data-analysis-tab="reportPerformance"]');
    await page.waitForSelector("[data-r-row]");
    assert.deepEqual(await texts(page, "[data-r-row] td:nth-child(3)"), Array(closed).fill("—"));
    await page.click('[data-analysis-tab="report"]');
    await page.waitForSelector('[data-report-panel="overview"]');
    assert.equal(await page.$('[data-report-section="wave-checkpoints"]'), null);

    // The structure review attributes the trade: no Chan buy/sell point is confirmed on the chart.
    await page.click('[data-analysis-tab="reportStructure"]');
    await page.waitForSelector('[data-report-section="structure"]');
    const positions = await page.evaluate(() => window.__vdDesk.getState().account.positions.length);
    assert.deepEqual(await texts(page, "[data-structure-conclusion]"), Array(positions).fill("无匹配买卖点"));
    assert.match(await page.textContent('[data-report-section="structure"] h3'), /0 个已确认买卖点$/);
    assert.equal(await page.textContent("[data-insight-title]"), "样本仍不足");
    assert.equal(await page.textContent('[data-cell="买卖点覆盖"] dd'), "0.0%");
    assert.equal(await page.textContent("[data-match-window]"), "信号查找范围：24小时；优先匹配开仓前最近信号。");
    await page.screenshot({ path: join(ARTEFACTS, "analysis-report-structure.png") });

    await page.click('[data-analysis-tab="reportExport"]');
    await page.screenshot({ path: join(ARTEFACTS, "analysis-report-export.png") });
    const [structure] = await Promise.all([page.waitForEvent("download"), page.click('[data-report-export="结构 CSV"]')]);
    assert.equal(structure.suggestedFilename(), "EURUSD-structure-signals.csv");
    const structureLines = readFileSync(await structure.path(), "utf8").split("\n");
    assert.equal(
      structureLines[0],
      "\uFEFF项目,品种,仓位ID,方向,开仓时间,平仓时间,入场价,净盈亏,实际风险收益,结构结论,信号类型,信号方向,信号时间,信号价格,信号时差,信号时差ms,价差,信号依据,执行诊断,主要改进点",
    );
    assert.equal(structureLines.length, positions + 1);
    const traded = structureLines.find((l) => l.startsWith(`eurusd.tickbin,EURUSD,${positionId},`));
    assert.match(traded, new RegExp(`^eurusd\\.tickbin,EURUSD,${positionId},买入,2024-03-15 00:.*,无匹配买卖点,,,,,—,,—,,样本仍不足,减少无结构证据开仓$`));
    const [wave] = await Promise.all([page.waitForEvent("download"), page.click('[data-report-export="Wave 训练 CSV"]')]);
    assert.equal(wave.suggestedFilename(), "EURUSD-wave-training.csv");
    const waveLines = readFileSync(await wave.path(), "utf8").split("\n");
    assert.deepEqual(waveLines.slice(0, 3), ["\uFEFFWave训练汇总", "项目,品种,指标,值", "eurusd.tickbin,EURUSD,教学模式,关闭"]);
    assert.equal(waveLines.at(-1).split(",").length, 36);

    const [html] = await Promise.all([page.waitForEvent("download"), page.click('[data-report-export="导出 HTML 报告"]')]);
    assert.equal(html.suggestedFilename(), "EURUSD-report.html");
    const page2 = await context.newPage();
    await page2.setContent(readFileSync(await html.path(), "utf8"));
    assert.equal(await page2.title(), "EURUSD — Vomardesk报告");
    assert.equal(await page2.textContent("h1"), "EURUSD");
    assert.ok((await page2.content()).includes(`订单记录（`), "orders section");
    await page2.screenshot({ path: join(ARTEFACTS, "analysis-report-html.png"), fullPage: true });
    const [orders] = await Promise.all([page.waitForEvent("download"), page.click('[data-report-export="导出订单 CSV"]')]);
    const orderLines = readFileSync(await orders.path(), "utf8").split("\n");
    assert.ok(orderLines[0].startsWith("\uFEFF订单ID,类型,方向,状态"));
    assert.ok(orderLines.length >= 3, orderLines.join(" | "));
    await context.close();
  },

  async "the tools tab shows the data health of the open file and exports diagnostics"({ browser, backend }) {
    const { context, page } = await openDesk(browser, backend);
    await openAnalysis(page, "tools");
    await page.waitForFunction(() => /\d/.test(document.querySelector("[data-health-score]")?.textContent ?? ""));
    assert.match(await page.textContent("[data-health-bars]"), /^\d+$/);
    assert.ok((await page.$$("[data-health-note]")).length >= 1);
    // Refresh asks again; the button says so while it waits.
    await page.click("[data-health-refresh]");
    await page.waitForSelector("[data-health-refresh]:not([disabled])");
    await page.click("[data-export-diagnostics]");
    await page.waitForSelector("[data-diagnostics]");
    assert.match(await page.textContent("[data-diagnostics]"), /诊断包：.+错误 \d+ \/ 日志 \d+/);
    // A bookmark added from the tools shows with its cursor.
    await page.click("[data-add-bookmark]");
    await page.waitForSelector("[data-bookmark]");
    assert.match(await page.textContent("[data-bookmark]"), /^#\d+标记 1×$/);
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, "analysis-tools.png") });
    await context.close();
  },

  async "an MT4 statement imported from the tools tab is listed, journaled and summed in the report"({ browser, backend }) {
    const { context, page } = await openDesk(browser, backend);
    const statement = join(mkdtempSync(join(tmpdir(), "vomardesk-mt-")), "statement.csv");
    writeFileSync(
      statement,
      "Ticket,Open Time,Type,Size,Item,Price,S / L,T / P,Close Time,Price,Commission,Swap,Profit\n" +
        "1,2024.01.02 10:00:00,buy,1,eurusd,1.10123,0,0,2024.01.02 11:00:00,1.10456,-7,0,33.3\n" +
        "2,2024.01.03 10:00:00,sell,1,gbpusd,1.27000,0,0,2024.01.03 12:30:00,1.27200,-7,0,-20\n",
    );
    await page.evaluate((path) => (window.__vdTestOpenDialog = async () => path), statement);
    await openAnalysis(page, "tools");
    await page.selectOption("[data-history-zone]", "480");
    await page.click("[data-import-history]");
    const item = '[data-import="statement.csv"]';
    await page.waitForSelector(item);
    // Net of commissions; the statement's UTC+8 times read back as UTC.
    assert.match(await page.textContent(item), /^MT4statement\.csv×2 笔2 行UTC\+8-0\.70.* → 2024-01-03 04:30:00\.000$/);
    const entry = await page.evaluate(() => window.__vdDesk.getState().journal.at(-1));
    assert.equal(entry.title, "MT4 交易历史导入");
    assert.deepEqual(entry.note.split("\n").slice(0, 3), ["文件: statement.csv", "格式: CSV", "时区: UTC+8"]);
    assert.ok(entry.note.includes("交易: 2 笔") && entry.note.includes("胜/负/平: 1/1/0"), entry.note);
    assert.deepEqual(entry.tags, ["external-history", "mt-history", "mt4", "csv"]);
    await page.click('[data-analysis-tab="report"]');
    await page.waitForSelector('[data-report-section="imports"]');
    assert.match(await page.textContent('[data-report-section="imports"] h3'), /1 个文件$/);
    assert.equal(await page.textContent('[data-report-section="imports"] [data-cell="交易"] dd'), "2");
    assert.equal(await page.textContent('[data-report-section="imports"] [data-cell="胜率"] dd'), "50.0%");
    assert.equal(await page.textContent('[data-report-section="imports"] [data-cell="品种"] dd'), "2");
    await context.close();
  },

  async "wave checkpoints kept with the project show in the report and take the chart back to them"({ browser, backend }) {
    const { context, page } = await openDesk(browser, backend);
    const positionId = await buyWhilePlaying(page, FIXTURE_START);
    await call(page, "jvr_close_position", { positionId });
    await page.waitForSelector('[data-dialog="close-review"]');
    // the review paused the replay it covers
    await page.waitForFunction(() => window.__vdDesk.getState().playState?.playing === false);
    await page.click("[data-review-later]");
    await page.waitForFunction(() => !window.__vdDesk.getState().playState?.playing);
    // The wave display of another session left an opening checkpoint and a graded attempt in the record.
    const openedAt = await page.evaluate((id) => window.__vdDesk.getState().account.positions.find((p) => p.id === id).openedAtMs, positionId);
    const projectId = await page.evaluate(() => window.__vdDesk.getState().project.id);
    const wave = {
      settingsVersion: 3,
      displayEnabled: false,
      teaching: {
        version: 1,
        revision: 1,
        enabled: true,
        hintLevel: "guided",
        attempts: [
          {
            id: "attempt-1",
            exercise: "impulse",
            hintLevel: "guided",
            startedAtMs: openedAt - 60_000,
            completedAtMs: openedAt,
            cursorIndex: 600,
            granularity: "5m",
            result: "invalid",
            acceptedAlternative: false,
            scores: { ruleValidity: 40, structure: 60, fibonacci: 50, timing: 70, degree: 80, risk: 30, alternatives: 20 },
            matchedCandidateIds: [],
            feedbackRuleIds: ["IMP-H-003"],
            checkpointId: "wave-open",
            evaluationFingerprint: null,
          },
        ],
      },
      checkpoints: { version: 1, revision: 1, items: [checkpoint("wave-open", "positionOpen", `position:${positionId}`, FIXTURE_START + 300_000, 300)] },
    };
    // Written while the desk is away (on another view), so no autosave of the desk can race it.
    await page.goto(backend.origin + "/settings");
    await page.waitForFunction(() => window.__vdCommands);
    await page.evaluate(
      async ([projectId, wave]) => {
        const record = await window.__vdCommands.callCommand("jvr_get_project_state", { projectId });
        await window.__vdCommands.callCommand("jvr_save_project_state", { projectId, ui: { ...record.ui, wave } });
      },
      [projectId, wave],
    );
    await page.goto(backend.origin + "/replay");
    await page.waitForSelector('[data-desk-chip="ready"]');
    await page.waitForFunction(() => !window.__vdDesk.getState().uiLoading && !window.__vdDesk.getState().busy);

    await openAnalysis(page);
    await page.waitForSelector('[data-report-section="wave-checkpoints"]');
    assert.match(await page.textContent('[data-report-section="wave-checkpoints"] h3'), /1 个上下文$/);
    const row = '[data-wave-checkpoint="wave-open"]';
    assert.match(await page.textContent(row), new RegExp(`^开仓仓位 #${positionId}`));
    assert.match(await page.textContent(row), /拟合 78 · 稳定 64 · 父级 3 · 当前浪 5/);
    assert.match(await page.textContent(row), /显式锚点 0–5/);
    await page.screenshot({ path: join(ARTEFACTS, "analysis-report-wave-checkpoints.png") });
    await page.click('[data-analysis-tab="reportQuality"]');
    await page.waitForSelector('[data-report-section="wave-training"]');
    assert.match(await page.textContent('[data-report-section="wave-training"] h3'), /1 次尝试$/);
    assert.equal(await page.textContent('[data-cell="交易上下文"] dd'), "1");
    assert.match(await page.textContent('[data-wave-attempt="attempt-1"]'), /^无效推动浪引导.*均分 50.*IMP-H-003/);
    assert.match(await page.textContent('[data-rule-family="IMP"]'), /IMP 1 次 \/ 1 命中/);
    await page.screenshot({ path: join(ARTEFACTS, "analysis-report-wave-training.png") });

    await page.click('[data-analysis-tab="reportPerformance"]');
    await page.waitForSelector(`[data-r-row="${positionId}"] [data-wave-position="开"]`);
    assert.equal(await page.getAttribute(`[data-r-row="${positionId}"] [data-wave-position="开"]`, "aria-label"), `定位仓位 ${positionId} 的开仓 Wave 检查点`);

    await page.click('[data-analysis-tab="reportExport"]');
    const [download] = await Promise.all([page.waitForEvent("download"), page.click('[data-report-export="Wave 训练 CSV"]')]);
    const lines = readFileSync(await download.path(), "utf8").split("\n");
    assert.ok(lines.includes("eurusd.tickbin,EURUSD,关联交易上下文,1"), lines.join(" | "));
    assert.match(lines.at(-1), new RegExp(`^eurusd\\.tickbin,EURUSD,attempt-1,推动浪,引导,.*,wave-open,仓位 #${positionId},${positionId},Classic V1,简单形态,推动浪,0-5,,候选级投射,,,,,$`));
    await page.click('[data-analysis-tab="report"]');
    // Back on the overview, locating moves the chart to the checkpoint's timeframe and cursor.
    await page.click(`${row} [data-wave-locate]`);
    await page.waitForFunction(() => {
      const s = window.__vdDesk.getState();
      return s.playState?.cursor === 300 && s.viewTimeframe === "5m" && !s.busy;
    });
    // The header shows the last tick of the 300 revealed, the one the account stands on.
    assert.equal(await page.textContent("[data-cursor-time]"), "2024-03-15 00:04:59.000");
    // Before the opening the position is not in the account: the checkpoint is history now.
    await page.waitForSelector(`${row} >> text=历史来源`);
    await context.close();
  },

  async "the dialog moves by its header, keeps its place and closes"({ browser, backend }) {
    const { context, page } = await openDesk(browser, backend);
    await openAnalysis(page);
    assert.equal(await page.textContent("[data-analysis-title]"), "报告");
    const before = await page.$eval("[data-analysis-dialog]", (el) => el.getBoundingClientRect().toJSON());
    await page.mouse.move(before.x + 200, before.y + 20);
    await page.mouse.down();
    await page.mouse.move(before.x + 150, before.y + 60, { steps: 4 });
    await page.mouse.up();
    await page.waitForFunction(() => localStorage.getItem("tarvik-analysis-dialog-rect-v1") !== null);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("tarvik-analysis-dialog-rect-v1")));
    assert.equal(Math.round(stored.x), Math.round(before.x - 50));
    assert.equal(Math.round(stored.y), Math.round(before.y + 40));
    await page.click("[data-analysis-close]");
    await page.waitForSelector("[data-analysis-dialog]", { state: "detached" });
    // Opened again, it comes back where it was left.
    await openAnalysis(page);
    const after = await page.$eval("[data-analysis-dialog]", (el) => el.getBoundingClientRect().toJSON());
    assert.equal(Math.round(after.x), Math.round(stored.x));
    await context.close();
  },
};
