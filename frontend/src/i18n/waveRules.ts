// The wave rules' texts: each rule's sentence by its registry id, the fallbacks
// when a rule has none, and the labels of the keys and texts the analysis puts
// into evidence values. Chinese only so far, as the rules tab has always shown
// them; an English side would make this bilingual(zh, en) as the other tables are.

export const HARD_RULE_TEXTS: Readonly<Record<string, string>> = {
  "IMP-H-001": "浪点须按时间先后排列，且相邻推动浪段方向交替。",
  "IMP-H-002": "第 2 浪不得越过第 1 浪起点。",
  "IMP-H-003": "第 3 浪终点必须越过第 1 浪终点。",
  "IMP-H-004": "第 3 浪不能是第 1、3、5 浪中最短的一浪。",
  "IMP-H-005": "标准推动浪中，第 4 浪不得进入第 1 浪价格区域。",
  "ZZ-H-001": "A、C 浪须沿调整方向运行，B 浪须反向运行。",
  "ZZ-H-002": "B 浪不得越过 A 浪起点。",
  "FLT-H-001": "A、B、C 浪点须按时间先后排列，且浪段方向交替。",
  "FLT-H-002": "平台型调整中，B 浪至少回撤 A 浪的 90%。",
  "EFL-H-001": "扩散平台中，B 浪必须越过 A 浪起点。",
  "EFL-H-002": "扩散平台中，C 浪必须越过 A 浪终点。",
  "TRI-H-001": "三角形 A、B、C、D、E 浪须按时间顺序交替运行。",
  "TRI-H-002": "收敛三角形 B/D 与 A/C/E 侧的交替端点应逐步收敛（B 浪允许越过三角形起点，即奔走三角形）。",
  "DIA-H-001": "对角三角形须由 6 个按时间先后排列的浪点组成，5 个浪段方向严格交替。",
  "DIA-H-002": "第 2 浪不得越过第 1 浪起点。",
  "DIA-H-003": "第 3 浪终点必须越过第 1 浪终点，形成有效的趋势推进。",
  "DIA-H-004": "第 4 浪不得越过第 2 浪终点。",
  "DIA-H-005": "第 3 浪不能同时短于第 1 浪和第 5 浪。",
  "DIA-H-006": "两条楔形边界必须保持不交叉且不能平行，并形成收敛或扩张结构。",
  "DIA-H-007": "对角三角形的第 4 浪必须进入第 1 浪价格区域。",
  "RFL-H-001": "顺势平台中，B 浪必须严格越过 A 浪起点；触及起点或只落在最小报价容差内均不成立。",
  "RFL-H-002": "顺势平台中，C 浪必须严格止于 A 浪终点之前；触及或越过 A 浪终点即失效。",
  "BTR-H-001": "障碍三角形中，B-D 边界必须在最小报价容差内保持水平。",
  "BTR-H-002": "障碍三角形中，A-C-E 一侧必须严格朝 B-D 障碍边界推进。",
  "XTR-H-001": "扩散三角形中，B-D 一侧必须严格向外扩张。",
  "XTR-H-002": "扩散三角形中，A-C-E 一侧必须沿 A 浪方向逐级扩张。",
};

const UNSCORED = "仅作记录；当前没有独立验证的偏好曲线，因此不参与评分。";
const UNVERIFIED_NAMES: Record<string, string> = { DIA: "对角三角形", RFL: "顺势平台", BTR: "障碍三角形", XTR: "扩散三角形" };

function guidelineTexts(): Record<string, string> {
  const out: Record<string, string> = {
    "DIA-G-001": "第 4 浪进入第 1 浪价格区域是强偏好，但不是对角三角形的硬性规则。",
    "DIA-G-002": "收敛楔形优先于扩张楔形；两者均可作为通用对角三角形候选。",
    "DIA-G-003": "第 5 浪越接近作用边界，几何拟合越好；允许未达或短暂穿越边界。",
  };
  const recorded: Record<string, string[]> = {
    RFL: ["B/A 价格比", "C/A 价格比", "C/A 时间比"],
    BTR: ["B-D 边界残差", "A-C-E 价格节奏", "A-C-E 时间节奏"],
    XTR: ["B-D 扩张幅度", "A-C-E 扩张节奏", "A-C-E 时间节奏"],
  };
  for (const [family, subjects] of Object.entries(recorded)) subjects.forEach((s, i) => (out[`${family}-G-00${i + 1}`] = s + UNSCORED));
  for (const [family, name] of Object.entries(UNVERIFIED_NAMES)) {
    out[`${family}-P-UNVERIFIED`] = `当前尚无独立验证的${name}价格目标规则，因此不提供权威目标区。`;
    out[`${family}-T-UNVERIFIED`] = `当前尚无独立验证的${name}时间目标规则，因此不提供权威时间窗口。`;
    if (family !== "DIA") out[`${family}-CH-UNVERIFIED`] = `当前尚无独立验证的${name}通道规则，因此不绘制权威通道。`;
  }
  return out;
}

export const RULE_TEXTS: Readonly<Record<string, string>> = { ...HARD_RULE_TEXTS, ...guidelineTexts() };

export const FAILED_FALLBACK = "当前答案未满足此项规则，请核对图中浪点顺序、方向与价格关系。";
export const CHECKED_FALLBACK = "当前答案已完成此项规则检查。";

// Labels for the keys and texts the analysis puts into evidence values; an
// unknown key or text is shown as it is.
export const VALUE_KEY_LABELS: Readonly<Record<string, string>> = {
  value: "数值", epsilon: "价格容差", pivotKindAlternation: "拐点高低交替", waveB: "B 浪长度", retracement: "回撤比例",
  weightBasisPoints: "权重基点", zoneHalfWidthRatioMillionths: "目标区半宽比例（百万分比）", alignment: "周期对齐状态",
  waveA: "A 浪长度", waveC: "C 浪长度", ratio: "比例", direction: "方向", coverage: "周期覆盖", relation: "关系", status: "状态",
  price: "价格", timeMs: "时间", expected: "期望值", actual: "实际值", minimum: "最小值", maximum: "最大值", tolerance: "容差",
};
export const VALUE_TEXT_LABELS: Readonly<Record<string, string>> = {
  up: "向上", down: "向下", passed: "通过", failed: "未通过", childOf: "属于父浪的直接子浪", normalCountertrend: "正常逆势子浪",
  violatesParent: "违反父浪约束", delegatedFinalChild: "由最终子浪提供", waveCStrictlyStopsBeforeWaveAEnd: "C 浪严格止于 A 浪终点之前",
  hardInvalidation: "硬失效条件", aligned: "同向", mixed: "混合", conflicting: "方向不一致", undetermined: "待定", unavailable: "不可用",
};

/** The words of an evidence value that is empty or a flag. */
export const VALUE_WORDS = { none: "无", yes: "是", no: "否" } as const;
