// Texts of the desk's project saving.
export const savingTexts = {
  autosaveFailing: "复盘进度自动保存连续失败，正在后台重试；如持续出现请检查磁盘空间或写入权限。",
};
