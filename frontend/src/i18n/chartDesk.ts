// Texts of the desk's chart layers and chart settings. Chinese only so far: the table is
// the Chinese one until its English side is written (then bilingual(zh, en) as the others are).

export const chartDeskTexts = {
  supplyZone: "供给",
  demandZone: "需求",
  formingSuffix: " 形成中",
  supplyDemandPreset: "供需区域",
  smcPreset: "SMC 结构",
  harmonicPreset: "谐波形态",
  chanPreset: "缠论结构",
  modernLightColors: "现代浅色",
  blueGreyClassicColors: "蓝灰经典",
  darkColors: "深色",
  inkGreenBlackColors: "墨绿黑",
  axisLabel: (v: number) =>
    `${v}日`,
  structureTab: "形态/结构",
  spreadPrefix: "点差 ",
};
