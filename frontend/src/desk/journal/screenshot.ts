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

function opaqueColour(el: Element | null): string {
  for (let e = el; e; e = e.parentElement) {
    const c = getComputedStyle(e).backgroundColor;
    if (c && c !== "transparent" && !/rgba\(.*,\s*0\)$/.test(c)) return c;
  }
  return "#ffffff";
}

/**
 * The primary chart as one picture: its layers (panes, axes, each with a
 * transparent top layer) drawn in page order over the chart's background, so
 * the JPEG shows what the user sees rather than one transparent layer.
 */
function mainChartCanvasInPage(): HTMLCanvasElement | null {
  if (typeof document === "undefined") return null;
  const root = document.querySelector('[data-candle-chart="primary"]');
  if (!root) return null;
  const layers = root.querySelectorAll("canvas");
  const box = root.getBoundingClientRect();
  if (!layers.length || box.width < 1 || box.height < 1) return null;
  const scale = window.devicePixelRatio || 1;
  const out = document.createElement("canvas");
  out.width = Math.round(box.width * scale);
  out.height = Math.round(box.height * scale);
  const g = out.getContext("2d");
  if (!g) return null;
  g.fillStyle = opaqueColour(root);
  g.fillRect(0, 0, out.width, out.height);
  for (let i = 0; i < layers.length; i++) {
    const r = layers[i].getBoundingClientRect();
    if (r.width < 1 || r.height < 1) continue;
    g.drawImage(layers[i], (r.left - box.left) * scale, (r.top - box.top) * scale, r.width * scale, r.height * scale);
  }
  return out;
}

export function captureMainChart(): string | undefined {
  try {
    return journalImage(mainChartSource ? mainChartSource() : mainChartCanvasInPage());
  } catch {
    return undefined;
  }
}
