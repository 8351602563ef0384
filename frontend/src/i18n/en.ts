import type { TextKey } from "./zh";

export const en: Record<TextKey, string> = {
  "replay.chartLoading": "Loading bars…",
  "replay.chartEmpty": "No bar data",
  "nav.home": "Home",
  "nav.replay": "Replay Desk",
  "nav.projects": "My Replays",
  "nav.dataCenter": "Data Download",
  "nav.myData": "My Data",
  "nav.settings": "Settings",
  "nav.learning": "Learning",
};
