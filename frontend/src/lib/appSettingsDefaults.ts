// The page's defaults of the application settings, shared by the settings view
// and the browser preview's settings record, so both reset to the same values.
export const GRANULARITIES = ["1m", "5m", "15m", "30m", "1h", "4h", "1d", "1w", "1mn"] as const;
export type Granularity = (typeof GRANULARITIES)[number];

export const DEFAULT_APP_SETTINGS = {
  version: 1,
  lang: "zh" as "zh" | "en",
  theme: "system" as "system" | "light" | "dark",
  defaultInitialBalance: 10000,
  defaultOrderVolume: 0.1,
  defaultGranularity: "4h" as Granularity,
  defaultPositionMode: "hedging" as "hedging" | "netting",
  defaultPlaybackSpeed: 1,
  autosaveSeconds: 5,
  soundEnabled: false,
  dataRepositoryDir: "",
};
