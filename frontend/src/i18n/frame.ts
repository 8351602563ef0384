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
  viewLoadFailed: "此页面的代码加载失败",
  viewLoadRetry: "侧边栏仍可使用；离开后再回到此页面会重新加载。",
  noToken:
    "此页面没有连接到 Vomardesk：请从启动时终端打印的完整地址打开（地址末尾带有 #token=…）。直接输入端口地址的页面读不到行情、账户和项目。",
  printedAddress: "http://127.0.0.1:<端口>/#token=<64 位十六进制>",
} as const;
