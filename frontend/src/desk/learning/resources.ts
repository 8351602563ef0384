// The learning catalogue: fixed lists of the maker's video series and article
// topics, the way their links leave the application, and the picture prefetch
// that the frame runs once the page has settled.
import { hasWindowHost, openUrl } from "../../lib/shell";
import { learningTexts } from "../../i18n/learning";

export const LEARNING_SITE = "https://www.vomardesk.com";
const PICTURES = `${LEARNING_SITE}/replay-assets/learning`;

export interface LearningResource {
  title: string;
  eyebrow: string;
  count: string;
  duration?: string;
  body: string;
  url: string;
  imageUrl?: string;
  kind: "video" | "topic";
}

const picture = (name: string) => `${PICTURES}/${name}.webp`;

export const VIDEO_SERIES: readonly LearningResource[] = [
  {
    title: "K线与形态入门",
    eyebrow: "VIDEO",
    count: "24集",
    duration: "6小时40分",
    body: "从单根K线读起，到常见反转与持续形态，配合复盘练习识别关键位置。",
    url: `${LEARNING_SITE}/learn/video/candlestick-basics`,
    imageUrl: picture("candlestick-basics"),
    kind: "video",
  },
  {
    title: "谐波形态速成",
    eyebrow: "VIDEO",
    count: "12集",
    duration: "3小时15分",
    body: "快速掌握加特利、蝙蝠、蝴蝶等谐波形态的比例与画法。",
    url: `${LEARNING_SITE}/learn/video/harmonic-quick-guide`,
    imageUrl: picture("harmonic-quick-guide"),
    kind: "video",
  },
  {
    title: "价格行为核心法则",
    eyebrow: "VIDEO",
    count: "18集",
    duration: "5小时05分",
    body: "趋势、区间与突破的判断方法，以及用价格行为安排进场和止损。",
    url: `${LEARNING_SITE}/learn/video/price-action-rules`,
    imageUrl: picture("price-action-rules"),
    kind: "video",
  },
  {
    title: "谐波交易完整课程",
    eyebrow: "VIDEO",
    count: "36集",
    duration: "11小时20分",
    body: "从形态识别到完成区交易计划，系统讲解谐波交易的完整流程。",
    url: `${LEARNING_SITE}/learn/video/harmonic-trading-course`,
    imageUrl: picture("harmonic-trading-course"),
    kind: "video",
  },
];

const topic = (slug: string, eyebrow: string, title: string, count: string, body: string): LearningResource => ({
  title,
  eyebrow,
  count,
  body,
  url: `${LEARNING_SITE}/learn/topic/${slug}`,
  imageUrl: picture(slug),
  kind: "topic",
});

export const ARTICLE_TOPICS: readonly LearningResource[] = [
  topic("market-mechanics", "MARKETS", "市场与货币机制", "16篇", "汇率、利率与央行政策如何影响价格，理解行情背后的资金流动。"),
  topic("trading-robots", "PROGRAMMING", "交易机器人编程", "22篇", "为桌面交易平台编写自动交易程序，从下单接口到风控逻辑。"),
  topic("price-action", "PRICE ACTION", "价格行为交易", "20篇", "不依赖指标，直接从价格走势中寻找交易机会。"),
  topic("naked-candles", "CANDLES", "裸K基础", "14篇", "只看K线本身：实体、影线与位置组合的含义。"),
  topic("chart-scripts", "PROGRAMMING", "图表平台脚本编程", "18篇", "用图表平台的脚本语言编写指标与策略，验证自己的想法。"),
  topic("supply-demand", "SUPPLY & DEMAND", "供需交易", "12篇", "找出供给区与需求区，等待价格回到区域再计划交易。"),
  topic("harmonic-patterns", "PATTERNS", "谐波形态", "15篇", "谐波形态的比例规则、确认条件与常见误区。"),
  topic("market-rules-of-thumb", "EXPERIENCE", "金融市场经验法则", "10篇", "交易者总结的经验法则，帮助在复盘中少走弯路。"),
  topic("trading-psychology", "MINDSET", "交易心理与纪律", "11篇", "认识情绪对决策的影响，建立可执行的交易纪律。"),
];

export const WEBSITE_CARD: LearningResource = {
  title: "Vomar交易学习首页",
  eyebrow: "WEBSITE",
  count: "官网",
  body: "打开Vomar交易网站，查看全部学习资源和会员内容。",
  url: `${LEARNING_SITE}/`,
  kind: "topic",
};

/** How a link leaves the page: the shell's opener first, a new browser window otherwise. */
export interface LinkOpeners {
  shellOpen?: (url: string) => Promise<unknown>;
  windowOpen: (url: string, target: string, features: string) => unknown;
  warn: (message: string, error: unknown) => void;
}

export async function openExternal(url: string, openers: LinkOpeners): Promise<void> {
  if (openers.shellOpen) {
    try {
      await openers.shellOpen(url);
      return;
    } catch (error) {
      openers.warn(learningTexts.openFailed, error);
    }
  }
  openers.windowOpen(url, "_blank", "noopener,noreferrer");
}

export const pageOpeners = (): LinkOpeners => ({
  shellOpen: hasWindowHost() ? openUrl : undefined,
  windowOpen: (url, target, features) => window.open(url, target, features),
  warn: (message, error) => console.warn(message, error),
});

/** Every picture of the two lists, in card order. */
export const learningPictures = () =>
  [...VIDEO_SERIES, ...ARTICLE_TOPICS].flatMap((r) => (r.imageUrl ? [r.imageUrl] : []));

let prefetched = false;

/**
 * Warms the browser cache with the cards' pictures, once per page: in an idle
 * moment (at most 12 s away), or after 8 s where there are no idle callbacks.
 */
export function prefetchLearningPictures(doc: Document = document, win: Window = window): void {
  if (prefetched) return;
  prefetched = true;
  const add = () => {
    for (const href of learningPictures()) {
      const link = doc.createElement("link");
      link.rel = "prefetch";
      link.as = "image";
      link.href = href;
      doc.head.appendChild(link);
    }
  };
  if (typeof win.requestIdleCallback === "function") win.requestIdleCallback(add, { timeout: 12_000 });
  else win.setTimeout(add, 8_000);
}

/** Lets a test start from a page that has not prefetched yet. */
export const resetPrefetchForTests = () => {
  prefetched = false;
};
