// Texts of the application frame, in both languages.
import { bilingual, type English } from "./bilingual";

const zhFrame = {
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

const enFrame: English<typeof zhFrame> = {
  productName: "Vomardesk",
  expandSidebar: "Expand navigation",
  collapseSidebar: "Collapse navigation",
  groupPractice: "Practice",
  groupAssets: "My assets",
  groupSystem: "System",
  learningTitle: "Learning Center",
  missingRoot: "Missing #root element",
  viewLoadFailed: "This page's code failed to load",
  viewLoadRetry: "The sidebar still works; leave and come back to this page to load it again.",
  noToken:
    "This page is not connected to Vomardesk: open it from the full address printed in the terminal at start (it ends in #token=…). A page opened from the bare port cannot read data, accounts or projects.",
  printedAddress: "http://127.0.0.1:<port>/#token=<64 hex digits>",
};

export const frameTexts = bilingual(zhFrame, enFrame);
