// The chart picture a journal entry keeps: the main chart as a small JPEG.
export const SCREENSHOT_QUALITY = 0.3;
/** Larger pictures are left out so the project record stays small. */
export const SCREENSHOT_MAX_URL = 50_000;

interface CanvasLike {
  toDataURL(type: string, quality?: number): string;
}

/** The canvas as a JPEG data URL; nothing when it is missing, too large or cannot be read. */
export function journalImage(canvas: CanvasLike | null | undefined): string | undefined {
  if (!canvas) return undefined;
  try {
    const url = canvas.toDataURL("image/jpeg", SCREENSHOT_QUALITY);
    return typeof url === "string" && url.startsWith("data:image/") && url.length <= SCREENSHOT_MAX_URL ? url : undefined;
  } catch {
    return undefined;
  }
}

let mainChartSource: (() => CanvasLike | null) | null = null;

/** The chart view registers how to picture the main chart (its library's screenshot); null unregisters. */
export function setMainChartSource(source: (() => CanvasLike | null) | null): void {
  mainChartSource = source;
}

/** The largest canvas of the primary chart pane in the page. */
function mainChartCanvasInPage(): HTMLCanvasElement | null {
  if (typeof document === "undefined") return null;
  let best: HTMLCanvasElement | null = null;
  const canvases = document.querySelectorAll<HTMLCanvasElement>('[data-candle-chart="primary"] canvas');
  for (let i = 0; i < canvases.length; i++) {
    const c = canvases[i];
    if (!best || c.width * c.height > best.width * best.height) best = c;
  }
  return best;
}

export function captureMainChart(): string | undefined {
  try {
    return journalImage(mainChartSource ? mainChartSource() : mainChartCanvasInPage());
  } catch {
    return undefined;
  }
}
