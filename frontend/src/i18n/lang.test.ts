import { afterEach, describe, expect, it, vi } from "vitest";
import { en } from "./en";
import { currentLang, setLang, t, type TextKey } from "./index";
import { zh } from "./zh";

// Every key the page looks up, by group, as the language settings list them.
const KEYS: Record<string, string[]> = {
  nav: ["home", "projects", "dataCenter", "myData", "replay", "learning", "settings"],
  replay: [
    "dialogTitle", "ticksTitle", "tickIdx", "tickTime", "tickBid", "tickAsk", "seekTitle", "seekPlaceholder", "seekButton",
    "seekHint", "pagePrev", "pageNext", "errorOpenPrefix", "errorSeekFormat", "atEnd", "transportTitle", "transportPlay",
    "transportPause", "transportSpeed", "transportProgress", "transportLatest", "transportEofBadge", "chartGranularity",
    "chartLoading", "chartEmpty", "tradingBuy", "tradingSell", "tradingVolume", "tradingPlace", "tradingCancel",
    "tradingNoQuote", "tradingPosition", "tradingNoPosition", "tradingOrdersTitle", "tradingOrderEmpty", "tradingFilledAt",
    "tradingPending", "tradingFilled", "tradingCancelled", "tradingAvgEntry", "tradingErrorPrefix", "tradingMarket",
    "tradingLimit", "tradingStop", "tradingLimitPrice", "tradingStopPrice", "equityTitle", "equityEmpty",
    "tradingClosePartial", "tradingCloseAll",
  ],
  shapes: [
    "title", "kind", "add", "remove", "empty", "color", "label", "text", "kindHline", "kindVline", "kindTrend", "kindRect",
    "kindText", "quickHline", "quickVline", "quickHlineHelp", "quickVlineHelp",
  ],
  journal: [
    "title", "titlePlaceholder", "notePlaceholder", "tagsPlaceholder", "searchPlaceholder", "emotionNone", "emotion.greed",
    "emotion.fear", "emotion.hesitation", "emotion.calm", "emotion.confident", "add", "remove", "empty", "noMatch",
  ],
  report: ["title", "totalTrades", "winRate", "profitFactor", "netProfit", "exportCsv", "exportHtml", "downloadHint"],
  settings: ["language", "theme", "themeLight", "themeDark"],
  // bringing data in: the typed-path dialog, the import result, the lists' figures, the AI review
  files: [
    "pathTitleFile", "pathTitleFolder", "pathLabel", "pathHint", "pathAccepts", "pathFolderAccepts", "pathOpen", "pathCancel",
    "pathEmpty", "pathNotAbsolute", "pathWrongType", "dialogUnavailable",
  ],
  csv: ["resultCounts"],
  data: ["serviceUnreachable", "tickCount"],
  myData: ["importSource"],
  details: ["notKnownYet"],
  ai: ["reviewButton", "reviewTitle", "reviewAsking", "reviewFailed", "reviewClose", "reviewNeedsData"],
};
const ALL = Object.entries(KEYS).flatMap(([group, names]) => names.map((n) => `${group}.${n}`));
const HAN = /[\u3400-\u9fff\uff00-\uffef\u3000-\u303f]/;

describe("dictionaries", () => {
  it("hold every key in use, in both languages, and nothing else", () => {
    expect(ALL).toHaveLength(124);
    expect(Object.keys(zh).sort()).toEqual([...ALL].sort());
    expect(Object.keys(en).sort()).toEqual([...ALL].sort());
    for (const key of ALL) {
      expect(zh[key as TextKey], key).toMatch(/\S/);
      expect(en[key as TextKey], key).toMatch(/\S/);
      // English mode shows no Chinese text, not even punctuation
      expect(en[key as TextKey], key).not.toMatch(HAN);
    }
  });

  it("keep the emotion texts the journal translates by their stored value", () => {
    const cases: [string, string, string][] = [
      ["greed", "贪婪", "Greed"],
      ["fear", "恐惧", "Fear"],
      ["hesitation", "犹豫", "Hesitation"],
      ["calm", "冷静", "Calm"],
      ["confident", "自信", "Confident"],
    ];
    for (const [value, zhText, enText] of cases) {
      expect(t(`journal.emotion.${value}` as TextKey, "zh")).toBe(zhText);
      expect(t(`journal.emotion.${value}` as TextKey, "en")).toBe(enText);
    }
  });

  it("answers a key missing from the dictionary with the key itself", () => {
    expect(t("replay.noSuchKey" as TextKey, "en")).toBe("replay.noSuchKey");
  });
});

describe("page language", () => {
  afterEach(() => {
    setLang("zh");
    vi.unstubAllGlobals();
  });

  it("switches translated texts at once, tells subscribers and stores the choice", () => {
    const stored = new Map<string, string>();
    vi.stubGlobal("localStorage", {
      getItem: (k: string) => stored.get(k) ?? null,
      setItem: (k: string, v: string) => void stored.set(k, v),
    });
    expect(t("settings.theme")).toBe("主题");
    setLang("en");
    expect(currentLang()).toBe("en");
    expect(t("settings.theme")).toBe("Theme");
    expect(t("nav.settings", "zh")).toBe("设置");
    expect(stored.get("tarvik-lang")).toBe("en");
  });

  it("keeps the language for the run when the store refuses writes", () => {
    vi.stubGlobal("localStorage", {
      getItem: () => null,
      setItem: () => {
        throw new Error("quota");
      },
    });
    setLang("en");
    expect(t("settings.themeDark")).toBe("Dark");
  });
});
