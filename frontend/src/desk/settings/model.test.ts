import { describe, expect, it } from "vitest";
import {
  DEFAULT_SETTINGS,
  NUMBER_FIELDS,
  folderChanged,
  formatBytes,
  joinPath,
  mergeSettings,
  settingsErrorText,
  shownNumber,
  targetRepositoryDir,
  typedNumber,
} from "./model";

describe("settings records", () => {
  it("lays a stored record over the defaults, keeping defaults for fields of the wrong kind", () => {
    expect(mergeSettings(null)).toEqual(DEFAULT_SETTINGS);
    expect(mergeSettings("junk")).toEqual(DEFAULT_SETTINGS);
    const merged = mergeSettings({
      lang: "en",
      theme: "purple",
      defaultGranularity: "2h",
      defaultPlaybackSpeed: 5,
      autosaveSeconds: "30",
      defaultPositionMode: "netting",
      soundEnabled: true,
      dataRepositoryDir: "D:\\Data",
    });
    expect(merged).toEqual({
      ...DEFAULT_SETTINGS,
      lang: "en",
      defaultPlaybackSpeed: 5,
      defaultPositionMode: "netting",
      soundEnabled: true,
      dataRepositoryDir: "D:\\Data",
    });
    // The view seeds language and theme from the page before anything is loaded.
    expect(mergeSettings({}, { ...DEFAULT_SETTINGS, lang: "en", theme: "dark" })).toMatchObject({ lang: "en", theme: "dark" });
  });
});

describe("number fields", () => {
  it.each([
    ["autosaveSeconds", "", 5],
    ["autosaveSeconds", "0", 5],
    ["autosaveSeconds", "30", 30],
    ["defaultOrderVolume", "0", 0.1],
    ["defaultOrderVolume", "0.25", 0.25],
    ["defaultPlaybackSpeed", " ", 1],
    ["defaultPlaybackSpeed", "abc", 1],
    ["defaultInitialBalance", "", 10000],
    ["defaultInitialBalance", "2500.5", 2500.5],
  ] as const)("%s typed %j sets %d", (key, text, value) => {
    expect(typedNumber(NUMBER_FIELDS[key], text)).toBe(value);
  });

  it("shows values rounded to the field's decimals", () => {
    expect(shownNumber(NUMBER_FIELDS.autosaveSeconds, 7.6)).toBe("8");
    expect(shownNumber(NUMBER_FIELDS.defaultOrderVolume, 0.126)).toBe("0.13");
    expect(shownNumber(NUMBER_FIELDS.defaultPlaybackSpeed, 1)).toBe("1");
  });
});

describe("repository folder previews", () => {
  it.each([
    ["", null],
    ["   ", null],
    ['"D:\\Market"', "D:\\Market\\VomarReplayData"],
    ["D:\\Market\\", "D:\\Market\\VomarReplayData"],
    ["/home/me/data/", "/home/me/data/VomarReplayData"],
    ["/home/me/vomarreplaydata", "/home/me/vomarreplaydata"],
    ["E:\\VOMARREPLAYDATA\\", "E:\\VOMARREPLAYDATA"],
    ["D:/mixed\\path", "D:/mixed\\path\\VomarReplayData"],
    ["relative", "relative\\VomarReplayData"],
  ])("%j leads to %j", (typed, target) => {
    expect(targetRepositoryDir(typed)).toBe(target);
  });

  it("joins sub-folders with the folder's own separator and compares trimmed paths", () => {
    expect(joinPath("/srv/VomarReplayData", "chunks")).toBe("/srv/VomarReplayData/chunks");
    expect(joinPath("C:\\VomarReplayData", "imports")).toBe("C:\\VomarReplayData\\imports");
    expect(folderChanged(" D:\\a ", "D:\\a")).toBe(false);
    expect(folderChanged("", "D:\\a")).toBe(true);
  });
});

describe("sizes and errors", () => {
  it.each([
    [0, "0 B"],
    [-5, "0 B"],
    [undefined, "0 B"],
    [NaN, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [5 * 1024 ** 3, "5.0 GB"],
    [3 * 1024 ** 5, "3072.0 TB"],
  ])("%s bytes read %j", (bytes, text) => {
    expect(formatBytes(bytes as number | undefined)).toBe(text);
  });

  it("replaces unreadable-reply failures with one plain sentence", () => {
    expect(settingsErrorText(new Error("Unexpected token < in JSON at position 0"))).toBe("返回内容异常，请稍后重试。");
    expect(settingsErrorText("parse failure")).toBe("返回内容异常，请稍后重试。");
    expect(settingsErrorText("数据仓库路径是一个文件")).toBe("数据仓库路径是一个文件");
  });
});
