// Texts of the detached windows' model. Chinese only so far: the table is the Chinese one
// until its English side is written (then bilingual(zh, en) as the others are).

export const detachedModelTexts = {
  analysisTitle: "复盘分析",
  indicatorsTitle: "指标与结构",
  syncBadge: "未连接项目",
  syncBadge2: "等待同步",
  syncBadge3: "实时同步",
  syncBadge4: "主窗口已暂停",
  ageText: "等待快照",
  ageText2: "刚刚",
  ageText3: (v: number) =>
    `${v} 秒前`,
  ageText4: (v: number) =>
    `${v} 分钟前`,
};
