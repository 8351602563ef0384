// Chinese texts of the page (the default language).
export const zh = {
  "replay.chartLoading": "K线加载中…",
  "replay.chartEmpty": "暂无K线数据",
  "nav.home": "首页",
  "nav.replay": "复盘台",
  "nav.projects": "我的复盘",
  "nav.dataCenter": "数据下载",
  "nav.myData": "我的数据",
  "nav.settings": "设置",
  "nav.learning": "学习中心",
} as const;

export type TextKey = keyof typeof zh;
