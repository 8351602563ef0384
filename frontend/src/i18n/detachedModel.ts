// Texts of the detached windows' model. Chinese only so far: the table is the Chinese one
// until its English side is written (then bilingual(zh, en) as the others are).

export const detachedModelTexts = {
  analysisTitle: "复盘分析",
  indicatorsTitle: "指标与结构",
  noProjectLinked: "未连接项目",
  waitingForSync: "等待同步",
  liveSync: "实时同步",
  mainWindowPaused: "主窗口已暂停",
  waitingForSnapshot: "等待快照",
  justNow: "刚刚",
  secondsAgo: (v: number) =>
    `${v} 秒前`,
  minutesAgo: (v: number) =>
    `${v} 分钟前`,
};
