// Fixed Chinese texts of the desk's analysis dialog: tabs, the discipline
// check, the trade action timeline and the tools overview.

export const analysisTexts = {
  title: "复盘分析",
  badge: "可拖动",
  subtitle: "报告、日志、纪律与工具集中查看，复盘时不挤占图表。",
  minimise: "最小化窗口",
  expand: "展开窗口",
  resetRect: "重置窗口",
  close: "关闭",
  // discipline
  planIncomplete: "开仓计划不完整",
  planMissing: (names: string) => `缺少：${names}`,
  planNames: ["形态", "入场", "失效", "管理"] as const,
  noStop: "开仓未设置 SL",
  noStopDetail: "没有止损的训练样本很难评估 R 倍数和纪律。",
  riskOver: "单笔风险超过 2%",
  riskDetail: (p: string) => `计划风险 ${p}%`,
  noReview: "平仓后缺少复盘",
  noReviewDetail: (id: number) => `仓位 #${id} 已平仓，但没有对应复盘记录。`,
  noPlan: "交易缺少开仓计划",
  noPlanDetail: (id: number) => `仓位 #${id} 没找到开仓前计划。`,
  earlyExit: "疑似偏离计划平仓",
  earlyExitDetail: "平仓价不接近计划止损/止盈，建议补充提前平仓原因。",
  severity: { high: "高", medium: "中", low: "低" },
  disciplineTitle: "纪律检查",
  disciplineNone: "当前没有明显纪律问题。继续保持“先计划，再下单，再复盘”的流程。",
  locateAt: (t: string) => `定位 ${t}`,
  timelineTitle: "交易动作时间线",
  timelineNone: "暂无交易动作",
  colTime: "时间",
  colAction: "动作",
  colPrice: "价格",
  colLocate: "定位",
  jump: "跳转",
  submitted: (kind: string, id: number) => `提交 ${kind} #${id}`,
  filled: (id: number) => `成交 #${id}`,
  opened: (id: number) => `开仓 #${id}`,
  closed: (id: number) => `平仓 #${id}`,
  lots: (side: string, volume: string) => `${side} ${volume} 手`,
  journalFallback: "交易记录",
  // tools
  toolsTitle: "快捷工具",
  healthTitle: "数据健康报告",
  score: "评分",
  bars: "K线",
  refresh: "刷新",
  checking: "检查中",
  waitingHealth: "等待检查结果。",
  anomalies: "异常定位",
  moreAnomalies: (n: number) => `还有 ${n} 条异常未展开，报告已按扫描顺序截取样本。`,
  noAnomalies: "未采集到可定位异常。",
  refreshForAnomalies: "刷新后显示异常位置。",
  packNotice: "TickPack 数据包暂不支持全量深度质检；可直接开始复盘，后续会接入分片级质检。",
  healthFailed: (e: string) => `数据健康检查失败: ${e}`,
  exportCsv: "导出交易 CSV",
  csvHeader: "方向,手数,开仓价,平仓价,开仓时间,平仓时间,已实现盈亏",
  closedTrades: "已平仓交易",
  randomPosition: "随机位置",
  addBookmark: "添加标记",
  bookmarkLabel: (n: number) => `标记 ${n}`,
  importHistory: "导入 MT 历史",
  importDialogTitle: "导入 MT4/MT5 交易历史",
  importFilter: "MT4/MT5 历史",
  importFailed: (e: string) => `交易历史导入失败: ${e}`,
  exportDiagnostics: "导出诊断包",
  diagnosticsNote: "仅含环境、数量摘要和近期错误；不导出笔记、截图或完整项目状态。",
  diagnosticsPath: (p: string) => `诊断包：${p}`,
  diagnosticsCounts: (e: number, l: number, q: number) => `错误 ${e} / 日志 ${l}` + (q > 0 ? ` / 隔离项目 ${q}` : ""),
  diagnosticsFailed: (e: string) => `诊断包导出失败: ${e}`,
  openDiagnostics: "打开诊断目录",
  openDiagnosticsFailed: (e: string) => `打开诊断目录失败: ${e}`,
  historyTitle: "MT4/MT5 交易历史",
  trades: (n: number) => `${n} 笔`,
  importedNet: "导入净值",
  fileCount: "文件数",
  hints: (n: number) => `${n} 提示`,
  historyEmpty: "可导入 MT4 HTML/CSV 报表或 MT5 deals CSV。",
  remove: "×",
  bookmarksTitle: "标记与交易回顾",
  entry: "入场",
  exit: "出场",
  // import journal entry
  importTitle: (platform: string) => `${platform} 交易历史导入`,
  importLines: {
    file: (v: string) => `文件: ${v}`,
    format: (v: string) => `格式: ${v}`,
    zone: (v: string) => `时区: ${v}`,
    rows: (v: string) => `行数: ${v}`,
    range: (a: string, b: string) => `时间: ${a} → ${b}`,
    trades: (n: number) => `交易: ${n} 笔`,
    wlb: (w: number, l: number, b: number) => `胜/负/平: ${w}/${l}/${b}`,
    net: (v: string) => `净盈亏: ${v}`,
    quality: (label: string, score: number) => `质量: ${label} ${score}`,
    symbols: (v: string) => `品种: ${v}`,
    issues: (n: number) => `提示: ${n} 条`,
  },
  rowsText: (kept: number, total: number) => (kept === 0 ? "0 行" : kept >= total ? `${kept} 行` : `${kept}/${total} 行`),
  // tick list
  ticksTitle: "行情明细",
  prevPage: "上一页",
  nextPage: "下一页",
  colIndex: "序号",
  colBid: "卖出价 Bid",
  colAsk: "买入价 Ask",
  colSpread: "Spd",
  pageEnd: "已到末尾",
  // alerts
  ocoTitle: "二选一挂单",
  chooseOrder: "选择订单",
  link: "关联",
  needTwoOrders: "至少需要两个挂单才能设置二选一",
};

export const healthKindLabels: Record<string, { label: string; severity: "high" | "medium" | "low" }> = {
  tickOutOfOrder: { label: "tick倒序", severity: "high" },
  tickDuplicate: { label: "tick重复", severity: "low" },
  tickGap: { label: "tick断档", severity: "medium" },
  invalidQuote: { label: "无效报价", severity: "high" },
  negativeSpread: { label: "负点差", severity: "high" },
  largeSpread: { label: "超大点差", severity: "medium" },
  barOutOfOrder: { label: "K线倒序", severity: "high" },
  barDuplicate: { label: "K线重复", severity: "low" },
  barGap: { label: "K线缺口", severity: "medium" },
};

export const historyZones: readonly { minutes: number; label: string }[] = [
  { minutes: 0, label: "历史时区 UTC / 服务器" },
  { minutes: 480, label: "历史时区 UTC+8" },
  { minutes: 120, label: "历史时区 UTC+2" },
  { minutes: 180, label: "历史时区 UTC+3" },
  { minutes: -300, label: "历史时区 UTC-5" },
  { minutes: -240, label: "历史时区 UTC-4" },
];

export type AnalysisTab =
  | "report"
  | "reportQuality"
  | "reportStructure"
  | "reportPerformance"
  | "reportOrders"
  | "reportExport"
  | "journal"
  | "audit"
  | "tools"
  | "ticks"
  | "annotations"
  | "alerts";

export const analysisTabs: readonly { group: string; id: AnalysisTab; label: string }[] = [
  { group: "报告", id: "report", label: "报告" },
  { group: "报告", id: "reportQuality", label: "质量评分" },
  { group: "报告", id: "reportStructure", label: "结构训练" },
  { group: "报告", id: "reportPerformance", label: "表现" },
  { group: "报告", id: "reportOrders", label: "订单生命周期" },
  { group: "报告", id: "reportExport", label: "导出" },
  { group: "复盘", id: "journal", label: "日志" },
  { group: "复盘", id: "audit", label: "纪律诊断" },
  { group: "工具", id: "tools", label: "工具总览" },
  { group: "工具", id: "ticks", label: "行情明细" },
  { group: "工具", id: "annotations", label: "标注" },
  { group: "工具", id: "alerts", label: "提醒/挂单" },
];
