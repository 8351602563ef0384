// What the rules tab says about one evidence item: the rule's text (by its
// registry id, else by the registry id its message key stands for, else a
// generic sentence), its status word and colour, and a short reading of its
// actual and expected values.
import { waveTexts } from "../../i18n/wave";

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

const k = (group: string, ids: string[], keys: string[]) => ids.map((id, i) => [`wave.classic.${group}.${keys[i]}`, id] as const);
const range = (prefix: string, n: number) => Array.from({ length: n }, (_, i) => `${prefix}${String(i + 1).padStart(3, "0")}`);

/** Message keys of evidence that carries no registry id of its own. */
export const MESSAGE_KEY_RULES: ReadonlyMap<string, string> = new Map([
  ...k("impulse", range("IMP-H-", 5), ["orderAndDirection", "waveTwoOrigin", "waveThreeExtension", "waveThreeNotShortest", "waveFourOverlap"]),
  ...k("zigzag", range("ZZ-H-", 2), ["orderAndDirection", "waveBOrigin"]),
  ...k("flat", range("FLT-H-", 2), ["orderAndDirection", "waveBRetracement"]),
  ...k("expandedFlat", range("EFL-H-", 2), ["waveBExpansion", "waveCBeyondWaveAEnd"]),
  ...k("triangle", range("TRI-H-", 2), ["orderAndDirection", "contractingBoundaries"]),
  ...k("diagonal", range("DIA-H-", 7), ["orderAndDirection", "waveTwoOrigin", "waveThreeProgress", "waveFourOrigin", "waveThreeNotShortest", "wedgeBoundaries", "waveFourOverlap"]),
  ...k("scoring.diagonal", range("DIA-G-", 3), ["waveOneFourOverlap", "wedgePreference", "waveFiveBoundaryFit"]),
  ...k("runningFlat", range("RFL-H-", 2), ["waveBPassesOrigin", "waveCStopsBeforeWaveAEnd"]),
  ...k("scoring.runningFlat", range("RFL-G-", 3), ["bExpansionUnverified", "cLengthUnverified", "cDurationUnverified"]),
  ...k("projection.runningFlat", ["RFL-P-UNVERIFIED"], ["unverifiedTarget"]),
  ...k("barrierTriangle", range("BTR-H-", 2), ["horizontalBdBoundary", "aceBoundary"]),
  ...k("expandingTriangle", range("XTR-H-", 2), ["expandingBdBoundary", "expandingAceBoundary"]),
  ...k("scoring.barrierTriangle", range("BTR-G-", 3), ["bdFlatnessUnverified", "aceRhythmUnverified", "aceTimeRhythmUnverified"]),
  ...k("scoring.expandingTriangle", range("XTR-G-", 3), ["bdExpansionUnverified", "aceExpansionUnverified", "aceTimeRhythmUnverified"]),
  ...k("projection.barrierTriangle", ["BTR-P-UNVERIFIED"], ["unverifiedTarget"]),
  ...k("projection.expandingTriangle", ["XTR-P-UNVERIFIED"], ["unverifiedTarget"]),
]);

export const FAILED_FALLBACK = "当前答案未满足此项规则，请核对图中浪点顺序、方向与价格关系。";
export const CHECKED_FALLBACK = "当前答案已完成此项规则检查。";

export function ruleText(registryId: string | null | undefined, messageKey: string | null | undefined, status: string): string {
  const byId = registryId ? RULE_TEXTS[registryId] : undefined;
  if (byId) return byId;
  const mapped = messageKey ? MESSAGE_KEY_RULES.get(messageKey) : undefined;
  if (mapped && RULE_TEXTS[mapped]) return RULE_TEXTS[mapped];
  return status === "failed" ? FAILED_FALLBACK : CHECKED_FALLBACK;
}

export const statusWord = (status: string) => waveTexts.proof.statusWords[status] ?? waveTexts.proof.statusOther;

const PASS_LIKE = new Set(["pass", "passed", "applied", "supports", "satisfied"]);
const FAIL_LIKE = new Set(["fail", "failed", "conflict", "violated"]);
export type StatusTone = "pass" | "fail" | "neutral";
export const statusTone = (status: string): StatusTone => (PASS_LIKE.has(status) ? "pass" : FAIL_LIKE.has(status) ? "fail" : "neutral");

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

const MAX_VALUE_CHARS = 160;

// The analysis writes every measured value as {type, value}: that is the value itself, not a level.
const isTypedValue = (v: unknown): v is { type: string; value: unknown } =>
  typeof v === "object" && v !== null && !Array.isArray(v) && Object.keys(v).length === 2 && typeof (v as { type?: unknown }).type === "string" && "value" in v;

function formatLevel(v: unknown, depth: number): string {
  if (v === null || v === undefined) return "无";
  if (typeof v === "boolean") return v ? "是" : "否";
  if (typeof v === "number") return Number.isFinite(v) ? String(Object.is(v, -0) ? 0 : v) : "—";
  if (typeof v === "string") return VALUE_TEXT_LABELS[v] ?? v;
  if (isTypedValue(v)) return formatLevel(v.value, depth);
  if (depth >= 2) return "—";
  if (Array.isArray(v)) return v.length ? v.slice(0, 5).map((x) => formatLevel(x, depth + 1)).join("、") : "无";
  if (typeof v !== "object") return "—";
  const o = v as Record<string, unknown>;
  const keys = Object.keys(o);
  if (keys.length === 2 && typeof o.key === "string" && "value" in o) return `${VALUE_KEY_LABELS[o.key] ?? o.key}：${formatLevel(o.value, depth + 1)}`;
  return keys
    .sort()
    .slice(0, 8)
    .map((key) => `${VALUE_KEY_LABELS[key] ?? key}：${formatLevel(o[key], depth + 1)}`)
    .join("；");
}

/** An evidence value in at most two levels and 160 characters. */
export function formatValue(v: unknown): string {
  const s = formatLevel(v, 0);
  return s.length > MAX_VALUE_CHARS ? `${s.slice(0, MAX_VALUE_CHARS)}…` : s;
}
