// Texts of the report's wave sections. Chinese only so far: the table is the
// Chinese one until its English side is written (then bilingual(zh, en) as the others are).

type N = string | number;

export const waveReportTexts = {
  checkpointsTitle: "Wave 关键节点",
  checkpointsNote: "来自书签、交易与训练会话的本地检查点；定位操作只回到图表，不改写报告。",
  historicSource: "历史来源",
  pinned: "固定",
  v5Hidden: "Classic V5 · 普通 Fit / Stability 已隐藏",
  delegated: "最终子浪委托 · 组合级价格/时间/通道公式不可用",
  trainingTitle: "Wave 训练进度",
  trainingNote: "仅统计已保存的本地尝试摘要；评分、规则与定位均不读取当前图表之后的数据。",
  completed: "已完成",
  completionRate: "完成率",
  alternatives: "替代候选",
  tradeContext: "交易上下文",
  missingCheckpoints: "失效定位",
  axesTitle: "七轴评分趋势 · 最近 8 次 vs 前 8 次",
  noFailedRules: "暂无失败规则样本。",
  attemptsTitle: "尝试摘要",
  acceptedAlternative: "接受替代候选",
  checkpointUnavailable: "检查点不可用",
  v5Line: (variant: string, hardRules: readonly string[], parentPivots: number, childPivots: number, unresolved: readonly string[], suffix: string) =>
    `${variant} · ${hardRules.join(" / ")} · 父 ${parentPivots} 点 / 子 ${childPivots} 点 · 未解析 ${unresolved.length ? unresolved.join("、") : "无"}${suffix}`,
  contextCount: (n: number) => `${n} 个上下文`,
  locateCheckpoint: (trigger: string, time: string) => `定位到${trigger}检查点 ${time}`,
  locateChart: "定位图表",
  fitStability: (fit: N, stability: N) => `拟合 ${fit} · 稳定 ${stability}`,
  parentWave: (label: string) => ` · 父级 ${label}`,
  currentWave: (label: string) => ` · 当前浪 ${label}`,
  explicitAnchors: (anchors: string) => `显式锚点 ${anchors}`,
  anchors: (anchors: string) => `锚点 ${anchors}`,
  components: (components: string) => `组件 ${components}`,
  attemptCount: (n: number) => `${n} 次尝试`,
  completedOf: (done: number, total: number) => `${done} / ${total}`,
  trainingEmpty: "完成一次 Wave 教学提交后，这里会显示七轴评分、薄弱规则与可回到图表的尝试记录。",
  weakFamilies: (n: number) => `薄弱规则家族 ${n}`,
  familyCounts: (attempts: number, hits: number) => `${attempts} 次 / ${hits} 命中 ·`,
  averageScore: (score: N) => `均分 ${score}`,
  duration: (text: string) => `耗时 ${text}`,
  candidates: (n: number) => `候选 ${n}`,
  locateAttempt: (id: string) => `定位 Wave 教学尝试 ${id} 的检查点`,
  locatePosition: (positionId: N, trigger: string) => `定位仓位 ${positionId} 的${trigger} Wave 检查点`,
  /** The trade R table's checkpoint buttons (also their data-wave-position value). */
  open: "开",
  close: "平",
};
