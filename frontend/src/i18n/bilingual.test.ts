import { afterEach, describe, expect, it } from "vitest";
import { setLang } from "./index";
import { analysisTabs, analysisTexts } from "./analysis";
import { chartTexts } from "./chart";
import { dataMenuTexts } from "./dataMenu";
import { drawingTexts, indicatorTexts } from "./drawings";
import { frameTexts } from "./frame";
import { advancedTypeLabels, emotionLabels, fixedTagLabels, journalTexts, mistakeTagLabels, orderStatusLabels, stageLabels } from "./journal";
import { deskTexts } from "./replay";
import { rulesTexts } from "./rules";
import { savingTexts } from "./saving";
import { shortcutTexts } from "./shortcuts";
import { terminalTexts } from "./terminal";
import { tradingTexts } from "./trading";
import { updateErrorTexts, updateTexts } from "./update";
import { waveTeachingTexts } from "./waveTeaching";

const TABLES: Record<string, object> = {
  analysisTabs, analysisTexts, chartTexts, dataMenuTexts, drawingTexts, indicatorTexts, frameTexts, advancedTypeLabels,
  emotionLabels, fixedTagLabels, journalTexts, mistakeTagLabels, orderStatusLabels, stageLabels, deskTexts, rulesTexts,
  savingTexts, shortcutTexts, terminalTexts, tradingTexts, updateErrorTexts, updateTexts, waveTeachingTexts,
};

const CJK = /[\u3000-\u303f\u3400-\u9fff\uff00-\uffef]/;

/** Every text a table can show, by path; a text made by a function is made with sample arguments. */
function texts(value: unknown, path: string): [string, string][] {
  if (typeof value === "string") return [[path, value]];
  if (typeof value === "function") return texts(value(...Array.from({ length: value.length }, () => "1")), `${path}()`);
  if (Array.isArray(value)) return value.flatMap((v, i) => texts(v, `${path}[${i}]`));
  if (value && typeof value === "object") return Object.keys(value).flatMap((k) => texts((value as Record<string, unknown>)[k], `${path}.${k}`));
  return [];
}

afterEach(() => setLang("zh"));

describe("the desk's text tables", () => {
  it("hold no Chinese in English and answer in the language of the moment", () => {
    const chineseFirst = Object.entries(TABLES).flatMap(([name, table]) => texts(table, name));
    setLang("en");
    const english = Object.entries(TABLES).flatMap(([name, table]) => texts(table, name));
    // the same texts, path for path
    expect(english.map(([p]) => p)).toEqual(chineseFirst.map(([p]) => p));
    expect(english.filter(([, s]) => CJK.test(s))).toEqual([]);
    // a table read after switching back is Chinese again, with nothing cached in between
    setLang("zh");
    expect(texts(deskTexts, "deskTexts").filter(([, s]) => CJK.test(s)).length).toBeGreaterThan(100);
    expect(terminalTexts.tabPositions).toBe("持仓");
  });

  it("keep a part held in a constant in the language of the moment", () => {
    const menu = drawingTexts.menu;
    const rows = shortcutTexts.groups[0].rows;
    expect(menu.buyHere).toBe("在此挂买单");
    setLang("en");
    expect(menu.buyHere).toBe("Buy order here");
    expect(rows[0][1]).toBe("Play / pause");
    expect(Object.values(mistakeTagLabels)).toContain("Chasing");
  });

  it("join a step button's title into words in English", () => {
    setLang("en");
    expect([deskTexts.stepBack + deskTexts.oneTick, deskTexts.stepForward + deskTexts.oneBar]).toEqual(["Back one tick", "Forward one bar"]);
    setLang("zh");
    expect(deskTexts.stepBack + deskTexts.oneTick).toBe("后退一个 tick");
  });
});
