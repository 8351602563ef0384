// Texts of the wave report's model (exercises, verdicts, projections, checkpoints). Chinese only so
// far: the table is the Chinese one until its English side is written (then bilingual(zh, en) as the
// others are).

export const waveReportModelTexts = {
  exerciseLabels: {
    free: "自由标注", impulse: "推动浪", diagonal: "对角三角形", abc: "ABC 调整", flat: "平台型",
    triangle: "三角形", degree: "浪级", invalidation: "失效位", target: "目标区",
  },
  hintLevelLabels: { off: "关闭", rules: "规则", guided: "引导", candidates: "候选", explanation: "解释" },
  resultLabels: { valid: "有效", invalid: "无效", inconclusive: "待定", incomplete: "未完成" },
  axisLabels: {
    ruleValidity: "规则有效性", structure: "结构完整性", fibonacci: "斐波那契", timing: "时间关系",
    degree: "浪级一致性", risk: "风险边界", alternatives: "替代方案",
  },
  variantLabels: { truncatedFifth: "截断第五浪", extension1: "第 1 浪延长", extension3: "第 3 浪延长", extension5: "第 5 浪延长" },
  patternLabels: {
    impulse: "推动浪", diagonal: "对角三角形", zigzag: "锯齿调整", flat: "平台调整", expandedFlat: "扩散平台", runningFlat: "顺势平台",
    contractingTriangle: "收敛三角形", barrierTriangle: "障碍三角形", expandingTriangle: "扩散三角形",
    doubleZigzag: "双锯齿组合", tripleZigzag: "三锯齿组合", wxy: "W-X-Y 组合", wxyxz: "W-X-Y-X-Z 组合",
  },
  triggerNames: {
    bookmark: "书签", positionOpen: "开仓", positionClose: "平仓", sessionEnd: "会话结束", manualSave: "手动保存", candidatePromotion: "候选晋升",
  },
  v5EvidenceNote: "V5 父推动浪结构证据；底层普通投射已隐藏",
  finalSubwaveNote: "最终子浪委托；组合级价格/时间/通道公式不可用",
  candidateProjection: "候选级投射",
  v5Context: (v: string, v2: string, length: number, length2: number, v3: string) =>
    `${v} · ${v2} · 父${length}/子${length2} Pivot · 未解析 ${v3}`,
  bookmarkRow: (n: number) =>
    `书签 #${n}`,
  symbolSessionRow: (symbol: string, n: number) =>
    `${symbol} 训练会话 #${n}`,
  sessionRow: (n: number) =>
    `训练会话 #${n}`,
  positionRow: (n: number) =>
    `仓位 #${n}`,
  none: "无",
};
