// Texts of the replay records (my replays, home, loading). Chinese only so far: the table is
// the Chinese one until its English side is written (then bilingual(zh, en) as the others are).

export const recordsDeskTexts = {
  practisingNowTitle: "正在练",
  practisingNowDescription: "软件里此刻已打开的盘面，点继续直接回到图表。",
  inProgressTitle: "进行中",
  inProgressDescription: "有进度或交易记录、但当前未打开的复盘，随时接着练。",
  notStartedTitle: "未开始",
  notStartedDescription: "数据已就绪、还没开始回放的复盘，点开始进入。",
  completedTitle: "已完成",
  completedDescription: "进度接近末尾的复盘记录，可以回看总结和报告。",
  loadSetError: "未知错误",
};
