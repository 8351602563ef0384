import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  ARTICLE_TOPICS,
  learningPictures,
  openExternal,
  prefetchLearningPictures,
  resetPrefetchForTests,
  VIDEO_SERIES,
  WEBSITE_CARD,
  type LinkOpeners,
} from "./resources";

const openers = (shellOpen?: LinkOpeners["shellOpen"]) => ({
  shellOpen,
  windowOpen: vi.fn(),
  warn: vi.fn(),
});

describe("opening a learning link", () => {
  const url = "https://www.vomardesk.com/learn/topic/x";

  it("uses the shell's opener and nothing else when it succeeds", async () => {
    const o = openers(vi.fn().mockResolvedValue(null));
    await openExternal(url, o);
    expect(o.shellOpen).toHaveBeenCalledWith(url);
    expect(o.windowOpen).not.toHaveBeenCalled();
  });

  it.each<[string, LinkOpeners["shellOpen"]]>([
    ["outside the desktop shell", undefined],
    ["when the shell's opener fails", () => Promise.reject(new Error("refused"))],
  ])("opens a new browser window %s", async (_, shellOpen) => {
    const o = openers(shellOpen);
    await openExternal(url, o);
    expect(o.windowOpen).toHaveBeenCalledExactlyOnceWith(url, "_blank", "noopener,noreferrer");
    expect(o.warn).toHaveBeenCalledTimes(shellOpen ? 1 : 0);
    if (shellOpen) expect(o.warn.mock.calls[0][0]).toBe("Failed to open external URL with system opener");
  });
});

describe("the catalogue", () => {
  it("holds four video series and nine topics, each with its own link and picture on the maker's site", () => {
    expect(VIDEO_SERIES.every((r) => r.kind === "video" && r.duration)).toBe(true);
    expect(ARTICLE_TOPICS.every((r) => r.kind === "topic" && r.eyebrow)).toBe(true);
    expect([VIDEO_SERIES.length, ARTICLE_TOPICS.length]).toEqual([4, 9]);
    const all = [...VIDEO_SERIES, ...ARTICLE_TOPICS];
    expect(new Set(all.map((r) => r.url)).size).toBe(all.length);
    for (const r of all) expect(r.imageUrl).toMatch(/^https:\/\/www\.vomardesk\.com\/replay-assets\/learning\/[\w-]+\.webp$/);
    expect(WEBSITE_CARD.imageUrl).toBeUndefined();
  });
});

describe("picture prefetch", () => {
  beforeEach(() => resetPrefetchForTests());

  const fakePage = (idle: boolean) => {
    const head: { rel: string; as: string; href: string }[] = [];
    const doc = {
      createElement: () => ({ rel: "", as: "", href: "" }),
      head: { appendChild: (l: (typeof head)[number]) => head.push(l) },
    } as unknown as Document;
    const scheduled: { run: () => void; wait: number }[] = [];
    const win = {
      requestIdleCallback: idle ? (run: () => void, o: { timeout: number }) => scheduled.push({ run, wait: o.timeout }) : undefined,
      setTimeout: (run: () => void, wait: number) => scheduled.push({ run, wait }),
    } as unknown as Window;
    return { head, doc, win, scheduled };
  };

  it.each([
    [true, 12_000],
    [false, 8_000],
  ])("adds one image prefetch link per picture, once per page (idle callbacks: %s)", (idle, wait) => {
    const p = fakePage(idle);
    prefetchLearningPictures(p.doc, p.win);
    prefetchLearningPictures(p.doc, p.win);
    expect(p.scheduled.map((s) => s.wait)).toEqual([wait]);
    expect(p.head).toHaveLength(0);
    p.scheduled[0].run();
    expect(p.head.map((l) => l.href)).toEqual(learningPictures());
    expect(p.head.every((l) => l.rel === "prefetch" && l.as === "image")).toBe(true);
    expect(p.head).toHaveLength(13);
  });
});
