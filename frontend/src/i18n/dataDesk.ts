// Texts of the desk's data products, download queue and import tasks. Chinese only so far:
// the table is the Chinese one until its English side is written (then bilingual(zh, en)).

export const dataDeskTexts = {
  monthsCovered: (present: number, calendar: number) =>
    `实际覆盖 ${present}/${calendar} 个自然月`,
  monthsSpan: (first: string, last: string) =>
    `覆盖月份 ${first} 至 ${last}`,
  mainGaps: (v: string, v2: string) =>
    `，主要缺口：${v}${v2}`,
  missingMonthsNote: (v: string, missing: number, gaps: string) =>
    `${v}，中间缺失 ${missing} 个月${gaps}。`,
  noGapsMarkedNote: (base: string) =>
    `${base}，当前清单未标记月份缺口。`,
  listSeparator: "、",
  moreGapsSuffix: (length: number) =>
    ` 等 ${length} 段`,
  thisPack: "该数据包",
  installCheckProgress: (installed: number, installTotal: number) =>
    ` · 安装校验 ${installed}/${installTotal}`,
  failedChunksSuffix: (failedChunks: unknown) =>
    ` · 失败分片 ${failedChunks}`,
  downloadProgress: (pct: string, formatSize: string, formatSize2: string, speed: string, install: string, failed: string) =>
    `网络下载 ${pct}% · ${formatSize} / ${formatSize2}${speed}${install}${failed}`,
  downloadProgressUnsized: (v: string, install: string, failed: string) =>
    `网络下载 ${v}${install}${failed}`,
  // The data center's category tabs; the categories themselves are the catalogue's own names.
  categoryTabs: { all: "全部", direct: "直盘", metals: "金属", energy: "能源", indices: "指数", crosses: "交叉" },
};
