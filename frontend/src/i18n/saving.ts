// Texts of the desk's project saving.
export const savingTexts = {
  saved: "已保存复盘进度",
  saveFailed: (error: string) => `保存失败：${error}`,
  autosaveFailing: "复盘进度自动保存连续失败，正在后台重试；如持续出现请检查磁盘空间或写入权限。",
};
