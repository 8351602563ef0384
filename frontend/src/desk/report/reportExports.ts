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
import { reportExportsTexts as T } from "../../i18n/reportExports";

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

const sideName = (s: string) => (s === "buy" ? T.buy : T.sell);
const kindNames: Record<string, string> = T.kindNames;
const severityNames = T.severityNames;
const opt = (v: unknown) => (isNum(v) ? v : null);

// ---- CSV ----

/** Prices with the symbol's digits, lots to the 0.01 lot step, money in cents: never a float's long tail. */
export function ordersCsv(account: TradingSnapshot | null, digits = 5): string {
  const price = (v: unknown) => (isNum(v) ? fmt.price(v, digits) : null);
  const lines = [csvLine(T.ordersCsvHeader)];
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
  const lines = [csvLine(T.lifecycleCsvHeader)];
  for (const e of advancedEvents(account, journal).events) {
    lines.push(csvLine([e.id, fmt.time(e.timeMs), e.timeMs, typeNames[e.type], stageNames[e.stage], e.links, e.statuses, e.title, e.detail]));
  }
  return withBom(lines.join("\n"));
}

export function structureCsv(project: ExportInput["project"], review: StructureReview, digits: number): string {
  const lines = [
    csvLine(T.structureCsvHeader),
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
    T.waveSummaryTitle,
    csvLine(T.waveSummaryHeader),
    metric(T.teachingMode, report.enabled ? T.enabled : T.disabled),
    metric(T.totalAttempts, report.totalAttempts),
    metric(T.completed, report.completedAttempts),
    metric(T.completionRate, rate(report.completionRatePct)),
    metric(T.acceptedAlternatives, report.acceptedAlternativeAttempts),
    metric(T.linkedCheckpoints, report.linkedAttemptCount),
    metric(T.linkedTradeContexts, report.tradeLinkedAttemptCount),
    metric(T.missingCheckpoints, report.missingCheckpointCount),
    metric(T.resultValid, report.results.valid),
    metric(T.resultInvalid, report.results.invalid),
    metric(T.resultInconclusive, report.results.inconclusive),
    metric(T.resultIncomplete, report.results.incomplete),
    "",
    T.scoreAxesTitle,
    csvLine(T.scoreAxesCsvHeader),
    ...report.scoreAxes.map((a) => csvLine([a.label, a.sampleCount, a.average, a.recentAverage, a.previousAverage, a.delta])),
    "",
    T.exerciseCompletionTitle,
    csvLine(T.exerciseCompletionHeader),
    ...report.exercises.filter((e) => e.totalAttempts > 0).map((e) => csvLine([e.label, e.totalAttempts, e.completedAttempts, rate(e.completionRatePct)])),
    "",
    T.weakRuleFamiliesTitle,
    csvLine(T.weakRuleFamiliesCsvHeader),
    ...report.ruleFamilyWeaknesses.map((f) => csvLine([f.family, f.attemptCount, f.ruleHitCount, isoTime(f.latestCompletedAtMs), f.rules.map((r) => `${r.ruleId} ×${r.count}`).join(" | ")])),
    "",
    T.attemptSummaryTitle,
    csvLine(T.attemptsCsvHeader),
  ];
  for (const a of report.attempts) {
    const ctx = a.checkpointContext;
    const c = ctx?.candidateContext ?? null;
    const v5 = c?.v5Variant ?? null;
    lines.push(
      csvLine([
        file, symbol, a.attemptId, a.exerciseLabel, a.hintLevelLabel, isoTime(a.startedAtMs), isoTime(a.completedAtMs), a.durationMs, a.cursorIndex, a.granularity,
        a.resultLabel, a.acceptedAlternative ? T.yes : T.no, a.averageScore,
        a.scores.ruleValidity, a.scores.structure, a.scores.fibonacci, a.scores.timing, a.scores.degree, a.scores.risk, a.scores.alternatives,
        a.matchedCandidateIds.join(" | "), a.feedbackRuleIds.join(" | "), a.checkpointId,
        ctx?.sourceLabel, ctx?.positionId,
        c ? (ruleSetLabels[c.ruleSet] ?? c.ruleSet) : null,
        c ? (c.kind === "combination" ? T.combination : T.simplePattern) : null,
        c ? patternName(c.patternType) : null,
        c ? anchorsText(c, "-") : null,
        c ? componentsText(c, " | ") : null,
        c ? projectionNote(c) : null,
        v5 ? (variantLabels[v5.variant] ?? v5.variant) : null,
        v5 ? v5.hardRuleIds.join(" | ") : null,
        v5 ? T.parentChildPivots(v5.parentPivotIds.length, v5.childPivotIds.length) : null,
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
    T.contractSize(isNum(c.contractSize) ? c.contractSize.toLocaleString("en-US") : "—"),
    T.leverage(c.leverage ?? "—"),
    T.commissionPerSide(fmt.money(c.commissionPerLotSide)),
    T.slippage(c.slippagePoints ?? "—"),
    T.swapLong(fmt.money(c.swapLongPerLot)),
    T.swapShort(fmt.money(c.swapShortPerLot)),
    T.tripleSwapDay(c.tripleSwapWeekday ?? "—"),
    T.pointValue(c.pointSize ?? "—"),
    T.stopOutLevel(c.stopOutLevel ?? "—"),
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
  const parts = [h2(T.waveTrainingTitle)];
  parts.push(
    summary([
      [T.teachingMode, r.enabled ? T.enabled : T.disabled],
      [T.attemptsCompleted, `${r.totalAttempts} / ${r.completedAttempts}`],
      [T.completionRate, r.completionRatePct === null ? "—" : `${r.completionRatePct}%`],
      [T.acceptedAlternatives, r.acceptedAlternativeAttempts],
      [T.checkpointsTradeContexts, `${r.linkedAttemptCount} / ${r.tradeLinkedAttemptCount}`],
    ]),
  );
  parts.push(h3(T.scoreAxesTitle), table(T.scoreAxesHeader, r.scoreAxes.map((a) => [a.label, a.sampleCount, orDash(a.average), orDash(a.recentAverage), orDash(a.previousAverage), orDash(a.delta)])));
  parts.push(h3(T.weakRuleFamiliesTitle));
  parts.push(
    r.ruleFamilyWeaknesses.length
      ? table(T.weakRuleFamiliesHeader, r.ruleFamilyWeaknesses.map((f) => [f.family, f.attemptCount, f.ruleHitCount, f.rules.map((x) => `${x.ruleId} ×${x.count}`).join(" · ")]))
      : para(T.noFailedRules),
  );
  parts.push(h3(T.attemptSummaryCount(r.attempts.length)));
  parts.push(
    r.attempts.length
      ? table(
          T.attemptsHeader,
          r.attempts.map((a) => {
            const ctx = a.checkpointContext;
            return [
              fmt.time(a.completedAtMs),
              a.exerciseLabel,
              a.resultLabel,
              a.averageScore,
              `${a.granularity.toUpperCase()} / K${a.cursorIndex}`,
              a.acceptedAlternative ? T.yes : T.no,
              a.feedbackRuleIds.join(" · "),
              ctx ? [ctx.sourceLabel, contextText(ctx.candidateContext)].filter(Boolean).join(" · ") : "—",
              orDash(a.checkpointId),
            ];
          }),
        )
      : para(T.noWaveAttempts),
  );
  return parts;
}

function checkpointsHtml(rows: readonly CheckpointRow[]): string[] {
  return [
    h2(T.checkpointsTitle),
    rows.length
      ? table(
          T.checkpointsHeader,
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
              hidden ? T.hidden : r.fitScore,
              hidden ? T.hidden : r.stabilityScore,
              r.checkpointId,
            ];
          }),
        )
      : para(T.noCheckpoints),
  ];
}

function structureHtml(review: StructureReview, digits: number): string[] {
  const { insight } = review;
  const parts = [h2(T.chanReviewTitle), para(T.chanReviewNote)];
  parts.push(
    summary([
      [T.confirmedSignals, review.signalCount],
      [T.countedTrades, review.tradeCount],
      [T.withStructure, review.alignedTrades],
      [T.againstStructure, review.againstTrades],
      [T.noMatchedSignal, review.noSignalTrades],
      [T.withStructureRate, fmt.rate(review.alignmentRate)],
      [T.signalCoverage, fmt.rate(review.coverageRate)],
      [T.matchedWithStructureRate, fmt.rate(review.matchedAlignmentRate)],
      [T.signalSearchRange, fmt.duration(review.matchWindowMs)],
    ]),
  );
  parts.push(
    h3(T.consistencyTitle),
    summary([
      [T.status, statusBadges[insight.status]],
      [T.diagnosis, insight.title],
      [T.summary, insight.detail],
      [T.mainImprovement, insight.primaryFocus],
      [T.withTrendEdge, fmt.r(insight.edgeR)],
      [T.perTradeEdge, fmt.signed(insight.edgePnl)],
    ]),
    table(T.adviceHeader, insight.actions.map((a) => [toneNames[a.tone], a.title, a.detail])),
  );
  parts.push(
    h3(T.directionTitle),
    table(T.directionHeader, review.byAlignment.map((g) => [g.label, fmt.closedOfTotal(g.closedTrades, g.trades), fmt.rate(g.winRate), fmt.signed(g.netProfit), fmt.r(g.avgR)])),
    h3(T.signalKindTitle),
    review.bySignalKind.length
      ? table(T.signalKindHeader, review.bySignalKind.map((g) => [g.label, fmt.closedOfTotal(g.closedTrades, g.trades), fmt.rate(g.alignedRate), fmt.signed(g.netProfit)]))
      : para(T.noMatchedChanSignal),
  );
  parts.push(
    review.rows.length
      ? table(
          T.positionsHeader,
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
      : para(T.noOpenings),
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
  parts.push(`<p class="muted">${escapeHtml([T.generatedBy, T.freeReviewTool, MAKER_SITE, fmt.time(input.nowMs), dataFileName(project?.path)].join(" · "))}</p>`);
  parts.push(h2(T.overviewTitle));
  parts.push(
    summary([
      [T.symbol, symbol],
      [T.priceDigits, project?.digits ?? "—"],
      [T.tradeCount, perf.filledCount],
      [T.winRate, `${(perf.winRate * 100).toFixed(1)}%`],
      [T.profitFactor, formatRatio(perf.profitFactor)],
      [T.netPnl, perf.netProfit.toFixed(2)],
      [T.averageR, isNum(perf.avgR) ? perf.avgR.toFixed(2) : "—"],
      [T.planReview, `${perf.plannedTrades} / ${perf.reviewedTrades}`],
      [T.disciplineScore, quality.score],
      [T.balance, acc(account?.balance)],
      [T.equity, acc(account?.equity)],
      [T.commissionPaid, acc(account?.commissionPaid)],
      [T.swap, acc(account?.swapPaid)],
      [T.costModel, costModelText(account)],
    ]),
  );
  const wave = waveViews(input.wave, account?.positions);
  parts.push(...waveTrainingHtml(wave.training), ...checkpointsHtml(wave.rows));
  parts.push(...structureHtml(structureReview(account, journal, input.signals, project?.digits), project?.digits ?? 5));
  parts.push(h2(T.importedHistoryTitle(imports.length)));
  if (imports.length) {
    parts.push(
      summary([
        [T.importedTrades, totals.trades],
        [T.importedWinRate, `${totals.winRate.toFixed(1)}%`],
        [T.importedNetPnl, fmt.signed(totals.netProfit)],
        [T.importedCommission, fmt.signed(totals.commission)],
        [T.importedSymbols, totals.symbols],
        [T.returnedCountedRows, rowsText(totals)],
        [T.timeRange, range(totals.firstMs, totals.lastMs)],
        [T.importWarnings, totals.issues],
      ]),
    );
    parts.push(
      table(
        T.importsHeader,
        imports.map((i) => {
          const total = Math.max(i.summary.totalRows, i.summary.importedRows, i.rows.length);
          const rows = total <= 0 ? "0" : i.rows.length !== total ? `${i.rows.length} / ${total}` : String(total);
          return [i.platform, i.sourceFormat.toUpperCase(), i.fileName, zone(i.timezoneOffsetMinutes), rows, i.summary.tradeCount, fmt.signed(i.summary.netProfit), range(i.summary.firstMs, i.summary.lastMs), i.issues.length + i.issuesOmitted, i.summary.symbols.map((s) => s.symbol).join(", ")];
        }),
      ),
    );
  } else parts.push(para(T.noImportedHistory));
  parts.push(h2(T.aiReviewTitle(ai.length)));
  parts.push(
    ai.length
      ? table(
          T.aiReviewHeader,
          ai.map((a) => [
            fmt.time(a.timeMs),
            aiKindName(a.analysisKind),
            `${a.provider.toUpperCase()} / ${a.model}`,
            `${a.qualityLabel} ${a.qualityScore}`,
            a.summary,
            { text: "", html: a.actionItems.length ? a.actionItems.slice(0, 6).map((x) => escapeHtml(`[${priorityName(x.priority)}] ${x.title}: ${x.detail}`)).join("<br>") : "—" },
          ]),
        )
      : para(T.noAiReview),
  );
  parts.push(h2(T.advancedOrdersTitle(advanced.events.length)));
  if (advanced.events.length) {
    const s = advanced.summary;
    parts.push(summary([[T.ocoOrders, s.oco], [T.ifDoneOrders, s.ifd], [T.reversals, s.reverse], [T.ladders, s.ladderTp], [T.completedEvents, s.completed]]));
    parts.push(table(T.advancedOrdersHeader, advanced.events.map((e) => [fmt.time(e.timeMs), typeNames[e.type], stageNames[e.stage], e.links, e.statuses, e.title, e.detail])));
  } else parts.push(para(T.noAdvancedOrders));
  parts.push(h2(T.ordersTitle(orders.length)));
  parts.push(
    orders.length
      ? table(
          ["#", T.orderType, T.orderSide, T.status, T.orderVolume, T.orderLimitPrice, T.orderStopTrigger, T.orderSubmitted, T.orderFilled, T.orderFillPrice, T.orderCommission, T.orderPosition, T.orderOcoPeer],
          orders.map((o) => [o.id, kindNames[o.kind] ?? o.kind, sideName(o.side), orderStatusLabels[o.status] ?? o.status, { text: o.volume, num: true }, opt(o.limitPrice) ?? "", opt(o.stopPrice) ?? "", fmt.time(o.createdAtMs), fmt.time(o.fillAtMs), opt(o.fillPrice) ?? "", { text: fmt.money(o.commission), num: true }, opt(o.linkedPosition) ?? "", opt(o.ocoPeer) ?? ""]),
        )
      : para(T.noOrders),
  );
  parts.push(h2(T.tradeRTitle(rRows.length)));
  parts.push(
    rRows.length
      ? table(
          ["#", T.orderSide, T.plannedR, T.actualR, T.maxFavourable, T.maxAdverse, T.orderCommission, T.overnight, T.netPnl, T.openTime, T.closeTime],
          rRows.map((r) => [r.positionId, sideName(r.side), fmt.r(r.plannedR), fmt.r(r.actualR), fmt.r(r.maxFavorableR), fmt.r(r.maxAdverseR), fmt.money(r.commission), fmt.money(r.swap), fmt.signed(r.realizedPnl), fmt.time(r.openedAtMs), fmt.time(r.closedAtMs)]),
        )
      : para(T.noTradeReviews),
  );
  parts.push(h2(T.disciplineTitle), table(T.disciplineHeader, disciplineRanking(account, journal).map((i) => [severityNames[i.severity], i.count, i.title, i.detail])));
  parts.push(h2(T.commonMistakesTitle));
  parts.push(mistakes.length ? table(T.mistakesHeader, mistakes.map((m) => [m.label, m.count, `${m.percent.toFixed(1)}%`])) : para(T.noMistakes));
  const entries = [...journal].sort((a, b) => b.timeMs - a.timeMs || b.id - a.id);
  parts.push(h2(T.journalTitle(entries.length)));
  parts.push(
    entries.length
      ? table(
          T.journalHeader,
          entries.map((e) => [fmt.time(e.timeMs), e.title, e.emotion ?? "", e.tags.map(tagName).join(", "), { text: "", html: escapeHtml(e.note).replace(/\r?\n/g, "<br>") }]),
        )
      : para(T.noJournal),
  );
  return `<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>${escapeHtml(T.pageTitle(symbol))}</title><style>${STYLE}</style></head>
<body>
${parts.join("\n")}
</body></html>
`;
}
