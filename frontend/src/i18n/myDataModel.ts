// Texts of my data's model (states, formats, sources, repair and cleanup notices). Chinese only so
// far: the table is the Chinese one until its English side is written (then bilingual(zh, en) as the
// others are).

export const myDataModelTexts = {
  stateComplete: "完整",
  statePartial: "部分可用",
  stateNeedsRepair: "需修复",
  stateFileMissing: "文件缺失",
  statePendingCheck: "待检查",
  formatFreeM1: "免费练习数据 · M1",
  formatCsvHighPrecision: "CSV 导入 · 高精度实验格式",
  formatHighPrecisionExperimental: "高精度实验格式",
  formatHighPrecisionPack: "高精度数据包",
  formatCsvLocalFile: "CSV 导入 · 本地行情文件",
  formatLocalFile: "本地行情文件",
  formatMarketData: "行情数据",
  sourceFreeM1: "免费一年 M1 练习数据",
  sourceCsvImport: "CSV 导入",
  sourceOfficialPack: "官方下载高精度数据包",
  sourceLocalImport: "本地导入",
  durationHms: (h: number, m: number, s: number) =>
    `${h}时${m}分${s}秒`,
  durationMs: (m: number, s: number) =>
    `${m}分${s}秒`,
  durationS: (s: number) =>
    `${s}秒`,
  dateRange: (formatDate: string, formatDate2: string) =>
    `${formatDate} 至 ${formatDate2}`,
  monthRange: (formatMonth: string, formatMonth2: string) =>
    `${formatMonth} 至 ${formatMonth2}`,
  issueManifest: "数据包清单缺失或损坏：缺少 manifest.json，无法在不联网的情况下重建，请从备份恢复或重新安装当前品种",
  issueCatalog: "本地记录缺失或指向了不存在的路径，点修复可重建可用记录",
  issueChunks: "部分分片文件缺失或大小不一致，点修复后会只保留当前可用范围",
  issueUnopenable: "数据包当前无法打开，请重扫修复；如仍失败，需重新安装当前品种",
  issueMissingPath: "本地文件已经不在原路径，请重新安装当前品种或重新导入文件",
  issueNoOfflineRebuild: "缺少数据包清单，不能离线重建，需要从备份恢复或重新安装当前品种",
  issueText: "发现一个本地状态问题",
  serviceUnavailable: "本地数据服务暂时不可用，请稍后重试。",
  badServiceReply: "本地数据返回内容异常，请稍后重试。",
  unknownError: "未知错误",
  repairCheckedPacks: (count: number) =>
    `已检查 ${count} 个数据包`,
  repairRebuiltRecords: (n: number) =>
    `已重建 ${n} 条本地记录`,
  repairRebuiltChunkStates: (n: number) =>
    `已重建 ${n} 条分片状态`,
  repairTrimmedManifests: (n: number) =>
    `部分分片文件缺失或大小不一致，已按现有文件裁剪 ${n} 个可用清单`,
  repairRemovedStaleDownloads: (n: number) =>
    `已移除 ${n} 条过期下载状态`,
  repairManualFolders: (n: number) =>
    `${n} 个目录需要人工处理`,
  repairNothingFound: (first: string) =>
    `${first}，没有发现需要修复的问题。未联网，未重新下载。`,
  repairDone: (v: string) =>
    `本地仓库修复完成：${v}。未联网，未重新下载。`,
  cleanupKeptNote: "未联网，未删除外部手动数据，也不会删除已安装可用的 TickPack 分片。",
  cleanupRemovedRecords: (n: number) =>
    `已移除 ${n} 条失效本地记录`,
  cleanupClearedDownloadStates: (n: number) =>
    `已清理 ${n} 条失效下载状态`,
  cleanupDeletedPartialDownloads: (n: number) =>
    `已删除 ${n} 个未完成下载文件`,
  cleanupDeletedTempFolders: (n: number) =>
    `已删除 ${n} 个 .downloads 临时目录`,
  cleanupNothingFound: (tail: string) =>
    `本地仓库没有发现需要清理的残留。${tail}`,
  cleanupDone: (v: string, tail: string) =>
    `本地仓库残留已清理：${v}。${tail}`,
  deleteRecordCount: (count: number) =>
    `${count} 条本地记录`,
  deleteDownloadStateCount: (count: number) =>
    `${count} 条下载状态`,
  deleteAlsoCleared: (v: string) =>
    `，并清理 ${v}。`,
  deleteFullStop: "。",
  deletedLocalFile: (n: number, tail: string) =>
    `已删除本地行情文件，移除 ${n} 个关联记录${tail}`,
  deletedKeptExternalFile: (n: number, tail: string) =>
    `已移除 ${n} 个记录；外部行情原文件已保留${tail}`,
  deletedRecords: (n: number, tail: string) =>
    `已移除 ${n} 个记录${tail}`,
  errorSeparator: "；",
  listSeparator: "、",
};
