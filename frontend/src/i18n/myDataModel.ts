// Texts of model. Chinese only so far: the table is the Chinese one until its
// English side is written (then bilingual(zh, en) as the others are).

export const myDataModelTexts = {
  stateLabelLabel: "完整",
  stateLabelLabel2: "部分可用",
  stateLabelLabel3: "需修复",
  stateLabelLabel4: "文件缺失",
  stateLabelLabel5: "待检查",
  formatLabel: "免费练习数据 · M1",
  formatLabel2: "CSV 导入 · 高精度实验格式",
  formatLabel3: "高精度实验格式",
  formatLabel4: "高精度数据包",
  formatLabel5: "CSV 导入 · 本地行情文件",
  formatLabel6: "本地行情文件",
  formatLabel7: "行情数据",
  sourceLabel: "免费一年 M1 练习数据",
  sourceLabel2: "CSV 导入",
  sourceLabel3: "官方下载高精度数据包",
  sourceLabel4: "本地导入",
  formatDuration: (h: number, m: number, s: number) =>
    `${h}时${m}分${s}秒`,
  formatDuration2: (m: number, s: number) =>
    `${m}分${s}秒`,
  formatDuration3: (s: number) =>
    `${s}秒`,
  rangeText: (formatDate: string, formatDate2: string) =>
    `${formatDate} 至 ${formatDate2}`,
  rangeText2: (formatMonth: string, formatMonth2: string) =>
    `${formatMonth} 至 ${formatMonth2}`,
  issueManifest: "数据包清单缺失或损坏：缺少 manifest.json，无法在不联网的情况下重建，请从备份恢复或重新安装当前品种",
  issueCatalog: "本地记录缺失或指向了不存在的路径，点修复可重建可用记录",
  issueChunks: "部分分片文件缺失或大小不一致，点修复后会只保留当前可用范围",
  issueUnopenable: "数据包当前无法打开，请重扫修复；如仍失败，需重新安装当前品种",
  issueMissingPath: "本地文件已经不在原路径，请重新安装当前品种或重新导入文件",
  issueNoOfflineRebuild: "缺少数据包清单，不能离线重建，需要从备份恢复或重新安装当前品种",
  issueText: "发现一个本地状态问题",
  errorText: "本地数据服务暂时不可用，请稍后重试。",
  errorText2: "本地数据返回内容异常，请稍后重试。",
  errorText3: "未知错误",
  repairNoticeFirst: (count: number) =>
    `已检查 ${count} 个数据包`,
  repairNoticeParts: (n: number) =>
    `已重建 ${n} 条本地记录`,
  repairNoticeParts2: (n: number) =>
    `已重建 ${n} 条分片状态`,
  repairNoticeParts3: (n: number) =>
    `部分分片文件缺失或大小不一致，已按现有文件裁剪 ${n} 个可用清单`,
  repairNoticeParts4: (n: number) =>
    `已移除 ${n} 条过期下载状态`,
  repairNoticeParts5: (n: number) =>
    `${n} 个目录需要人工处理`,
  repairNotice: (first: string) =>
    `${first}，没有发现需要修复的问题。未联网，未重新下载。`,
  repairNotice2: (v: string) =>
    `本地仓库修复完成：${v}。未联网，未重新下载。`,
  cleanupNoticeTail: "未联网，未删除外部手动数据，也不会删除已安装可用的 TickPack 分片。",
  cleanupNoticeParts: (n: number) =>
    `已移除 ${n} 条失效本地记录`,
  cleanupNoticeParts2: (n: number) =>
    `已清理 ${n} 条失效下载状态`,
  cleanupNoticeParts3: (n: number) =>
    `已删除 ${n} 个未完成下载文件`,
  cleanupNoticeParts4: (n: number) =>
    `已删除 ${n} 个 .downloads 临时目录`,
  cleanupNotice: (tail: string) =>
    `本地仓库没有发现需要清理的残留。${tail}`,
  cleanupNotice2: (v: string, tail: string) =>
    `本地仓库残留已清理：${v}。${tail}`,
  deleteNoticeParts: (count: number) =>
    `${count} 条本地记录`,
  deleteNoticeParts2: (count: number) =>
    `${count} 条下载状态`,
  deleteNoticeTail: (v: string) =>
    `，并清理 ${v}。`,
  deleteNoticeTail2: "。",
  deleteNotice: (n: number, tail: string) =>
    `已删除本地行情文件，移除 ${n} 个关联记录${tail}`,
  deleteNotice2: (n: number, tail: string) =>
    `已移除 ${n} 个记录；外部行情原文件已保留${tail}`,
  deleteNotice3: (n: number, tail: string) =>
    `已移除 ${n} 个记录${tail}`,
  maintenanceErrors: "；",
  tailDeleteNoticeTail: "、",
};
