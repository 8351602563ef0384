// Fixed Chinese texts of the application frame (not translated).
export const frameTexts = {
  productName: "Vomardesk",
  expandSidebar: "展开导航",
  collapseSidebar: "收起导航",
  groupPractice: "练习",
  groupAssets: "我的资产",
  groupSystem: "系统",
  learningTitle: "学习中心",
  missingRoot: "Missing #root element",
} as const;
