// Texts of the desk's core: playback, the analysis model, opening imports. Chinese only so
// far: the table is the Chinese one until its English side is written (then bilingual(zh, en)).

export const deskModelTexts = {
  detailPlanMissing: "、",
  healthKindLabel: "数据异常",
  rangeCheck: (label: string, formatDeskTime: string, side: string, source: string, formatDeskTime2: string, formatDeskTime3: string, hint: string) =>
    `${label} ${formatDeskTime} ${side}${source}范围（${formatDeskTime2} → ${formatDeskTime3}）。${hint}`,
  goToCheckpointFail: "检查点定位失败：",
  openMetaOpen: "导入结果缺少可打开的数据",
};
