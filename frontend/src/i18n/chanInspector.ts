// Texts of the Chan structure inspector's model. Chinese only so far: the table is the Chinese one
// until its English side is written (then bilingual(zh, en) as the others are).

export const chanInspectorTexts = {
  directionNames: { up: "向上", down: "向下" },
  directionName: "未定",
  stateNames: {
    candidate: "候选",
    developing: "发展中",
    structurallyComplete: "结构完成",
    confirmed: "已确认",
    invalidated: "已失效",
    replaced: "已替换",
  },
  hypothesisStateNames: { candidate: "候选", developing: "发展中", invalidated: "已失效", promotedToSegment: "已晋升为正式线段" },
  lifecycleNames: { forming: "形成中", extending: "延伸中", expanded: "扩张", completed: "已完成", broken: "已破坏" },
  trendNames: { consolidation: "盘整走势", uptrend: "上涨走势", downtrend: "下跌走势" },
  pointNames: {
    firstBuy: "一类买点",
    secondBuy: "二类买点",
    thirdBuy: "三类买点",
    firstSell: "一类卖点",
    secondSell: "二类卖点",
    thirdSell: "三类卖点",
  },
  nodeKindNames: {
    fractal: "分型",
    bi: "笔",
    segment: "线段",
    zhongshu: "中枢",
    trend: "走势",
    divergence: "背驰",
    buySellPoint: "买卖点",
  },
  ruleDescriptions: {
    "SEG-V2-H-004": "线段净方向与端点方向一致",
    "SEG-V2-H-005": "线段端点保持内部主极值",
    "SEG-V2-H-006": "初始锚点失败后使用合法备选起点恢复",
    "SEG-HYP-V2-001": "当前对象是独立线段假设，不是正式线段",
    "SEG-HYP-V2-002": "当前端点保持已观察范围的主极值",
    "SEG-HYP-V2-003": "等待特征序列破坏确认",
    "SEG-HYP-V2-004": "旧线段假设已失效或被替换",
  },
  trendPrefix: "趋势",
  consolidationPrefix: "盘整",
  bottomDivergence: "底背驰",
  topDivergence: "顶背驰",
  formalCounts: (length: number, length2: number, length3: number) =>
    `${length} 线段 · ${length2} 中枢 · ${length3} 走势`,
  hypothesisCounts: (hyp: number, length: number) =>
    `当前 ${hyp} · 历史 ${length}`,
  noHypothesisInV1: "V1 不启用独立线段假设",
  endpointLineage: (shortId: string, v: string) =>
    `端点 lineage：${shortId}${v}`,
  parentChildRanges: (ps: string, pe: string, cs: string, ce: string) =>
    `父 [${ps}, ${pe}] · 子 [${cs}, ${ce}]`,
  noValidReplacement: " → 尚无合法替代端点",
};
