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
    { label: TT.ordersLabel, value: mode },
    { label: TT.ordersLabel2, value: count(a.openPositions) },
    { label: TT.ordersLabel3, value: count(a.pendingOrders) },
    { label: TT.ordersLabel4, value: count(a.closedTrades) },
    { label: TT.ordersLabel5, value: count(a.orders) },
    { label: TT.ordersLabel6, value: money(a.commissionPaid) },
  ]);
  if (REPORT_TABS.includes(tab)) {
    const head = section(
      "account",
      [
        { label: TT.headLabel, value: count(r.totalTrades) },
        { label: TT.headLabel2, value: ratio(r.winRate) },
        { label: TT.headLabel3, value: r.profitFactor === null ? T.infinity : r.profitFactor.toFixed(2) },
        { label: TT.headLabel4, value: money(r.netProfit), tone: sign(r.netProfit) },
        { label: TT.headLabel5, value: isNum(r.avgR) ? r.avgR.toFixed(2) : "—", tone: sign(r.avgR) },
        { label: TT.headLabel6, value: money(a.floatingPnl), tone: sign(a.floatingPnl) },
        { label: TT.headLabel7, value: money(a.equity) },
        { label: TT.headLabel8, value: money(a.freeMargin) },
      ],
      accountSubtitles[tab],
    );
    const own: Record<string, SectionView> = {
      report: section("report", [
        { label: TT.reportLabel, value: count(r.wins), tone: "positive" },
        { label: TT.reportLabel2, value: count(r.losses), tone: "negative" },
        { label: TT.reportLabel3, value: ratio(r.planCoverage) },
        { label: TT.reportLabel4, value: ratio(r.reviewCoverage) },
      ]),
      reportQuality: section("reportQuality", [
        { label: TT.reportLabel3, value: ratio(r.planCoverage) },
        { label: TT.reportLabel4, value: ratio(r.reviewCoverage) },
        { label: TT.reportQualityLabel, value: isNum(r.averageScore) ? r.averageScore.toFixed(1) : "—" },
        { label: TT.reportQualityLabel2, value: count(r.mistakeCount), tone: warn(r.mistakeCount) },
        { label: TT.reportQualityLabel3, value: count(r.screenshotCount) },
        { label: TT.reportQualityLabel4, value: count(r.aiReplayCount) },
      ]),
      reportStructure: section("reportStructure", [
        { label: TT.reportStructureLabel, value: count(c.reportStructure) },
        { label: TT.reportStructureLabel2, value: count(r.totalTrades) },
        { label: TT.reportStructureLabel3, value: r.totalTrades ? (c.reportStructure / r.totalTrades).toFixed(2) : "—" },
        { label: TT.reportStructureLabel4, value: count(r.plannedTrades) },
        { label: TT.reportStructureLabel5, value: count(r.reviewedTrades) },
        { label: TT.reportStructureLabel6, value: count(c.audit), tone: warn(c.audit) },
      ]),
      reportPerformance: section("reportPerformance", [
        { label: TT.reportPerformanceLabel, value: money(r.grossProfit), tone: "positive" },
        { label: TT.reportPerformanceLabel2, value: money(neg(r.grossLoss)), tone: sign(neg(r.grossLoss)) },
        { label: TT.reportPerformanceLabel3, value: money(r.avgWin), tone: sign(r.avgWin) },
        { label: TT.reportPerformanceLabel4, value: money(neg(r.avgLoss)), tone: sign(neg(r.avgLoss)) },
        { label: TT.reportPerformanceLabel5, value: money(r.expectancy), tone: sign(r.expectancy) },
        { label: TT.headLabel5, value: isNum(r.avgR) ? r.avgR.toFixed(2) : "—", tone: sign(r.avgR) },
      ]),
      reportOrders: section("reportOrders", [
        { label: TT.ordersLabel, value: mode },
        { label: TT.ordersLabel2, value: count(a.openPositions) },
        { label: TT.ordersLabel3, value: count(a.pendingOrders) },
        { label: TT.ordersLabel4, value: count(a.closedTrades) },
        { label: TT.ordersLabel5, value: count(a.orders) },
        { label: TT.reportOrdersLabel, value: isNum(a.marginLevel) ? `${a.marginLevel.toFixed(1)}%` : "—" },
      ]),
      reportExport: section("reportExport", [
        { label: TT.reportExportLabel, value: count(r.totalTrades) },
        { label: TT.reportExportLabel2, value: count(c.journal) },
        { label: TT.reportExportLabel3, value: count(c.reportExport) },
        { label: TT.reportExportLabel4, value: count(c.ticks) },
        { label: TT.reportExportLabel5, value: count(c.annotations) },
        { label: TT.reportQualityLabel4, value: count(r.aiReplayCount) },
      ]),
    };
    const completeness = section("completeness", [
      { label: TT.reportStructureLabel4, value: count(r.plannedTrades) },
      { label: TT.completenessLabel, value: count(r.reviewedTrades) },
      { label: TT.reportStructureLabel, value: count(c.reportStructure) },
      { label: TT.reportStructureLabel6, value: count(c.audit), tone: warn(c.audit) },
    ]);
    return [head, own[tab], orders, completeness];
  }
  const imports = c.tools - c.reportStructure;
  switch (tab) {
    case "audit":
      return [
        section("audit", [
          { label: TT.reportStructureLabel6, value: count(c.audit), tone: warn(c.audit) },
          { label: TT.reportStructureLabel4, value: count(r.plannedTrades) },
          { label: TT.analysisSectionsLabel, value: count(r.reviewedTrades) },
          { label: TT.reportQualityLabel, value: isNum(r.averageScore) ? r.averageScore.toFixed(1) : "—" },
          { label: TT.analysisSectionsLabel2, value: money(a.floatingPnl), tone: sign(a.floatingPnl) },
          { label: TT.reportQualityLabel2, value: count(r.mistakeCount), tone: warn(r.mistakeCount) },
        ]),
      ];
    case "ticks":
      return [
        section("ticks", [
          { label: TT.reportExportLabel4, value: count(c.ticks) },
          { label: TT.analysisSectionsLabel3, value: `${count(s.playback.cursor)} / ${count(s.playback.tickCount)}` },
          { label: TT.analysisSectionsLabel4, value: snapshotTime(s.playback.timeMs) },
          { label: TT.analysisSectionsLabel5, value: ratio(s.playback.progress) },
        ]),
      ];
    case "annotations":
      return [
        section("annotations", [
          { label: TT.reportExportLabel5, value: count(c.annotations) },
          { label: TT.reportStructureLabel, value: count(c.reportStructure) },
          { label: TT.reportExportLabel2, value: count(c.journal) },
          { label: TT.reportQualityLabel3, value: count(r.screenshotCount) },
        ]),
      ];
    case "alerts":
      return [
        section("alerts", [
          { label: TT.analysisSectionsLabel6, value: count(c.alerts) },
          { label: TT.ordersLabel3, value: count(a.pendingOrders) },
          { label: TT.ordersLabel2, value: count(a.openPositions) },
          { label: TT.headLabel6, value: money(a.floatingPnl), tone: sign(a.floatingPnl) },
        ]),
      ];
    case "tools":
      return [
        section("tools", [
          { label: TT.reportExportLabel4, value: count(c.ticks) },
          { label: TT.reportExportLabel5, value: count(c.annotations) },
          { label: TT.analysisSectionsLabel6, value: count(c.alerts) },
          { label: TT.reportExportLabel3, value: count(imports) },
        ]),
      ];
    default:
      return [];
  }
}
