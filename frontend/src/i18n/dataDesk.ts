// Texts of the desk's data products, download queue and import tasks. Chinese only so far:
// the table is the Chinese one until its English side is written (then bilingual(zh, en)).

export const dataDeskTexts = {
  coverageNoteBase: (present: number, calendar: number) =>
    `实际覆盖 ${present}/${calendar} 个自然月`,
  coverageNoteBase2: (first: string, last: string) =>
    `覆盖月份 ${first} 至 ${last}`,
  coverageNoteGaps: (v: string, v2: string) =>
    `，主要缺口：${v}${v2}`,
  coverageNote: (v: string, missing: number, gaps: string) =>
    `${v}，中间缺失 ${missing} 个月${gaps}。`,
  coverageNote2: (base: string) =>
    `${base}，当前清单未标记月份缺口。`,
  gapsCoverageNoteGaps: "、",
  gapsCoverageNoteGaps2: (length: number) =>
    ` 等 ${length} 段`,
  coverageNote3: "该数据包",
  progressTextInstall: (installed: number, installTotal: number) =>
    ` · 安装校验 ${installed}/${installTotal}`,
  progressTextFailed: (failedChunks: unknown) =>
    ` · 失败分片 ${failedChunks}`,
  progressText: (pct: string, formatSize: string, formatSize2: string, speed: string, install: string, failed: string) =>
    `网络下载 ${pct}% · ${formatSize} / ${formatSize2}${speed}${install}${failed}`,
  progressText2: (v: string, install: string, failed: string) =>
    `网络下载 ${v}${install}${failed}`,
  // The data center's category tabs; the categories themselves are the catalogue's own names.
  categoryTabs: { all: "全部", direct: "直盘", metals: "金属", energy: "能源", indices: "指数", crosses: "交叉" },
};
