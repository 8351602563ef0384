// Texts of the review report's structure review (signal alignment, insights and actions). Chinese only
// so far: the table is the Chinese one until its English side is written (then bilingual(zh, en) as
// the others are).

export const structureReviewTexts = {
  signalKindLabels: { "buy-1": "一买", "buy-2": "二买", "buy-3": "三买", "sell-1": "一卖", "sell-2": "二卖", "sell-3": "三卖" },
  alignmentLabels: { aligned: "顺结构", against: "逆结构", none: "无信号" },
  conclusionLabels: { aligned: "顺结构", against: "逆结构", none: "无匹配买卖点" },
  statusBadges: { insufficient: "样本不足", stable: "执行稳定", mixed: "需复核", deviating: "偏离较多" },
  toneNames: { positive: "保持", warning: "优化", danger: "警戒", neutral: "记录" },
  statusTitles: {
    insufficient: "样本仍不足",
    stable: "执行与结构基本一致",
    mixed: "结构执行存在混合表现",
    deviating: "结构执行偏离较多",
  },
  buyWord: "买入",
  sellWord: "卖出",
  noSamplesTitle: "暂无结构训练样本",
  noSamplesDetail: "开仓后会按时间顺序归因到最近已确认的 Chan V1 买卖点。",
  noSamplesFocus: "先积累样本",
  evidenceSamplesFirstTitle: "先做有结构证据的训练样本",
  evidenceSamplesFirstDetail: "每次开仓前确认图上是否存在已确认的一买、二买、三买或对应卖点。",
  fewerUnsupportedEntriesTitle: "减少无结构证据开仓",
  fewerUnsupportedEntriesDetail: (v: string) =>
    `无匹配买卖点的交易占 ${v}，应单独标记为试错样本。`,
  reviewAgainstTradesTitle: "逆结构交易单独复盘",
  reviewAgainstTradesDetail: (against: number) =>
    `当前有 ${against} 笔逆结构交易，复核当时采用的父级别依据和失效条件。`,
  waitForSignalTitle: "等待买卖点确认",
  waitForSignalDetail: "已匹配样本里顺结构率偏低，检查是否在结构确认前提前入场。",
  alignedNoEdgeTitle: "顺结构没有转化为执行优势",
  alignedNoEdgeDetail: "顺结构样本的平均风险收益没有高于逆结构样本，重点复盘止损和持仓管理。",
  weakSignalTitle: (label: string) =>
    `复核低效样本：${label}`,
  weakSignalDetail: (label: string, trades: number, v: string) =>
    `${label} 已有 ${trades} 笔复盘样本，平均风险收益为 ${v}。这是用户样本统计，不代表该买卖点的客观胜率。`,
  growAlignedSamplesTitle: "继续扩大顺结构样本",
  growAlignedSamplesDetail: "当前执行没有明显偏离；继续积累样本，避免把少量复盘结果解释成买卖点胜率。",
  alignedTradeCount: (trades: number) =>
    `顺结构 ${trades} 笔`,
  againstTradeCount: (trades: number) =>
    `逆结构 ${trades} 笔`,
  unmatchedTradeCount: (trades: number) =>
    `无匹配买卖点 ${trades} 笔`,
  projectSamplesOnlyNote: "仅统计本项目复盘样本，不代表 Chan V1 买卖点胜率",
  noMatchedSignal: "无匹配信号",
};
