// Chinese texts of the learning center (not translated).
export const learningTexts = {
  heading: "软件里练，网站上系统学",
  openSite: "打开网站",
  videoSection: "视频课程导航",
  topicSection: "文章专题",
  topicMeta: "专题阅读",
  videoMark: "视频课程",
  open: "打开",
  confirmBadge: "即将打开网站",
  confirmText: "这部分内容在Vomar交易网站中观看。继续后会打开外部网页，当前软件不会关闭。",
  kindVideo: "视频课程",
  kindTopic: "文章专题",
  kindSeparator: " · ",
  notNow: "先不打开",
  proceed: "继续打开",
  close: "关闭",
  openFailed: "Failed to open external URL with system opener",
} as const;
