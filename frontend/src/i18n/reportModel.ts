// Texts of reportModel. Chinese only so far: the table is the Chinese one until its
// English side is written (then bilingual(zh, en) as the others are).

export const reportModelTexts = {
  duration: (s: number) =>
    `${s}秒`,
  duration2: (m: number) =>
    `${m}分钟`,
  duration3: (h: number) =>
    `${h}小时`,
  duration4: (v: number) =>
    `${v}天`,
  fmtTimeDiff: "同步",
  fmtTimeDiff2: "早",
  fmtTimeDiff3: "晚",
  checksTitle: "交易缺少开仓计划",
  checksDetail: "没有计划就无法判断入场是否有结构依据。",
  checksTitle2: "开仓计划未带 SL",
  checksDetail2: "缺少止损会让单笔 R、风险占比和纪律评分失真。",
  checksTitle3: "单笔风险超过 2%",
  checksDetail3: "高风险样本会放大回撤，建议降低手数或放弃交易。",
  checksTitle4: "平仓后缺少复盘",
  checksDetail4: "已完成交易没有复盘记录，后续很难沉淀可复用规则。",
  checksTitle5: "疑似偏离计划平仓",
  checksDetail5: "平仓价不接近计划止损/止盈，需要补充提前离场原因。",
  checksTitle6: "浮盈回吐到亏损",
  checksDetail6: "最大浮盈达到 1R 后最终亏损，重点检查持仓管理。",
  disciplineRankingTitle: "暂无明显纪律问题",
  disciplineRankingDetail: "当前样本没有触发计划、风险、复盘或执行偏离告警。",
  eventsLinks: (id: number) =>
    `仓位 #${id}`,
  linksFlatMap: (a: string, b: string) =>
    `二选一挂单 ${a} / ${b}`,
  linksFlatMap2: (v: string) =>
    `成交后保护单 #${v}`,
  linksFlatMap3: "分批止盈组",
  aiItemsTitle: "AI 复盘",
  aiKindName: "数据清洗建议",
  aiKindName2: "结构化复盘",
  priorityName: "高",
  priorityName2: "低",
  priorityName3: "中",
  sessionsName: "亚洲盘",
  sessionsName2: "伦敦盘",
  sessionsName3: "纽约盘",
  tradingHabitsTitle: "疑似报复性交易",
  tradingHabitsDetail: (k: number, v: number) =>
    `亏损平仓后 60 秒内又开仓 ${k} 次，占全部交易 ${v}%。`,
  tradingHabitsTitle2: "疑似过度交易",
  tradingHabitsDetail2: (busy: number) =>
    `${busy} 个小时内开仓超过 5 笔。`,
  tradingHabitsTitle3: "仓位大小不稳定",
  tradingHabitsDetail3: (v: number) =>
    `手数波动较大（变异系数 ${v}%），建议统一风险或固定手数规则。`,
  tradingHabitsTitle4: "连续亏损过长",
  tradingHabitsDetail4: (longest: number) =>
    `最长连续亏损 ${longest} 笔，建议设置连续亏损后的暂停规则。`,
  tradingHabitsTitle5: "盈亏比偏低",
  tradingHabitsDetail5: (v: string, v2: string, v3: string) =>
    `平均盈利 ${v} 小于平均亏损 ${v2}，盈亏比为 ${v3}。`,
  tradingHabitsTitle6: "暂无明显问题",
  tradingHabitsDetail6: "按当前样本看，交易纪律表现比较稳定。",
};
