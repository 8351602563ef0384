// The application settings as the settings view edits them, and the small
// rules of its rows: page defaults, number fields, folder previews, sizes and
// error wording.
import { settingsTexts as T } from "../../i18n/settingsPage";
import { messageText } from "../../lib/errors";
import { DEFAULT_APP_SETTINGS, GRANULARITIES, type Granularity } from "../../lib/appSettingsDefaults";

export { GRANULARITIES, type Granularity };

export interface AppSettings {
  version: number;
  lang: "zh" | "en";
  theme: "system" | "light" | "dark";
  defaultInitialBalance: number;
  defaultOrderVolume: number;
  defaultGranularity: Granularity;
  defaultPositionMode: "hedging" | "netting";
  defaultPlaybackSpeed: number;
  autosaveSeconds: number;
  soundEnabled: boolean;
  dataRepositoryDir: string;
}

export interface StorageInfo {
  replayDataRepositoryDir: string;
  appLocalDataDir: string;
  projectsDir: string;
  importsDir: string;
  projectFiles: number;
  projectBytes: number;
  importBytes: number;
  replayDataBytes: number;
  totalBytes: number;
}

export interface DiagnosticsResult {
  path: string;
  recentErrorCount: number;
  recentLogCount: number;
  quarantinedFileCount: number;
}

export const SETTINGS_CACHE_KEY = "vomar.settings.cache.v1";
export const STORAGE_CACHE_KEY = "vomar.settings.storage-cache.v1";
export const VERSION_CACHE_KEY = "vomar.settings.version-cache.v1";
export const FALLBACK_VERSION = "0.2.0";
export const REPOSITORY_NAME = "VomarReplayData";

export const DEFAULT_SETTINGS: AppSettings = { ...DEFAULT_APP_SETTINGS };

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** A stored or received record laid over the defaults: fields of the wrong kind keep the default. */
export function mergeSettings(value: unknown, base: AppSettings = DEFAULT_SETTINGS): AppSettings {
  const out = { ...base };
  if (!isObj(value)) return out;
  const num = (k: keyof AppSettings) => {
    const v = value[k];
    if (typeof v === "number" && Number.isFinite(v)) (out[k] as number) = v;
  };
  (["version", "defaultInitialBalance", "defaultOrderVolume", "defaultPlaybackSpeed", "autosaveSeconds"] as const).forEach(num);
  if (value.lang === "zh" || value.lang === "en") out.lang = value.lang;
  if (value.theme === "system" || value.theme === "light" || value.theme === "dark") out.theme = value.theme;
  if (GRANULARITIES.includes(value.defaultGranularity as Granularity)) out.defaultGranularity = value.defaultGranularity as Granularity;
  if (value.defaultPositionMode === "hedging" || value.defaultPositionMode === "netting") out.defaultPositionMode = value.defaultPositionMode;
  if (typeof value.soundEnabled === "boolean") out.soundEnabled = value.soundEnabled;
  if (typeof value.dataRepositoryDir === "string") out.dataRepositoryDir = value.dataRepositoryDir;
  return out;
}

export function normalizeStorageInfo(value: unknown): StorageInfo | null {
  if (!isObj(value)) return null;
  const text = (k: string) => (typeof value[k] === "string" ? (value[k] as string) : "");
  const count = (k: string) => (typeof value[k] === "number" && Number.isFinite(value[k]) ? (value[k] as number) : 0);
  return {
    replayDataRepositoryDir: text("replayDataRepositoryDir"),
    appLocalDataDir: text("appLocalDataDir"),
    projectsDir: text("projectsDir"),
    importsDir: text("importsDir"),
    projectFiles: count("projectFiles"),
    projectBytes: count("projectBytes"),
    importBytes: count("importBytes"),
    replayDataBytes: count("replayDataBytes"),
    totalBytes: count("totalBytes"),
  };
}

export interface NumberField {
  key: "autosaveSeconds" | "defaultInitialBalance" | "defaultOrderVolume" | "defaultPlaybackSpeed";
  min: number;
  max: number;
  step: number;
  unit: string;
  decimals: number;
  fallback: number;
}

export const NUMBER_FIELDS = {
  autosaveSeconds: {
    key: "autosaveSeconds",
    min: 2,
    max: 120,
    step: 1,
    get unit() {
      return T.secondsUnit;
    },
    decimals: 0,
    fallback: 5,
  },
  defaultInitialBalance: { key: "defaultInitialBalance", min: 0, max: 100000000, step: 100, unit: "USD", decimals: 2, fallback: 10000 },
  defaultOrderVolume: { key: "defaultOrderVolume", min: 0.01, max: 100, step: 0.01, unit: "lot", decimals: 2, fallback: 0.1 },
  defaultPlaybackSpeed: { key: "defaultPlaybackSpeed", min: 0.25, max: 100, step: 0.25, unit: "x", decimals: 2, fallback: 1 },
} as const satisfies Record<string, NumberField>;

/** The value a number field shows: rounded to its decimals. */
export function shownNumber(field: NumberField, value: number): string {
  const f = 10 ** field.decimals;
  return String(Math.round(value * f) / f);
}

/** What typing into a number field sets: the typed number, or the fallback for an empty, zero or unreadable entry. */
export function typedNumber(field: NumberField, text: string): number {
  const v = Number(text.trim());
  return text.trim() === "" || !Number.isFinite(v) || v === 0 ? field.fallback : v;
}

const trimPath = (path: string) => path.trim().replace(/^"+|"+$/g, "").trim().replace(/[\\/]+$/, "");

/** The separator a path uses: "/" only when it holds "/" and no "\". */
const separatorOf = (path: string) => (path.includes("/") && !path.includes("\\") ? "/" : "\\");

export function joinPath(base: string, name: string): string {
  return `${base}${separatorOf(base)}${name}`;
}

/** The repository folder a typed path leads to; null when nothing usable is typed. */
export function targetRepositoryDir(typed: string): string | null {
  const path = trimPath(typed);
  if (!path) return null;
  const last = path.split(/[\\/]/).pop() ?? "";
  if (last.toLowerCase() === REPOSITORY_NAME.toLowerCase()) return path;
  return joinPath(path, REPOSITORY_NAME);
}

export const endsInRepositoryName = (typed: string) =>
  (trimPath(typed).split(/[\\/]/).pop() ?? "").toLowerCase() === REPOSITORY_NAME.toLowerCase();

export const folderChanged = (edited: string, saved: string) => edited.trim() !== saved.trim();

const UNITS = ["B", "KB", "MB", "GB", "TB"];

export function formatBytes(bytes: number | null | undefined): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes <= 0) return "0 B";
  let v = bytes;
  let i = 0;
  while (v >= 1024 && i < UNITS.length - 1) {
    v /= 1024;
    i += 1;
  }
  return i === 0 ? `${Math.round(v)} B` : `${v.toFixed(1)} ${UNITS[i]}`;
}

/** The error text of a failure; replies that could not be read get one plain sentence. */
export function settingsErrorText(reason: unknown): string {
  const text = messageText(reason);
  return /json|parse/i.test(text) ? T.unreadableReply : text;
}
