// Texts of the chart's Chan layers (trends, pivot zones, strokes, segments, divergences, signals).
// Chinese only so far: the table is the Chinese one until its English side is written (then
// bilingual(zh, en) as the others are).

export const chanLayersTexts = {
  suffixStructurallyComplete: " 待封存",
  suffixInvalidated: " 失效",
  suffixReplaced: " 已替换",
  lifecycle: { forming: "形成中", extending: "延伸中", expanded: "扩张", completed: "完成", broken: "离开" },
  bspLabel: { firstBuy: "一买", secondBuy: "二买", thirdBuy: "三买", firstSell: "一卖", secondSell: "二卖", thirdSell: "三卖" },
  uptrend: "上涨走势",
  downtrend: "下跌走势",
  consolidation: "盘整",
  pivotZoneLabel: (v: string, stateSuffix: string) =>
    `中枢·${v}${stateSuffix}`,
  currentStroke: (stateSuffix: string) =>
    `当前笔${stateSuffix}`,
  segmentLabel: (stateSuffix: string) =>
    `线段${stateSuffix}`,
  segmentHypothesis: (v: string) =>
    `当前线段假设 · ${v} ?`,
  fractalTop: "顶",
  fractalBottom: "底",
  trendPrefix: "趋势",
  bottomDivergence: "底背驰",
  topDivergence: "顶背驰",
  invalidatedLabel: (label: string) =>
    `${label}失效`,
  segmentsSummary: (length: number, v: string) =>
    `${length} 条正式线段 · 当前线段假设${v}`,
  mtfSummary: (length: number, length2: number) =>
    `${length} 周期 · ${length2} 个根结构`,
  mtfNoTree: "当前副周期不能作为更高固定周期时不生成父子树",
  chooseSecondaryFrame: "请选择副周期",
  ruleEvidence: (v: string) =>
    `规则证据 ${v}`,
  signalPivotZone: (String: string) =>
    `中枢 ${String}`,
  invalidationLevel: (n: number) =>
    `失效位 ${n}`,
  developing: "发展中",
  candidate: "候选",
  listSeparator: "、",
};
