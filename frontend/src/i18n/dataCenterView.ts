// Texts of the data center view that its bilingual table (dataCenter.ts) does not
// hold yet. Chinese only so far: the table is the Chinese one until its English side
// is written (then they move into the bilingual table).

export const dataCenterViewTexts = {
  manifestHttp: "数据清单暂时无法刷新，请稍后重试。",
  manifestBad: "数据清单返回内容异常，请稍后重试或联系客服。",
  manifestEmpty: "清单为空",
  folderInBrowser: "浏览器预览模式不能选择本机目录，请在桌面软件里设置。",
  folderWhileDownloading: "请先停止或完成当前下载任务，再修改数据位置。",
  folderTitle: "选择数据保存位置",
  folderReset: "数据位置已恢复为默认位置。",
  folderSet: "数据位置已更新，后续下载和导入会保存到新位置。",
  kicker: "历史行情数据包",
  title: "下载后直接开始复盘",
  readyToPractise: "下完就能练",
  resumable: "中断可继续",
  folderBusyHint: "请先停止或完成当前下载任务",
  folderHint: "选择下载数据包和导入数据的本地存放位置",
  choosing: "选择中",
  folder: "数据位置",
  folderFailed: (error: string) => `数据位置设置失败：${error}`,
  openFailed: (error: string) => `打开复盘失败: ${error}`,
  intro: "官方整理好的历史行情，下载后会自动出现在“我的数据”。已有 CSV 文件也可以继续导入使用。",
  /** A local asset's state by its install status. */
  localStatus: { complete: "完整可用", partial: "部分可用，可继续补齐", failed: "检查失败，可到我的数据处理", missing: "文件缺失" },
  usable: "可用",
  unchecked: "待检查",
  range: (first: string, last: string) => `${first} 至 ${last}`,
};
