// Texts of chanLayers. Chinese only so far: the table is the Chinese one until its
// English side is written (then bilingual(zh, en) as the others are).

export const chanLayersTexts = {
  suffixStructurallyComplete: " 待封存",
  suffixInvalidated: " 失效",
  suffixReplaced: " 已替换",
  lifecycle: { forming: "形成中", extending: "延伸中", expanded: "扩张", completed: "完成", broken: "离开" },
  bspLabel: { firstBuy: "一买", secondBuy: "二买", thirdBuy: "三买", firstSell: "一卖", secondSell: "二卖", thirdSell: "三卖" },
  chanShapesLabel: "上涨走势",
  chanShapesLabel2: "下跌走势",
  chanShapesLabel3: "盘整",
  chanShapesLabel4: (v: string, stateSuffix: string) =>
    `中枢·${v}${stateSuffix}`,
  chanShapesText: (stateSuffix: string) =>
    `当前笔${stateSuffix}`,
  chanShapesLabel5: (stateSuffix: string) =>
    `线段${stateSuffix}`,
  chanShapesText2: (v: string) =>
    `当前线段假设 · ${v} ?`,
  chanShapesText3: "顶",
  chanShapesText4: "底",
  chanShapesPrefix: "趋势",
  chanShapesText5: "底背驰",
  chanShapesText6: "顶背驰",
  chanShapesLabel6: (label: string) =>
    `${label}失效`,
  chanDetails: (length: number, v: string) =>
    `${length} 条正式线段 · 当前线段假设${v}`,
  chanDetails2: (length: number, length2: number) =>
    `${length} 周期 · ${length2} 个根结构`,
  chanDetails3: "当前副周期不能作为更高固定周期时不生成父子树",
  chanDetails4: "请选择副周期",
  structureSignalsSort: (v: string) =>
    `规则证据 ${v}`,
  structureSignalsSort2: (String: string) =>
    `中枢 ${String}`,
  structureSignalsSort3: (n: number) =>
    `失效位 ${n}`,
  textChanShapesText2: "发展中",
  textChanShapesText22: "候选",
  structureSignalsStructureSignalsSort: "、",
};
