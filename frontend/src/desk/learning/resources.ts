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
    title: T.videoSeriesTitle,
    eyebrow: "VIDEO",
    count: T.videoSeriesCount,
    duration: T.videoSeriesDuration,
    body: T.videoSeriesBody,
    url: `${LEARNING_SITE}/learn/video/candlestick-basics`,
    imageUrl: picture("candlestick-basics"),
    kind: "video",
  },
  {
    title: T.videoSeriesTitle2,
    eyebrow: "VIDEO",
    count: T.videoSeriesCount2,
    duration: T.videoSeriesDuration2,
    body: T.videoSeriesBody2,
    url: `${LEARNING_SITE}/learn/video/harmonic-quick-guide`,
    imageUrl: picture("harmonic-quick-guide"),
    kind: "video",
  },
  {
    title: T.videoSeriesTitle3,
    eyebrow: "VIDEO",
    count: T.videoSeriesCount3,
    duration: T.videoSeriesDuration3,
    body: T.videoSeriesBody3,
    url: `${LEARNING_SITE}/learn/video/price-action-rules`,
    imageUrl: picture("price-action-rules"),
    kind: "video",
  },
  {
    title: T.videoSeriesTitle4,
    eyebrow: "VIDEO",
    count: T.videoSeriesCount4,
    duration: T.videoSeriesDuration4,
    body: T.videoSeriesBody4,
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
  topic("market-mechanics", "MARKETS", T.articleTopicsTopic, T.articleTopicsTopic2, T.articleTopicsTopic3),
  topic("trading-robots", "PROGRAMMING", T.articleTopicsTopic4, T.articleTopicsTopic5, T.articleTopicsTopic6),
  topic("price-action", "PRICE ACTION", T.articleTopicsTopic7, T.articleTopicsTopic8, T.articleTopicsTopic9),
  topic("naked-candles", "CANDLES", T.articleTopicsTopic10, T.articleTopicsTopic11, T.articleTopicsTopic12),
  topic("chart-scripts", "PROGRAMMING", T.articleTopicsTopic13, T.articleTopicsTopic14, T.articleTopicsTopic15),
  topic("supply-demand", "SUPPLY & DEMAND", T.articleTopicsTopic16, T.articleTopicsTopic17, T.articleTopicsTopic18),
  topic("harmonic-patterns", "PATTERNS", T.articleTopicsTopic19, T.articleTopicsTopic20, T.articleTopicsTopic21),
  topic("market-rules-of-thumb", "EXPERIENCE", T.articleTopicsTopic22, T.articleTopicsTopic23, T.articleTopicsTopic24),
  topic("trading-psychology", "MINDSET", T.articleTopicsTopic25, T.articleTopicsTopic26, T.articleTopicsTopic27),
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
