// Texts of the desk's wave settings notices, in both languages.
import { bilingual, type English } from "./bilingual";

const zhWave = {
  evicted: (checkpoints: number, attempts: number) =>
    `波浪设置已达 64 KiB 上限，已移除${[checkpoints ? `${checkpoints} 个最早的波浪检查点` : "", attempts ? `${attempts} 条最早的教学记录` : ""].filter(Boolean).join("和")}。`,
  normalisedAfterRejection: "项目中保存的波浪设置超出限制，已改为保存规范化后的设置。",
};

const enWave: English<typeof zhWave> = {
  evicted: (checkpoints: number, attempts: number) =>
    `Wave settings reached the 64 KiB limit; removed ${[checkpoints ? `the ${checkpoints} oldest wave checkpoint(s)` : "", attempts ? `the ${attempts} oldest teaching attempt(s)` : ""].filter(Boolean).join(" and ")}.`,
  normalisedAfterRejection: "The project's stored wave settings exceeded the limits; the normalised settings are saved instead.",
};

export const waveTexts = bilingual(zhWave, enWave);
