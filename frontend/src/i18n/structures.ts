// Texts of the structure layers and the Chan system in the indicator library.
export interface StructureRowText {
  label: string;
  short: string;
  description: string;
  search: string;
}

const row = (label: string, short: string, description: string, search: string): StructureRowText => ({ label, short, description, search });

export const structureRows = {
  supplyDemand: row("供需区域", "供需", "识别多空争夺后的潜在供给区和需求区。", "supply demand 供需 区域 支撑 阻力"),
  harmonicPatterns: row("谐波形态", "谐波", "识别 Gartley、Bat 等比例结构形态。", "harmonic pattern 谐波 形态 gartley bat"),
  smc: row("SMC 结构", "SMC", "完整计算市场结构、BOS/CHoCH、FVG 与订单块。", "smart money concepts smc 市场结构 结构系统"),
  smcBosChoch: row("BOS / CHoCH", "BOS", "标记结构突破和趋势性格切换。", "smc bos choch 结构突破 趋势切换"),
  smcFvg: row("FVG", "FVG", "标记价格失衡缺口和潜在回补区。", "smc fvg fair value gap 失衡 缺口"),
  smcOrderBlock: row("Order Block", "OB", "识别推动行情前的订单块区域。", "smc order block ob 订单块"),
  chanlun: row("专业缠论结构", "缠论", "经典版 V1：稳定兼容的包含处理、分型、笔、线段、中枢和买卖点。", "chanlun 缠论 结构系统 经典版 v1 专业版 v2 内测"),
  chanlunFractals: row("分型", "分型", "区分极值发生时间与右侧确认时间，作为严格笔的端点。", "chanlun 缠论 分型 顶分型 底分型"),
  chanlunStrokes: row("笔", "笔", "连接相反分型；严格配置要求包含处理后至少 5 根 CombinedBar。", "chanlun 缠论 笔 stroke"),
  chanlunCenters: row("中枢", "中枢", "显示 ZG/ZD 核心区间及形成、延伸、扩张、完成生命周期。", "chanlun 缠论 中枢 平衡区"),
  chanlunSegments: row("线段", "线段", "由独立特征序列及第一种、第二种破坏规则确认。", "chanlun 缠论 线段 segment"),
  chanlunTrends: row("走势类型", "走势", "区分上涨、下跌和盘整结构。", "chanlun 缠论 走势 类型 trend"),
  chanlunSignals: row("背驰与买卖点", "背驰/买卖点", "显示严格背驰和一二三类买卖点 lineage；属于结构证据，不是概率或交易评分。", "chanlun 缠论 背驰 买卖点 一买 二买 三买"),
  chanlunMtf: row("多级别联立", "多级别", "按源时间范围建立高周期父结构与低周期子结构树。", "chanlun 缠论 多级别 联立 mtf 副周期"),
} as const;

export type StructureRowId = keyof typeof structureRows;

export const structureTexts = {
  layerSettingsTitle: "结构图层使用默认识别参数",
  closeLayer: "关闭结构图层",
  inspect: "打开专业结构检查器",
  hideSystem: "隐藏整个结构系统",
  showSystem: "显示整个结构系统",
  collapse: "收起子图层",
  expand: "展开子图层",
  removeSystem: "移除结构系统",
  variantHeading: "算法版本",
  hide: "隐藏",
  show: "显示",
  shownLayers: (on: number, all: number) => `${on}/${all} 个显示图层`,
  add: "添加",
  added: "已添加",
  chanV2Description: "专业版 V2：严格结构门禁、因果确认和独立当前线段假设。",
  chanDetail: { v1: "chan-v1-strict · 经典兼容 · 规则驱动，不输出概率", v2: "chan-v2-strict · 内测阶段 · 规则驱动，不输出概率" },
  chanBadgeV2: "内测阶段",
  variants: {
    v1: { label: "经典版 V1", note: "兼容旧项目与既有绘制语义", badge: "" },
    v2: { label: "专业版 V2", note: "严格结构门禁与当前假设", badge: "内测" },
  },
};
