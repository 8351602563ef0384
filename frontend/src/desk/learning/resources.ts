// The learning catalogue: fixed lists of the maker's video series and article
// topics, the way their links leave the application, and the picture prefetch
// that the frame runs once the page has settled.
import { hasWindowHost, openUrl } from "../../lib/shell";
import { learningTexts } from "../../i18n/learning";
import { learningResourcesTexts as T } from "../../i18n/learningResources";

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
    title: T.candleBasicsVideoTitle,
    eyebrow: "VIDEO",
    count: T.candleBasicsVideoCount,
    duration: T.candleBasicsVideoDuration,
    body: T.candleBasicsVideoBody,
    url: `${LEARNING_SITE}/learn/video/candlestick-basics`,
    imageUrl: picture("candlestick-basics"),
    kind: "video",
  },
  {
    title: T.harmonicQuickVideoTitle,
    eyebrow: "VIDEO",
    count: T.harmonicQuickVideoCount,
    duration: T.harmonicQuickVideoDuration,
    body: T.harmonicQuickVideoBody,
    url: `${LEARNING_SITE}/learn/video/harmonic-quick-guide`,
    imageUrl: picture("harmonic-quick-guide"),
    kind: "video",
  },
  {
    title: T.priceActionRulesVideoTitle,
    eyebrow: "VIDEO",
    count: T.priceActionRulesVideoCount,
    duration: T.priceActionRulesVideoDuration,
    body: T.priceActionRulesVideoBody,
    url: `${LEARNING_SITE}/learn/video/price-action-rules`,
    imageUrl: picture("price-action-rules"),
    kind: "video",
  },
  {
    title: T.harmonicCourseVideoTitle,
    eyebrow: "VIDEO",
    count: T.harmonicCourseVideoCount,
    duration: T.harmonicCourseVideoDuration,
    body: T.harmonicCourseVideoBody,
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
  topic("market-mechanics", "MARKETS", T.marketMechanicsArticlesTitle, T.marketMechanicsArticlesCount, T.marketMechanicsArticlesBody),
  topic("trading-robots", "PROGRAMMING", T.tradingBotsArticlesTitle, T.tradingBotsArticlesCount, T.tradingBotsArticlesBody),
  topic("price-action", "PRICE ACTION", T.priceActionArticlesTitle, T.priceActionArticlesCount, T.priceActionArticlesBody),
  topic("naked-candles", "CANDLES", T.nakedCandlesArticlesTitle, T.nakedCandlesArticlesCount, T.nakedCandlesArticlesBody),
  topic("chart-scripts", "PROGRAMMING", T.chartScriptingArticlesTitle, T.chartScriptingArticlesCount, T.chartScriptingArticlesBody),
  topic("supply-demand", "SUPPLY & DEMAND", T.supplyDemandArticlesTitle, T.supplyDemandArticlesCount, T.supplyDemandArticlesBody),
  topic("harmonic-patterns", "PATTERNS", T.harmonicPatternsArticlesTitle, T.harmonicPatternsArticlesCount, T.harmonicPatternsArticlesBody),
  topic("market-rules-of-thumb", "EXPERIENCE", T.marketRulesArticlesTitle, T.marketRulesArticlesCount, T.marketRulesArticlesBody),
  topic("trading-psychology", "MINDSET", T.tradingPsychologyArticlesTitle, T.tradingPsychologyArticlesCount, T.tradingPsychologyArticlesBody),
];

export const WEBSITE_CARD: LearningResource = {
  title: T.websiteCardTitle,
  eyebrow: "WEBSITE",
  count: T.websiteCardCount,
  body: T.websiteCardBody,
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
