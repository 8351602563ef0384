// Texts of the desk's project saving, in both languages.
import { bilingual, type English } from "./bilingual";

const zhSaving = {
  saved: "已保存复盘进度",
  saveFailed: (error: string) => `保存失败：${error}`,
  autosaveFailing: "复盘进度自动保存连续失败，正在后台重试；如持续出现请检查磁盘空间或写入权限。",
};

const enSaving: English<typeof zhSaving> = {
  saved: "Replay progress saved",
  saveFailed: (error: string) => `Save failed: ${error}`,
  autosaveFailing: "Autosaving the replay keeps failing and is retrying in the background; if this persists, check disk space and write permission.",
};

export const savingTexts = bilingual(zhSaving, enSaving);
