// Texts of the desk's wave analysis: the overlay, the wave chart, the inspector, the
// constraint editor and the analyser window. Chinese only so far: the table is the Chinese
// one until its English side is written (then bilingual(zh, en) as the others are).

export const waveDeskTexts = {
  patternNames: {
    impulse: "推动浪", diagonal: "倾斜三角形", zigzag: "锯齿形调整", doubleZigzag: "双重锯齿（W-X-Y）",
    tripleZigzag: "三重锯齿（W-X-Y-X-Z）", wxy: "W-X-Y 组合", wxyxz: "W-X-Y-X-Z 组合", flat: "平台形调整",
    expandedFlat: "扩散平台形", runningFlat: "顺势平台形", contractingTriangle: "收敛三角形",
    barrierTriangle: "障碍三角形", expandingTriangle: "扩散三角形",
  },
  addGlobalNodeSource: (v: string) =>
    `${v} 子周期递归验证`,
  kindNames: { node: "浪点", segment: "波段", targetZone: "目标区", invalidation: "硬失效位", channel: "通道" },
  entriesLabel: "在波浪检查器中查看",
  structureTooltip: (description: string) =>
    `结构：${description}`,
  alternativeHypothesis: "备选假设",
  lockLabels: {
    hardLockPoint: "硬锁该浪点",
    softPreferPoint: "软偏好该浪点",
    lockLabel: "锁定当前浪点标签",
    lockPattern: "锁定候选模式",
    lockDirection: "锁定候选方向",
  },
  waveChartTexts: {
    validationFailed: "手工波浪计数未通过权威验证：",
    validationFailedPlain: "手工波浪计数未通过权威验证，请在规则页查看证据。",
  } as const,
  validationNotice: "；",
  constraintActionTexts: {
    pointGone: "当前波浪浪点已失效，请等待分析刷新后重试。",
    candidateGone: "当前波浪候选已失效，请等待分析刷新后重试。",
    directionNotLockable: "当前波浪候选方向不可锁定。",
    pinCandidateGone: "当前候选无法生成完整的波浪固定描述。",
    pinVariantGone: "当前 V5 变体无法生成完整的父浪固定描述。",
  } as const,
  teachingMismatch: "波浪教学答案与当前项目、游标或分析结果不一致，请等待分析完成后重试。",
  teachingFailed: "波浪教学评估失败：",
  attemptNotSaved: "波浪教学评估已完成，但尝试摘要未保存：",
  v5EvidenceSuffix: " · V5 父浪结构证据",
  candidateRankSuffix: (v: string | number) =>
    ` · 候选 #${v}`,
  listSeparator: "、",
  keyValuePair: (v: string, formatLevel: string) =>
    `${v}：${formatLevel}`,
  fieldEntry: (v: string, formatLevel: string) =>
    `${v}：${formatLevel}`,
  teachingAnchorsInvalid: "波浪教学锚点顺序或标签位置无效，请调整到严格递增的可见 K 线后再提交。",
  startDragOnNotice: (v: string) =>
    `Wave 编辑暂停复盘失败：${v}`,
  completeDragOnNotice: (waveErrorText: string) =>
    `Wave 手工计数验证请求失败：${waveErrorText}`,
  popupBlocked: "浏览器阻止了波浪分析器独立窗口，请允许弹出窗口后重试。",
  createFailed: "无法打开波浪分析器独立窗口，已恢复到主窗口面板。",
  constraintErrorsStaleHistory: "波浪操作历史与当前约束已发生冲突，请先刷新候选后重试。",
  v5InvalidationLabel: "父推动浪硬失效参考",
  waveWindowSpecTitle: "波浪分析器（内测）",
  fiveThreeFiveFound: " · A-B-C 5-3-5 已识别",
};
