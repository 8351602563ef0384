// Texts of the journal's entries and trades. Chinese only so far: the table is the Chinese
// one until its English side is written (then bilingual(zh, en) as the others are).

export const journalDeskTexts = {
  qualityHealthy: "健康",
  qualityNeedsAttention: "需关注",
  qualityAbnormal: "异常",
  noQualityIssues: "未发现明显异常。",
  aiReview: "AI 复盘",
  keyMoments: "关键时间点",
  trainingActions: "训练动作",
  listSeparator: "、",
};
