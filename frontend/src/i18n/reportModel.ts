// Texts of the review report's model (discipline checks, trading habits, sessions). Chinese only so
// far: the table is the Chinese one until its English side is written (then bilingual(zh, en) as the
// others are).

export const reportModelTexts = {
  seconds: (s: number) =>
    `${s}秒`,
  minutes: (m: number) =>
    `${m}分钟`,
  hours: (h: number) =>
    `${h}小时`,
  days: (v: number) =>
    `${v}天`,
  inSync: "同步",
  earlier: "早",
  later: "晚",
  noEntryPlanTitle: "交易缺少开仓计划",
  noEntryPlanDetail: "没有计划就无法判断入场是否有结构依据。",
  planWithoutStopLossTitle: "开仓计划未带 SL",
  planWithoutStopLossDetail: "缺少止损会让单笔 R、风险占比和纪律评分失真。",
  riskOver2PercentTitle: "单笔风险超过 2%",
  riskOver2PercentDetail: "高风险样本会放大回撤，建议降低手数或放弃交易。",
  noReviewAfterCloseTitle: "平仓后缺少复盘",
  noReviewAfterCloseDetail: "已完成交易没有复盘记录，后续很难沉淀可复用规则。",
  offPlanCloseTitle: "疑似偏离计划平仓",
  offPlanCloseDetail: "平仓价不接近计划止损/止盈，需要补充提前离场原因。",
  profitTurnedLossTitle: "浮盈回吐到亏损",
  profitTurnedLossDetail: "最大浮盈达到 1R 后最终亏损，重点检查持仓管理。",
  noDisciplineIssuesTitle: "暂无明显纪律问题",
  noDisciplineIssuesDetail: "当前样本没有触发计划、风险、复盘或执行偏离告警。",
  positionLink: (id: number) =>
    `仓位 #${id}`,
  ocoPairLink: (a: string, b: string) =>
    `二选一挂单 ${a} / ${b}`,
  protectionAfterFillLink: (v: string) =>
    `成交后保护单 #${v}`,
  partialTakeProfitGroup: "分批止盈组",
  aiReview: "AI 复盘",
  dataCleanupAdvice: "数据清洗建议",
  structuredReview: "结构化复盘",
  priorityHigh: "高",
  priorityLow: "低",
  priorityMedium: "中",
  asiaSession: "亚洲盘",
  londonSession: "伦敦盘",
  newYorkSession: "纽约盘",
  revengeTradingTitle: "疑似报复性交易",
  revengeTradingDetail: (k: number, v: number) =>
    `亏损平仓后 60 秒内又开仓 ${k} 次，占全部交易 ${v}%。`,
  overtradingTitle: "疑似过度交易",
  overtradingDetail: (busy: number) =>
    `${busy} 个小时内开仓超过 5 笔。`,
  unstableSizeTitle: "仓位大小不稳定",
  unstableSizeDetail: (v: number) =>
    `手数波动较大（变异系数 ${v}%），建议统一风险或固定手数规则。`,
  longLosingStreakTitle: "连续亏损过长",
  longLosingStreakDetail: (longest: number) =>
    `最长连续亏损 ${longest} 笔，建议设置连续亏损后的暂停规则。`,
  lowRewardRiskTitle: "盈亏比偏低",
  lowRewardRiskDetail: (v: string, v2: string, v3: string) =>
    `平均盈利 ${v} 小于平均亏损 ${v2}，盈亏比为 ${v3}。`,
  noHabitIssuesTitle: "暂无明显问题",
  noHabitIssuesDetail: "按当前样本看，交易纪律表现比较稳定。",
};
