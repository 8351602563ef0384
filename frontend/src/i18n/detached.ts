// Fixed Chinese texts of the detached analysis and indicator windows.
import type { AnalysisTab } from "./analysis";

export const detachedTexts = {
  analysisTitle: "复盘分析",
  indicatorTitle: "指标与结构",
  waitingMain: "等待主窗口",
  noRange: "未载入区间",
  recall: "收回",
  recallTitle: "收回主窗口",
  close: "关闭",
  currentModule: "当前模块",
  readOnlyNote: "独立窗口只读同步，交易操作仍在主窗口完成",
  noProjectTitle: "请在主窗口打开一个复盘项目",
  noProjectBody: "独立分析窗口会跟随主窗口项目、播放进度、账户和纪律数据自动更新。",
  playing: (speed: number) => `${speed}x 回放中`,
  paused: "已暂停",
  played: (pct: string) => `已回放 ${pct}%`,
  noTime: "暂无时间",
  indicatorNoProjectTitle: "请在主窗口打开复盘项目",
  indicatorNoProjectBody: "指标独立窗口会跟随主窗口的指标、结构图层和当前项目自动同步。",
  liveSync: "实时同步",
  noProject: "未连接项目",
  untitled: "未命名记录",
  journalTitle: "最近日志",
  journalSubtitle: (n: string) => `共 ${n} 条复盘记录`,
  journalEmpty: "还没有写复盘日志。",
  infinity: "∞",
  modes: { hedging: "MT4 对冲", netting: "净持仓" } as Record<string, string>,
};

/** The sidebar of the analysis window: groups, tabs and labels. */
export const detachedTabs: readonly { group: string; tabs: readonly { id: AnalysisTab; label: string }[] }[] = [
  {
    group: "概览",
    tabs: [
      { id: "report", label: "报告" },
      { id: "reportQuality", label: "质量评分" },
      { id: "reportStructure", label: "结构训练" },
      { id: "reportPerformance", label: "表现" },
      { id: "reportOrders", label: "订单生命周期" },
      { id: "reportExport", label: "导出" },
    ],
  },
  {
    group: "复盘",
    tabs: [
      { id: "journal", label: "日志" },
      { id: "audit", label: "纪律诊断" },
    ],
  },
  {
    group: "工具",
    tabs: [
      { id: "tools", label: "工具总览" },
      { id: "ticks", label: "行情明细" },
      { id: "annotations", label: "标注" },
      { id: "alerts", label: "提醒/挂单" },
    ],
  },
];

export const accountSubtitles: Partial<Record<AnalysisTab, string>> = {
  report: "每次下单、平仓、跳转后都会推送新快照",
  reportQuality: "质量、计划和复盘覆盖率的实时概览",
  reportStructure: "结构信号和交易结果的同步摘要",
  reportPerformance: "绩效指标跟随主窗口刷新",
  reportOrders: "订单生命周期的实时总览",
  reportExport: "导出仍在主窗口执行，副屏用于确认当前快照",
};

export const sectionTitles = {
  account: ["账户与表现"],
  orders: ["订单结构", "对冲/净持仓模式都会同步到这里"],
  completeness: ["复盘完整度", "帮助判断这段训练是否值得纳入样本"],
  report: ["交易结果", "把这段训练先压成少数几个关键数字"],
  reportQuality: ["质量评分", "看计划、复盘和记录是否跟上交易节奏"],
  reportStructure: ["结构训练", "确认结构识别是否真的参与了交易决策"],
  reportPerformance: ["表现拆解", "副屏快速盯住收益质量，而不是只看净利润"],
  reportOrders: ["订单生命周期", "确认当前账户结构和订单数量是否异常"],
  reportExport: ["导出快照", "导出操作仍在主窗口完成，副屏用于确认当前数据量"],
  audit: ["纪律诊断", "跟随主窗口实时刷新"],
  ticks: ["行情明细", "大表格仍在主窗口查看，副屏显示当前样本状态"],
  annotations: ["标注", "图表对象由主窗口绘制和删除，副屏同步数量"],
  alerts: ["提醒/挂单", "提醒和二选一挂单仍在主窗口设置，副屏用于盯状态"],
  tools: ["工具总览", "主窗口是唯一操作入口，副屏显示当前数量和状态"],
} as const;
