// Texts of the desk's chart layers and chart settings. Chinese only so far: the table is
// the Chinese one until its English side is written (then bilingual(zh, en) as the others are).

export const chartDeskTexts = {
  structureShapesLabel: "供给",
  structureShapesLabel2: "需求",
  structureShapesText: " 形成中",
  structurePresetsLabel: "供需区域",
  structurePresetsLabel2: "SMC 结构",
  structurePresetsLabel3: "谐波形态",
  structurePresetsLabel4: "缠论结构",
  colorPresetsLabel: "现代浅色",
  colorPresetsLabel2: "蓝灰经典",
  colorPresetsLabel3: "深色",
  colorPresetsLabel4: "墨绿黑",
  axisLabel: (v: number) =>
    `${v}日`,
  structureTab: "形态/结构",
  spreadPrefix: "点差 ",
};
