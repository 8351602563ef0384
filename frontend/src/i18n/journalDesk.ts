// Texts of the journal's entries and trades. Chinese only so far: the table is the Chinese
// one until its English side is written (then bilingual(zh, en) as the others are).

export const journalDeskTexts = {
  qualityLabel: "健康",
  qualityLabel2: "需关注",
  qualityLabel3: "异常",
  dataQualityNotes: "未发现明显异常。",
  titleTextOr: "AI 复盘",
  titleTextOr2: "关键时间点",
  titleTextOr3: "训练动作",
  linesMistakesLine: "、",
};
