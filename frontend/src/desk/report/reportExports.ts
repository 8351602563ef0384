// The trade report's downloads: the order list and the advanced order record
// as CSV, and the whole report as one self-contained HTML page.
import { fmtVolume } from "../journal/trades";
import { formatRatio } from "../terminal/figures";
import { orderStatusLabels } from "../../i18n/journal";
import { csvLine, withBom } from "../../lib/csv";
import { tagLabel } from "../journal/entries";
import type { JournalEntry, TradingSnapshot } from "../deskPorts";
import type { TradeHistoryImport } from "../analysis/analysisModel";
import {
  advancedEvents,
  aiItems,
  aiKindName,
  disciplineRanking,
  fmt,
  importedTotals,
  isNum,
  mistakeCounts,
  performanceSummary,
  priorityName,
  qualityScore,
  rowsText,
  stageNames,
  tradeRRows,
  typeNames,
} from "./reportModel";
import {
  anchorsText,
  componentsText,
  contextText,
  patternName,
  projectionNote,
  ruleSetLabels,
  variantLabels,
  waveViews,
  type CheckpointRow,
  type WaveInputs,
  type WaveTrainingReport,
} from "./waveReport";
import { conclusionLabels, signalKindLabels, statusBadges, structureReview, toneNames, type ReviewSignal, type StructureReview } from "./structureReview";

export interface ExportInput {
  project: { symbol: string; digits: number; path: string } | null;
  account: TradingSnapshot | null;
  journal: readonly JournalEntry[];
  imports: readonly TradeHistoryImport[];
  signals?: readonly ReviewSignal[];
  wave?: WaveInputs | null;
  nowMs: number;
}

export function exportBaseName(symbol: string | null | undefined): string {
  const base = (symbol ?? "").replace(/[^A-Za-z0-9_-]+/g, "_").slice(0, 40);
  return base || "project";
}

export const dataFileName = (path: string | null | undefined) => (path ? (path.split(/[\\/]/).pop() ?? path) : "");

/** The maker's web site, named in the HTML report's footer line. */
const MAKER_SITE = "https://www.vomardesk.com";

const sideName = (s: string) => (s === "buy" ? "买入" : "卖出");
const kindNames: Record<string, string> = { market: "市价单", limit: "限价单", stop: "止损单" };
const severityNames = { high: "高", medium: "中", low: "低" } as const;
const opt = (v: unknown) => (isNum(v) ? v : null);

// ---- CSV ----

/** Prices with the symbol's digits, lots to the 0.01 lot step, money in cents: never a float's long tail. */
export function ordersCsv(account: TradingSnapshot | null, digits = 5): string {
  const price = (v: unknown) => (isNum(v) ? fmt.price(v, digits) : null);
  const lines = [csvLine(["订单ID", "类型", "方向", "状态", "手数", "限价", "止损触发价", "提交时间", "成交时间", "成交价", "手续费", "关联仓位", "二选一挂单对手"])];
  for (const o of account?.orders ?? []) {
    lines.push(
      csvLine([
        o.id,
        kindNames[o.kind] ?? o.kind,
        sideName(o.side),
        orderStatusLabels[o.status] ?? o.status,
        isNum(o.volume) ? fmtVolume(o.volume) : null,
        price(o.limitPrice),
        price(o.stopPrice),
        fmt.time(o.createdAtMs),
        fmt.time(o.fillAtMs),
        price(o.fillPrice),
        isNum(o.commission) ? fmt.money(o.commission) : null,
        opt(o.linkedPosition),
        opt(o.ocoPeer),
      ]),
    );
  }
  return withBom(lines.join("\n"));
}

export function lifecycleCsv(account: TradingSnapshot | null, journal: readonly JournalEntry[]): string {
  const lines = [csvLine(["事件ID", "时间", "时间戳MS", "类型", "阶段", "关联", "当前状态", "标题", "摘要"])];
  for (const e of advancedEvents(account, journal).events) {
    lines.push(csvLine([e.id, fmt.time(e.timeMs), e.timeMs, typeNames[e.type], stageNames[e.stage], e.links, e.statuses, e.title, e.detail]));
  }
  return withBom(lines.join("\n"));
}

export function structureCsv(project: ExportInput["project"], review: StructureReview, digits: number): string {
  const lines = [
    csvLine([
      "项目", "品种", "仓位ID", "方向", "开仓时间", "平仓时间", "入场价", "净盈亏", "实际风险收益", "结构结论", "信号类型", "信号方向",
      "信号时间", "信号价格", "信号时差", "信号时差ms", "价差", "信号依据", "执行诊断", "主要改进点",
    ]),
  ];
  const price = (v: number | null) => (v === null ? "" : fmt.price(v, digits));
  for (const r of review.rows) {
    lines.push(
      csvLine([
        dataFileName(project?.path),
        project?.symbol ?? "",
        r.positionId,
        sideName(r.side),
        fmt.time(r.openedAtMs),
        fmt.time(r.closedAtMs),
        fmt.price(r.entryPrice, digits),
        fmt.signed(r.realizedPnl),
        fmt.r(r.actualR),
        conclusionLabels[r.alignment],
        r.signalKind ? (signalKindLabels[r.signalKind] ?? r.signalKind) : "",
        r.signalSide ? sideName(r.signalSide) : "",
        fmt.time(r.signalTimeMs),
        price(r.signalPrice),
        fmt.timeDiff(r.timeDeltaMs),
        r.timeDeltaMs,
        fmt.price(r.priceDistance === null ? null : Math.abs(r.priceDistance), digits),
        r.signalReason,
        review.insight.title,
        review.insight.primaryFocus,
      ]),
    );
  }
  return withBom(lines.join("\n"));
}

/** A safe non-negative integer time in the desk's style, else empty. */
const isoTime = (v: unknown) => (typeof v === "number" && Number.isSafeInteger(v) && v >= 0 ? fmt.time(v) : "");
const rate = (v: number | null) => (v === null ? "" : `${v}%`);

export function waveTrainingCsv(project: ExportInput["project"], report: WaveTrainingReport): string {
  const file = dataFileName(project?.path);
  const symbol = project?.symbol ?? "";
  const metric = (name: string, value: unknown) => csvLine([file, symbol, name, value]);
  const lines = [
    "Wave训练汇总",
    csvLine(["项目", "品种", "指标", "值"]),
    metric("教学模式", report.enabled ? "启用" : "关闭"),
    metric("总尝试", report.totalAttempts),
    metric("已完成", report.completedAttempts),
    metric("完成率", rate(report.completionRatePct)),
    metric("接受替代候选", report.acceptedAlternativeAttempts),
    metric("关联检查点", report.linkedAttemptCount),
    metric("关联交易上下文", report.tradeLinkedAttemptCount),
    metric("缺失检查点", report.missingCheckpointCount),
    metric("有效", report.results.valid),
    metric("无效", report.results.invalid),
    metric("待定", report.results.inconclusive),
    metric("未完成", report.results.incomplete),
    "",
    "七轴评分",
    csvLine(["维度", "样本", "平均", "最近8次", "前8次", "趋势"]),
    ...report.scoreAxes.map((a) => csvLine([a.label, a.sampleCount, a.average, a.recentAverage, a.previousAverage, a.delta])),
    "",
    "练习完成率",
    csvLine(["练习", "总尝试", "已完成", "完成率"]),
    ...report.exercises.filter((e) => e.totalAttempts > 0).map((e) => csvLine([e.label, e.totalAttempts, e.completedAttempts, rate(e.completionRatePct)])),
    "",
    "薄弱规则家族",
    csvLine(["家族", "涉及尝试", "命中次数", "最近时间", "规则"]),
    ...report.ruleFamilyWeaknesses.map((f) => csvLine([f.family, f.attemptCount, f.ruleHitCount, isoTime(f.latestCompletedAtMs), f.rules.map((r) => `${r.ruleId} ×${r.count}`).join(" | ")])),
    "",
    "尝试摘要",
    csvLine([
      "项目", "品种", "尝试ID", "练习", "提示级别", "开始时间", "完成时间", "耗时ms", "游标", "周期", "结果", "接受替代候选", "平均分",
      "规则有效性", "结构完整性", "斐波那契", "时间关系", "浪级一致性", "风险边界", "替代方案", "匹配候选", "反馈规则", "检查点ID",
      "检查点上下文", "关联仓位", "规则集", "候选类型", "形态", "显式锚点", "组件", "投射边界", "V5变体", "V5硬规则", "V5父子Pivot", "V5未解析上下文", "评估指纹",
    ]),
  ];
  for (const a of report.attempts) {
    const ctx = a.checkpointContext;
    const c = ctx?.candidateContext ?? null;
    const v5 = c?.v5Variant ?? null;
    lines.push(
      csvLine([
        file, symbol, a.attemptId, a.exerciseLabel, a.hintLevelLabel, isoTime(a.startedAtMs), isoTime(a.completedAtMs), a.durationMs, a.cursorIndex, a.granularity,
        a.resultLabel, a.acceptedAlternative ? "是" : "否", a.averageScore,
        a.scores.ruleValidity, a.scores.structure, a.scores.fibonacci, a.scores.timing, a.scores.degree, a.scores.risk, a.scores.alternatives,
        a.matchedCandidateIds.join(" | "), a.feedbackRuleIds.join(" | "), a.checkpointId,
        ctx?.sourceLabel, ctx?.positionId,
        c ? (ruleSetLabels[c.ruleSet] ?? c.ruleSet) : null,
        c ? (c.kind === "combination" ? "组合" : "简单形态") : null,
        c ? patternName(c.patternType) : null,
        c ? anchorsText(c, "-") : null,
        c ? componentsText(c, " | ") : null,
        c ? projectionNote(c) : null,
        v5 ? (variantLabels[v5.variant] ?? v5.variant) : null,
        v5 ? v5.hardRuleIds.join(" | ") : null,
        v5 ? `父 ${v5.parentPivotIds.length} / 子 ${v5.childPivotIds.length}` : null,
        v5 ? v5.unresolvedContext.join(" | ") : null,
        a.evaluationFingerprint,
      ]),
    );
  }
  return withBom(lines.join("\n"));
}

// ---- HTML ----

/** Escapes a text for HTML; the ampersand first so nothing is escaped twice. */
export const escapeHtml = (v: unknown) =>
  String(v ?? "")
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;");

/** Tag names as the journal shows them. */
export const tagName = tagLabel;

export function costModelText(account: TradingSnapshot | null): string {
  const c = account?.costModel;
  if (!account || !c) return "—";
  return [
    `合约 ${isNum(c.contractSize) ? c.contractSize.toLocaleString("en-US") : "—"}`,
    `杠杆 1:${c.leverage ?? "—"}`,
    `单边手续费 ${fmt.money(c.commissionPerLotSide)}/手`,
    `滑点 ${c.slippagePoints ?? "—"} 点`,
    `多单隔夜 ${fmt.money(c.swapLongPerLot)}/手`,
    `空单隔夜 ${fmt.money(c.swapShortPerLot)}/手`,
    `三倍隔夜周${c.tripleSwapWeekday ?? "—"}`,
    `点值 ${c.pointSize ?? "—"}`,
    `止损线 ${c.stopOutLevel ?? "—"}%`,
  ].join(" · ");
}

const STYLE = `body{font-family:system-ui,sans-serif;max-width:960px;margin:24px auto;padding:0 16px;color:#111}
table{border-collapse:collapse;width:100%;font-size:13px;margin:8px 0 16px}
th,td{border:1px solid #e5e7eb;padding:4px 8px;text-align:left}
th{background:#f9fafb;font-weight:600}
table.summary{width:auto;min-width:320px}table.summary th{width:160px}
td.num{text-align:right;font-variant-numeric:tabular-nums}td.note{white-space:pre-wrap}
.muted{color:#666;font-size:12px}`;

type Cell = { text: unknown; num?: boolean; html?: string };
const cell = (c: Cell | unknown): string => {
  const v = (c && typeof c === "object" && "text" in (c as object) ? c : { text: c }) as Cell;
  return `<td${v.num ? ' class="num"' : ""}>${v.html ?? escapeHtml(v.text)}</td>`;
};
const table = (head: string[], rows: unknown[][]) =>
  `<table><thead><tr>${head.map((h) => `<th>${escapeHtml(h)}</th>`).join("")}</tr></thead><tbody>${rows.map((r) => `<tr>${r.map(cell).join("")}</tr>`).join("")}</tbody></table>`;
const summary = (pairs: [string, unknown][]) =>
  `<table class="summary"><tbody>${pairs.map(([k, v]) => `<tr><th>${escapeHtml(k)}</th>${cell(v)}</tr>`).join("")}</tbody></table>`;
const h2 = (t: string) => `<h2>${escapeHtml(t)}</h2>`;
const para = (t: string) => `<p>${escapeHtml(t)}</p>`;
const range = (a: number | null, b: number | null) => (a === null || b === null ? "—" : a === b ? fmt.time(a) : `${fmt.time(a)} - ${fmt.time(b)}`);
const zone = (m: number) => {
  if (!m) return "UTC";
  const abs = Math.abs(m);
  return `UTC${m < 0 ? "-" : "+"}${Math.floor(abs / 60)}${abs % 60 ? `:${String(abs % 60).padStart(2, "0")}` : ""}`;
};

const h3 = (t: string) => `<h3>${escapeHtml(t)}</h3>`;
const orDash = (v: unknown) => (v === null || v === undefined || v === "" ? "—" : v);

function waveTrainingHtml(r: WaveTrainingReport): string[] {
  const parts = [h2("Wave 训练")];
  parts.push(
    summary([
      ["教学模式", r.enabled ? "启用" : "关闭"],
      ["总尝试 / 已完成", `${r.totalAttempts} / ${r.completedAttempts}`],
      ["完成率", r.completionRatePct === null ? "—" : `${r.completionRatePct}%`],
      ["接受替代候选", r.acceptedAlternativeAttempts],
      ["检查点 / 交易上下文", `${r.linkedAttemptCount} / ${r.tradeLinkedAttemptCount}`],
    ]),
  );
  parts.push(h3("七轴评分"), table(["维度", "样本", "平均", "最近 8 次", "前 8 次", "趋势"], r.scoreAxes.map((a) => [a.label, a.sampleCount, orDash(a.average), orDash(a.recentAverage), orDash(a.previousAverage), orDash(a.delta)])));
  parts.push(h3("薄弱规则家族"));
  parts.push(
    r.ruleFamilyWeaknesses.length
      ? table(["家族", "涉及尝试", "命中", "规则"], r.ruleFamilyWeaknesses.map((f) => [f.family, f.attemptCount, f.ruleHitCount, f.rules.map((x) => `${x.ruleId} ×${x.count}`).join(" · ")]))
      : para("暂无失败规则样本。"),
  );
  parts.push(h3(`尝试摘要（${r.attempts.length}）`));
  parts.push(
    r.attempts.length
      ? table(
          ["完成时间", "练习", "结果", "平均分", "位置", "替代候选", "反馈规则", "上下文", "检查点 ID"],
          r.attempts.map((a) => {
            const ctx = a.checkpointContext;
            return [
              fmt.time(a.completedAtMs),
              a.exerciseLabel,
              a.resultLabel,
              a.averageScore,
              `${a.granularity.toUpperCase()} / K${a.cursorIndex}`,
              a.acceptedAlternative ? "是" : "否",
              a.feedbackRuleIds.join(" · "),
              ctx ? [ctx.sourceLabel, contextText(ctx.candidateContext)].filter(Boolean).join(" · ") : "—",
              orDash(a.checkpointId),
            ];
          }),
        )
      : para("暂无 Wave 教学尝试。"),
  );
  return parts;
}

function checkpointsHtml(rows: readonly CheckpointRow[]): string[] {
  return [
    h2("Wave 关键节点"),
    rows.length
      ? table(
          ["时间", "类型", "来源", "位置", "规则集 / 形态 / 边界", "组件", "拟合", "稳定", "检查点 ID"],
          rows.map((r) => {
            const c = r.candidateContext;
            const hidden = !!c?.v5Variant;
            return [
              fmt.time(r.timeMs),
              r.triggerLabel,
              r.sourceLabel,
              `${r.granularity.toUpperCase()} / K${r.cursorIndex}`,
              orDash(contextText(c)),
              c && c.components.length ? componentsText(c, " | ") : "—",
              hidden ? "已隐藏" : r.fitScore,
              hidden ? "已隐藏" : r.stabilityScore,
              r.checkpointId,
            ];
          }),
        )
      : para("暂无可导出的 Wave 关键节点。"),
  ];
}

function structureHtml(review: StructureReview, digits: number): string[] {
  const { insight } = review;
  const parts = [h2("Chan V1 买卖点复盘"), para("仅统计本项目交易样本，不代表买卖点胜率或预测概率。")];
  parts.push(
    summary([
      ["已确认买卖点", review.signalCount],
      ["统计交易", review.tradeCount],
      ["顺结构", review.alignedTrades],
      ["逆结构", review.againstTrades],
      ["无匹配买卖点", review.noSignalTrades],
      ["顺结构率", fmt.rate(review.alignmentRate)],
      ["买卖点覆盖", fmt.rate(review.coverageRate)],
      ["已匹配样本顺结构率", fmt.rate(review.matchedAlignmentRate)],
      ["信号查找范围", fmt.duration(review.matchWindowMs)],
    ]),
  );
  parts.push(
    h3("执行一致性诊断"),
    summary([
      ["状态", statusBadges[insight.status]],
      ["诊断", insight.title],
      ["摘要", insight.detail],
      ["主要改进点", insight.primaryFocus],
      ["顺势收益差", fmt.r(insight.edgeR)],
      ["单笔结构优势", fmt.signed(insight.edgePnl)],
    ]),
    table(["类型", "建议", "说明"], insight.actions.map((a) => [toneNames[a.tone], a.title, a.detail])),
  );
  parts.push(
    h3("结构方向表现"),
    table(["分类", "已平/总数", "样本胜率", "净盈亏", "平均风险收益"], review.byAlignment.map((g) => [g.label, fmt.closedOfTotal(g.closedTrades, g.trades), fmt.rate(g.winRate), fmt.signed(g.netProfit), fmt.r(g.avgR)])),
    h3("买卖点类型表现"),
    review.bySignalKind.length
      ? table(["买卖点", "已平/总数", "顺结构率", "净盈亏"], review.bySignalKind.map((g) => [g.label, fmt.closedOfTotal(g.closedTrades, g.trades), fmt.rate(g.alignedRate), fmt.signed(g.netProfit)]))
      : para("暂无匹配到具体缠论买卖点的交易。"),
  );
  parts.push(
    review.rows.length
      ? table(
          ["仓位", "方向", "开仓时间", "入场价", "结构证据", "时差", "价差", "实际风险收益", "结论", "规则依据"],
          review.rows.map((r) => [
            `#${r.positionId}`,
            sideName(r.side),
            fmt.time(r.openedAtMs),
            fmt.price(r.entryPrice, digits),
            r.signalLabel,
            fmt.timeDiff(r.timeDeltaMs),
            fmt.price(r.priceDistance, digits),
            fmt.r(r.actualR),
            conclusionLabels[r.alignment],
            r.signalReason || "—",
          ]),
        )
      : para("暂无可统计的开仓记录。"),
  );
  return parts;
}

export function htmlReport(input: ExportInput): string {
  const { project, account, journal, imports } = input;
  const symbol = project?.symbol ?? "";
  const perf = performanceSummary(account, journal);
  const quality = qualityScore(account, journal);
  const totals = importedTotals(imports);
  const ai = aiItems(journal);
  const advanced = advancedEvents(account, journal);
  const orders = account?.orders ?? [];
  const rRows = tradeRRows(account, journal);
  const mistakes = mistakeCounts(journal);
  const acc = (v: unknown) => (account ? fmt.money(v) : "—");
  const parts: string[] = [];
  parts.push(`<h1>${escapeHtml(symbol)}</h1>`);
  parts.push(`<p class="muted">${escapeHtml(["由Vomardesk生成", "免费交易复盘工具", MAKER_SITE, fmt.time(input.nowMs), dataFileName(project?.path)].join(" · "))}</p>`);
  parts.push(h2("复盘概览"));
  parts.push(
    summary([
      ["品种", symbol],
      ["价格小数位", project?.digits ?? "—"],
      ["交易次数", perf.filledCount],
      ["胜率", `${(perf.winRate * 100).toFixed(1)}%`],
      ["盈亏比", formatRatio(perf.profitFactor)],
      ["净盈亏", perf.netProfit.toFixed(2)],
      ["平均风险收益 R", isNum(perf.avgR) ? perf.avgR.toFixed(2) : "—"],
      ["计划 / 复盘", `${perf.plannedTrades} / ${perf.reviewedTrades}`],
      ["纪律评分", quality.score],
      ["余额", acc(account?.balance)],
      ["净值", acc(account?.equity)],
      ["已付手续费", acc(account?.commissionPaid)],
      ["隔夜利息", acc(account?.swapPaid)],
      ["成本模型", costModelText(account)],
    ]),
  );
  const wave = waveViews(input.wave, account?.positions);
  parts.push(...waveTrainingHtml(wave.training), ...checkpointsHtml(wave.rows));
  parts.push(...structureHtml(structureReview(account, journal, input.signals, project?.digits), project?.digits ?? 5));
  parts.push(h2(`MT4/MT5 导入历史（${imports.length}）`));
  if (imports.length) {
    parts.push(
      summary([
        ["导入交易", totals.trades],
        ["导入胜率", `${totals.winRate.toFixed(1)}%`],
        ["导入净盈亏", fmt.signed(totals.netProfit)],
        ["导入手续费", fmt.signed(totals.commission)],
        ["导入品种数", totals.symbols],
        ["返回 / 统计行", rowsText(totals)],
        ["时间范围", range(totals.firstMs, totals.lastMs)],
        ["导入提示", totals.issues],
      ]),
    );
    parts.push(
      table(
        ["平台", "格式", "文件", "时区", "返回 / 统计行", "交易", "净盈亏", "时间范围", "提示", "品种"],
        imports.map((i) => {
          const total = Math.max(i.summary.totalRows, i.summary.importedRows, i.rows.length);
          const rows = total <= 0 ? "0" : i.rows.length !== total ? `${i.rows.length} / ${total}` : String(total);
          return [i.platform, i.sourceFormat.toUpperCase(), i.fileName, zone(i.timezoneOffsetMinutes), rows, i.summary.tradeCount, fmt.signed(i.summary.netProfit), range(i.summary.firstMs, i.summary.lastMs), i.issues.length + i.issuesOmitted, i.summary.symbols.map((s) => s.symbol).join(", ")];
        }),
      ),
    );
  } else parts.push(para("暂无外部交易历史。"));
  parts.push(h2(`AI 复盘沉淀（${ai.length}）`));
  parts.push(
    ai.length
      ? table(
          ["时间", "类型", "模型", "数据质量", "总评", "下一步动作"],
          ai.map((a) => [
            fmt.time(a.timeMs),
            aiKindName(a.analysisKind),
            `${a.provider.toUpperCase()} / ${a.model}`,
            `${a.qualityLabel} ${a.qualityScore}`,
            a.summary,
            { text: "", html: a.actionItems.length ? a.actionItems.slice(0, 6).map((x) => escapeHtml(`[${priorityName(x.priority)}] ${x.title}: ${x.detail}`)).join("<br>") : "—" },
          ]),
        )
      : para("暂无已沉淀的 AI 复盘结论。"),
  );
  parts.push(h2(`高级订单记录（${advanced.events.length}）`));
  if (advanced.events.length) {
    const s = advanced.summary;
    parts.push(summary([["二选一挂单", s.oco], ["成交后保护单", s.ifd], ["反手", s.reverse], ["分批止盈", s.ladderTp], ["已完成事件", s.completed]]));
    parts.push(table(["时间", "类型", "阶段", "关联", "当前状态", "标题", "摘要"], advanced.events.map((e) => [fmt.time(e.timeMs), typeNames[e.type], stageNames[e.stage], e.links, e.statuses, e.title, e.detail])));
  } else parts.push(para("暂无高级订单记录。"));
  parts.push(h2(`订单记录（${orders.length}）`));
  parts.push(
    orders.length
      ? table(
          ["#", "类型", "方向", "状态", "手数", "限价", "止损触发价", "提交时间", "成交时间", "成交价", "手续费", "关联仓位", "二选一挂单对手"],
          orders.map((o) => [o.id, kindNames[o.kind] ?? o.kind, sideName(o.side), orderStatusLabels[o.status] ?? o.status, { text: o.volume, num: true }, opt(o.limitPrice) ?? "", opt(o.stopPrice) ?? "", fmt.time(o.createdAtMs), fmt.time(o.fillAtMs), opt(o.fillPrice) ?? "", { text: fmt.money(o.commission), num: true }, opt(o.linkedPosition) ?? "", opt(o.ocoPeer) ?? ""]),
        )
      : para("暂无订单记录。"),
  );
  parts.push(h2(`单笔交易 R / 最大浮盈 / 最大浮亏（${rRows.length}）`));
  parts.push(
    rRows.length
      ? table(
          ["#", "方向", "计划 R", "实际 R", "最大浮盈", "最大浮亏", "手续费", "隔夜", "净盈亏", "开仓时间", "平仓时间"],
          rRows.map((r) => [r.positionId, sideName(r.side), fmt.r(r.plannedR), fmt.r(r.actualR), fmt.r(r.maxFavorableR), fmt.r(r.maxAdverseR), fmt.money(r.commission), fmt.money(r.swap), fmt.signed(r.realizedPnl), fmt.time(r.openedAtMs), fmt.time(r.closedAtMs)]),
        )
      : para("暂无可统计的单笔交易复盘。"),
  );
  parts.push(h2("纪律检查"), table(["程度", "次数", "问题", "说明"], disciplineRanking(account, journal).map((i) => [severityNames[i.severity], i.count, i.title, i.detail])));
  parts.push(h2("常见问题"));
  parts.push(mistakes.length ? table(["错误类型", "次数", "占比"], mistakes.map((m) => [m.label, m.count, `${m.percent.toFixed(1)}%`])) : para("暂无错误类型记录。"));
  const entries = [...journal].sort((a, b) => b.timeMs - a.timeMs || b.id - a.id);
  parts.push(h2(`复盘日记（${entries.length}）`));
  parts.push(
    entries.length
      ? table(
          ["时间", "标题", "情绪", "标签", "记录"],
          entries.map((e) => [fmt.time(e.timeMs), e.title, e.emotion ?? "", e.tags.map(tagName).join(", "), { text: "", html: escapeHtml(e.note).replace(/\r?\n/g, "<br>") }]),
        )
      : para("暂无复盘日记。"),
  );
  return `<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>${escapeHtml(`${symbol} — Vomardesk报告`)}</title><style>${STYLE}</style></head>
<body>
${parts.join("\n")}
</body></html>
`;
}
