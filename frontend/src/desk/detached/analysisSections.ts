// The sections of the detached analysis window for a tab, as label/value cells
// formatted from the snapshot: money with 2 decimals, ratios as percentages
// with 1 decimal, "—" for an absent value, grouped integers.
import type { AnalysisTab } from "../../i18n/analysis";
import { accountSubtitles, detachedTexts as T, sectionTitles } from "../../i18n/detached";
import type { AnalysisSnapshot } from "./detachedModel";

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
    { label: "交易模式", value: mode },
    { label: "当前持仓", value: count(a.openPositions) },
    { label: "挂单", value: count(a.pendingOrders) },
    { label: "已平仓", value: count(a.closedTrades) },
    { label: "订单总数", value: count(a.orders) },
    { label: "手续费", value: money(a.commissionPaid) },
  ]);
  if (REPORT_TABS.includes(tab)) {
    const head = section(
      "account",
      [
        { label: "总交易数", value: count(r.totalTrades) },
        { label: "胜率", value: ratio(r.winRate) },
        { label: "盈利因子", value: r.profitFactor === null ? T.infinity : r.profitFactor.toFixed(2) },
        { label: "净利润", value: money(r.netProfit), tone: sign(r.netProfit) },
        { label: "平均 R", value: isNum(r.avgR) ? r.avgR.toFixed(2) : "—", tone: sign(r.avgR) },
        { label: "浮动盈亏", value: money(a.floatingPnl), tone: sign(a.floatingPnl) },
        { label: "账户净值", value: money(a.equity) },
        { label: "可用保证金", value: money(a.freeMargin) },
      ],
      accountSubtitles[tab],
    );
    const own: Record<string, SectionView> = {
      report: section("report", [
        { label: "盈利笔数", value: count(r.wins), tone: "positive" },
        { label: "亏损笔数", value: count(r.losses), tone: "negative" },
        { label: "计划覆盖率", value: ratio(r.planCoverage) },
        { label: "复盘覆盖率", value: ratio(r.reviewCoverage) },
      ]),
      reportQuality: section("reportQuality", [
        { label: "计划覆盖率", value: ratio(r.planCoverage) },
        { label: "复盘覆盖率", value: ratio(r.reviewCoverage) },
        { label: "平均评分", value: isNum(r.averageScore) ? r.averageScore.toFixed(1) : "—" },
        { label: "错误标签", value: count(r.mistakeCount), tone: warn(r.mistakeCount) },
        { label: "截图记录", value: count(r.screenshotCount) },
        { label: "AI 复盘", value: count(r.aiReplayCount) },
      ]),
      reportStructure: section("reportStructure", [
        { label: "结构信号", value: count(c.reportStructure) },
        { label: "已平仓交易", value: count(r.totalTrades) },
        { label: "信号/交易", value: r.totalTrades ? (c.reportStructure / r.totalTrades).toFixed(2) : "—" },
        { label: "计划交易", value: count(r.plannedTrades) },
        { label: "复盘记录", value: count(r.reviewedTrades) },
        { label: "纪律问题", value: count(c.audit), tone: warn(c.audit) },
      ]),
      reportPerformance: section("reportPerformance", [
        { label: "总盈利", value: money(r.grossProfit), tone: "positive" },
        { label: "总亏损", value: money(neg(r.grossLoss)), tone: sign(neg(r.grossLoss)) },
        { label: "平均盈利", value: money(r.avgWin), tone: sign(r.avgWin) },
        { label: "平均亏损", value: money(neg(r.avgLoss)), tone: sign(neg(r.avgLoss)) },
        { label: "单笔期望", value: money(r.expectancy), tone: sign(r.expectancy) },
        { label: "平均 R", value: isNum(r.avgR) ? r.avgR.toFixed(2) : "—", tone: sign(r.avgR) },
      ]),
      reportOrders: section("reportOrders", [
        { label: "交易模式", value: mode },
        { label: "当前持仓", value: count(a.openPositions) },
        { label: "挂单", value: count(a.pendingOrders) },
        { label: "已平仓", value: count(a.closedTrades) },
        { label: "订单总数", value: count(a.orders) },
        { label: "保证金水平", value: isNum(a.marginLevel) ? `${a.marginLevel.toFixed(1)}%` : "—" },
      ]),
      reportExport: section("reportExport", [
        { label: "可导出交易", value: count(r.totalTrades) },
        { label: "日志条目", value: count(c.journal) },
        { label: "外部历史", value: count(c.reportExport) },
        { label: "行情样本", value: count(c.ticks) },
        { label: "图表标注", value: count(c.annotations) },
        { label: "AI 复盘", value: count(r.aiReplayCount) },
      ]),
    };
    const completeness = section("completeness", [
      { label: "计划交易", value: count(r.plannedTrades) },
      { label: "已复盘", value: count(r.reviewedTrades) },
      { label: "结构信号", value: count(c.reportStructure) },
      { label: "纪律问题", value: count(c.audit), tone: warn(c.audit) },
    ]);
    return [head, own[tab], orders, completeness];
  }
  const imports = c.tools - c.reportStructure;
  switch (tab) {
    case "audit":
      return [
        section("audit", [
          { label: "纪律问题", value: count(c.audit), tone: warn(c.audit) },
          { label: "计划交易", value: count(r.plannedTrades) },
          { label: "已复盘交易", value: count(r.reviewedTrades) },
          { label: "平均评分", value: isNum(r.averageScore) ? r.averageScore.toFixed(1) : "—" },
          { label: "当前浮盈", value: money(a.floatingPnl), tone: sign(a.floatingPnl) },
          { label: "错误标签", value: count(r.mistakeCount), tone: warn(r.mistakeCount) },
        ]),
      ];
    case "ticks":
      return [
        section("ticks", [
          { label: "行情样本", value: count(c.ticks) },
          { label: "回放游标", value: `${count(s.playback.cursor)} / ${count(s.playback.tickCount)}` },
          { label: "当前时间", value: snapshotTime(s.playback.timeMs) },
          { label: "已回放", value: ratio(s.playback.progress) },
        ]),
      ];
    case "annotations":
      return [
        section("annotations", [
          { label: "图表标注", value: count(c.annotations) },
          { label: "结构信号", value: count(c.reportStructure) },
          { label: "日志条目", value: count(c.journal) },
          { label: "截图记录", value: count(r.screenshotCount) },
        ]),
      ];
    case "alerts":
      return [
        section("alerts", [
          { label: "提醒/挂单", value: count(c.alerts) },
          { label: "挂单", value: count(a.pendingOrders) },
          { label: "当前持仓", value: count(a.openPositions) },
          { label: "浮动盈亏", value: money(a.floatingPnl), tone: sign(a.floatingPnl) },
        ]),
      ];
    case "tools":
      return [
        section("tools", [
          { label: "行情样本", value: count(c.ticks) },
          { label: "图表标注", value: count(c.annotations) },
          { label: "提醒/挂单", value: count(c.alerts) },
          { label: "外部历史", value: count(imports) },
        ]),
      ];
    default:
      return [];
  }
}
