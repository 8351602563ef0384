// Texts of the report's structure mode. Chinese only so far: the table is the
// Chinese one until its English side is written (then bilingual(zh, en) as the others are).

export const structureReportTexts = {
  title: "Chan V1 买卖点复盘",
  note: "仅统计本项目交易样本，不代表买卖点胜率或预测概率。",
  aligned: "顺势交易",
  against: "逆势交易",
  noMatch: "无匹配",
  alignmentRate: "顺结构率",
  coverage: "买卖点覆盖",
  consistency: "执行一致性诊断",
  training: "训练诊断",
  byDirection: "结构方向表现",
  bySignal: "买卖点类型表现",
  noSignalTrades: "暂无匹配到具体缠论买卖点的交易。",
  buy: "买入",
  sell: "卖出",
  noTrades: "有开仓记录后，会自动判断这笔交易是否顺着最近的缠论买卖点。",
  signalCount: (n: number) => `${n} 个已确认买卖点`,
  edgeR: "顺结构收益差",
  edgePnl: "单笔执行差",
  directionHead: ["分类", "已平/总数", "样本胜率", "净盈亏", "平均R"],
  signalHead: ["信号", "已平/总数", "顺结构率", "净盈亏"],
  tradeHead: ["仓位", "方向", "开仓时间", "入场价", "结构证据", "时差", "价差", "实际风险收益", "结论"],
  matchWindow: (duration: string) => `信号查找范围：${duration}；优先匹配开仓前最近信号。`,
};
