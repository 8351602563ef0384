// Texts of statusChip. Chinese only so far: the table is the Chinese one until its
// English side is written (then bilingual(zh, en) as the others are).

export const statusChipTexts = {
  shortNamesImpulse: "推动浪",
  shortNamesDiagonal: "对角三角形",
  shortNamesZigzag: "锯齿",
  shortNamesFlat: "平台",
  shortNamesExpandedFlat: "扩散平台",
  shortNamesRunningFlat: "顺势平台",
  shortNamesContractingTriangle: "收敛三角",
  shortNamesBarrierTriangle: "障碍三角",
  shortNamesExpandingTriangle: "扩散三角",
  shortNamesDoubleZigzag: "双锯齿",
  shortNamesTripleZigzag: "三锯齿",
  statusWords: {
    disabled: "已关闭", idle: "待分析", loading: "更新中", ready: "就绪", degraded: "降级", empty: "暂无有效结构",
    constraintConflict: "约束冲突", error: "分析失败",
  },
  shortEvidence: {
    developingPrefix: "可行前缀", developingGeometry: "发展中证据", developingChildEvidence: "发展中证据",
    pivotConfirmedGeometry: "拐点已确认", partialChildGrammar: "部分子浪语法", globalStructureTruncated: "结构未决/截断",
    globalRecursiveStructureObserved: "子浪已展开", recursiveChildGrammarValidated: "子浪已验证",
    fullyConfirmedElliott: "完整艾略特结构", waveCConfirmedFiveThreeFive: "浪 C·5-3-5",
  },
  longEvidence: {
    developingPrefix: "可行前缀：已验证范围内硬规则未触发，不是完整确认",
    developingGeometry: "发展中证据",
    pivotConfirmedGeometry: "拐点已确认，但尚未完成递归波浪确认",
    partialChildGrammar: "部分子浪语法证据",
    globalStructureTruncated: "全局结构搜索存在截断或未决分支，不能视为递归验证完成",
    globalRecursiveStructureObserved: "全局子浪结构已经展开，但仅凭显示深度不能视为递归语法验证完成",
    recursiveChildGrammarValidated: "递归子浪语法已验证；父浪位置、趋势与浪级仍待验证",
    fullyConfirmedElliott: "完整艾略特结构已确认：顶层、递归子浪与父子周期均已验证",
    waveCConfirmedFiveThreeFive: "浪 C 已确认：完整 A-B-C 5-3-5、父浪位置、趋势上下文和浪级均已验证",
  },
  coverage: { full: "三周期", partial: "部分周期", primaryOnly: "仅主周期", none: "无周期" },
  alignment: { aligned: "同向", mixed: "混合", conflicting: "方向不一致" },
  reasons: {
    recursiveSearchBudget: "递归搜索预算用尽", searchBudget: "搜索预算用尽", unresolvedSegment: "存在未解析波段",
    unresolvedSegments: "存在未解析波段", unresolvedSlowSegments: "存在未解析波段", childStructureUnavailable: "子浪结构不可用",
  },
  otherReason: "其他未决分支",
  open: "打开波浪分析器",
  shortPatternName: "未知形态",
  unknownTime: "时间未知",
  globalCoverage: (v: string, day: string, day2: string) =>
    `全局覆盖：${v} ${day} 至 ${day2} 前`,
  globalScan: (count: string, count2: string, maxDepth: number) =>
    `扫描 ${count} 根 K 线，${count2} 个分块，当前绘制 D0-D${maxDepth}`,
  truncatedNote: "结果已标记为截断；更早历史或更深递归分支可能未纳入，不能视为完整全历史数浪",
  unresolvedReason: (v: string) =>
    `未决原因：${v}`,
  unresolvedNodes: "未决原因：存在部分或未决节点",
  detailSep: "；",
  waitingStructure: "等待结构",
  waveUnknown: "浪?",
  evidencePending: "证据待定",
  framesPending: "周期待定",
  pending: "待定",
  developingWave: "进行浪",
  historicEnd: "历史端点",
  wave: "浪",
  historicPivotConfirmed: "历史·拐点确认",
  compactGlobal: (count: string, count2: string, maxDepth: number, v: string) =>
    `全局 ${count}根 · ${count2}块 · D0-D${maxDepth}${v}`,
  globalBadge: (v: string, v2: string) =>
    `全局 ${v} ${v2}`,
  globalBadgeTitle: "全局父级上下文；不会替代局部当前候选",
  ariaWave: (v: string) =>
    `波浪 ${v}`,
  up: "向上",
  down: "向下",
  currentWave: "当前浪",
  notCurrentCandidate: "该候选不是当前结构",
  ariaGlobalContext: (v: string, v2: string) =>
    `全局上下文 ${v}，当前浪 ${v2}`,
  degraded: "降级",
  constraintConflict: "约束冲突",
  hybridTitle: "混合模式：主状态来自局部当前候选，全局结构仅作为父级上下文。",
  ariaLabel: (v: string, OPEN: string) =>
    `${v}。${OPEN}`,
  reasonSep: "、",
  compactTruncated: " · 截断",
  compactUnresolved: " · 未决",
  ariaSep: "，",
  globalFailedBadge: "全局 扫描失败",
  globalFailedDetail: (message: string) =>
    `全局结构扫描失败：${message}`,
};
