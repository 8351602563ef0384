// The sections of the detached analysis window for a tab, as label/value cells
// formatted from the snapshot: money with 2 decimals, ratios as percentages
// with 1 decimal, "—" for an absent value, grouped integers.
import type { AnalysisTab } from "../../i18n/analysis";
import { accountSubtitles, detachedTexts as T, sectionTitles } from "../../i18n/detached";
import type { AnalysisSnapshot } from "./detachedModel";
import { analysisSectionsTexts as TT } from "../../i18n/analysisSections";

export type Tone = "positive" | "negative" | "warning" | undefined;
export interface Cell {
  label: string;
  value: string;
  tone?: Tone;
}
export interface SectionView {
  name: string;
  title: string;
  subtitle?: string;
  cells: Cell[];
}

const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
export const money = (v: unknown) => (isNum(v) ? v.toFixed(2) : "—");
export const ratio = (v: unknown) => (isNum(v) ? `${(v * 100).toFixed(1)}%` : "—");
export const count = (v: unknown) => (isNum(v) ? Math.round(v).toLocaleString("zh-CN") : "—");
const sign = (v: unknown): Tone => (isNum(v) ? (v > 0 ? "positive" : v < 0 ? "negative" : undefined) : undefined);
const warn = (v: unknown): Tone => (isNum(v) && v > 0 ? "warning" : undefined);
const neg = (v: unknown) => (isNum(v) ? -v : null);

/** zh-CN month/day hour:minute:second, "暂无时间" without a time. */
export function snapshotTime(ms: unknown): string {
  if (!isNum(ms)) return T.noTime;
  return new Date(ms).toLocaleString("zh-CN", { month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", second: "2-digit", hour12: false });
}

const section = (name: keyof typeof sectionTitles, cells: Cell[], subtitle?: string): SectionView => ({
  name,
  title: sectionTitles[name][0],
  subtitle: subtitle ?? sectionTitles[name][1],
  cells,
});

const REPORT_TABS: readonly AnalysisTab[] = ["report", "reportQuality", "reportStructure", "reportPerformance", "reportOrders", "reportExport"];

export function analysisSections(s: AnalysisSnapshot, tab: AnalysisTab): SectionView[] {
  const r = s.report;
  const a = s.account;
  const c = s.counts;
  const mode = a.positionMode ? (T.modes[a.positionMode] ?? "—") : "—";
  const orders = section("orders", [
    { label: TT.tradingMode, value: mode },
    { label: TT.openPositions, value: count(a.openPositions) },
    { label: TT.pendingOrders, value: count(a.pendingOrders) },
    { label: TT.closedTrades, value: count(a.closedTrades) },
    { label: TT.totalOrders, value: count(a.orders) },
    { label: TT.commission, value: money(a.commissionPaid) },
  ]);
  if (REPORT_TABS.includes(tab)) {
    const head = section(
      "account",
      [
        { label: TT.totalTrades, value: count(r.totalTrades) },
        { label: TT.winRate, value: ratio(r.winRate) },
        { label: TT.profitFactor, value: r.profitFactor === null ? T.infinity : r.profitFactor.toFixed(2) },
        { label: TT.netProfit, value: money(r.netProfit), tone: sign(r.netProfit) },
        { label: TT.averageR, value: isNum(r.avgR) ? r.avgR.toFixed(2) : "—", tone: sign(r.avgR) },
        { label: TT.floatingPnl, value: money(a.floatingPnl), tone: sign(a.floatingPnl) },
        { label: TT.accountEquity, value: money(a.equity) },
        { label: TT.freeMargin, value: money(a.freeMargin) },
      ],
      accountSubtitles[tab],
    );
    const own: Record<string, SectionView> = {
      report: section("report", [
        { label: TT.winningTrades, value: count(r.wins), tone: "positive" },
        { label: TT.losingTrades, value: count(r.losses), tone: "negative" },
        { label: TT.planCoverage, value: ratio(r.planCoverage) },
        { label: TT.reviewCoverage, value: ratio(r.reviewCoverage) },
      ]),
      reportQuality: section("reportQuality", [
        { label: TT.planCoverage, value: ratio(r.planCoverage) },
        { label: TT.reviewCoverage, value: ratio(r.reviewCoverage) },
        { label: TT.averageScore, value: isNum(r.averageScore) ? r.averageScore.toFixed(1) : "—" },
        { label: TT.mistakeTags, value: count(r.mistakeCount), tone: warn(r.mistakeCount) },
        { label: TT.screenshotRecords, value: count(r.screenshotCount) },
        { label: TT.aiReview, value: count(r.aiReplayCount) },
      ]),
      reportStructure: section("reportStructure", [
        { label: TT.structureSignals, value: count(c.reportStructure) },
        { label: TT.closedTradesCount, value: count(r.totalTrades) },
        { label: TT.signalsPerTrade, value: r.totalTrades ? (c.reportStructure / r.totalTrades).toFixed(2) : "—" },
        { label: TT.plannedTrades, value: count(r.plannedTrades) },
        { label: TT.reviewRecords, value: count(r.reviewedTrades) },
        { label: TT.disciplineIssues, value: count(c.audit), tone: warn(c.audit) },
      ]),
      reportPerformance: section("reportPerformance", [
        { label: TT.grossProfit, value: money(r.grossProfit), tone: "positive" },
        { label: TT.grossLoss, value: money(neg(r.grossLoss)), tone: sign(neg(r.grossLoss)) },
        { label: TT.averageWin, value: money(r.avgWin), tone: sign(r.avgWin) },
        { label: TT.averageLoss, value: money(neg(r.avgLoss)), tone: sign(neg(r.avgLoss)) },
        { label: TT.expectancyPerTrade, value: money(r.expectancy), tone: sign(r.expectancy) },
        { label: TT.averageR, value: isNum(r.avgR) ? r.avgR.toFixed(2) : "—", tone: sign(r.avgR) },
      ]),
      reportOrders: section("reportOrders", [
        { label: TT.tradingMode, value: mode },
        { label: TT.openPositions, value: count(a.openPositions) },
        { label: TT.pendingOrders, value: count(a.pendingOrders) },
        { label: TT.closedTrades, value: count(a.closedTrades) },
        { label: TT.totalOrders, value: count(a.orders) },
        { label: TT.marginLevel, value: isNum(a.marginLevel) ? `${a.marginLevel.toFixed(1)}%` : "—" },
      ]),
      reportExport: section("reportExport", [
        { label: TT.exportableTrades, value: count(r.totalTrades) },
        { label: TT.journalEntries, value: count(c.journal) },
        { label: TT.externalHistory, value: count(c.reportExport) },
        { label: TT.marketSamples, value: count(c.ticks) },
        { label: TT.chartAnnotations, value: count(c.annotations) },
        { label: TT.aiReview, value: count(r.aiReplayCount) },
      ]),
    };
    const completeness = section("completeness", [
      { label: TT.plannedTrades, value: count(r.plannedTrades) },
      { label: TT.reviewed, value: count(r.reviewedTrades) },
      { label: TT.structureSignals, value: count(c.reportStructure) },
      { label: TT.disciplineIssues, value: count(c.audit), tone: warn(c.audit) },
    ]);
    return [head, own[tab], orders, completeness];
  }
  const imports = c.tools - c.reportStructure;
  switch (tab) {
    case "audit":
      return [
        section("audit", [
          { label: TT.disciplineIssues, value: count(c.audit), tone: warn(c.audit) },
          { label: TT.plannedTrades, value: count(r.plannedTrades) },
          { label: TT.reviewedTrades, value: count(r.reviewedTrades) },
          { label: TT.averageScore, value: isNum(r.averageScore) ? r.averageScore.toFixed(1) : "—" },
          { label: TT.currentFloatingProfit, value: money(a.floatingPnl), tone: sign(a.floatingPnl) },
          { label: TT.mistakeTags, value: count(r.mistakeCount), tone: warn(r.mistakeCount) },
        ]),
      ];
    case "ticks":
      return [
        section("ticks", [
          { label: TT.marketSamples, value: count(c.ticks) },
          { label: TT.replayCursor, value: `${count(s.playback.cursor)} / ${count(s.playback.tickCount)}` },
          { label: TT.currentTime, value: snapshotTime(s.playback.timeMs) },
          { label: TT.replayed, value: ratio(s.playback.progress) },
        ]),
      ];
    case "annotations":
      return [
        section("annotations", [
          { label: TT.chartAnnotations, value: count(c.annotations) },
          { label: TT.structureSignals, value: count(c.reportStructure) },
          { label: TT.journalEntries, value: count(c.journal) },
          { label: TT.screenshotRecords, value: count(r.screenshotCount) },
        ]),
      ];
    case "alerts":
      return [
        section("alerts", [
          { label: TT.alertsAndPendingOrders, value: count(c.alerts) },
          { label: TT.pendingOrders, value: count(a.pendingOrders) },
          { label: TT.openPositions, value: count(a.openPositions) },
          { label: TT.floatingPnl, value: money(a.floatingPnl), tone: sign(a.floatingPnl) },
        ]),
      ];
    case "tools":
      return [
        section("tools", [
          { label: TT.marketSamples, value: count(c.ticks) },
          { label: TT.chartAnnotations, value: count(c.annotations) },
          { label: TT.alertsAndPendingOrders, value: count(c.alerts) },
          { label: TT.externalHistory, value: count(imports) },
        ]),
      ];
    default:
      return [];
  }
}
