// In-page half of bench/wave-paint.mjs: one chart of 300 visible bars, then per round the
// chart's own redraw of that viewport (the library rendering every pane into a canvas) and
// one wave paint over it (painter plus canvas commands), each timed with performance.now.
import { CandleChartAdapter } from "../src/components/chart/chartAdapter";
import { executeCommands } from "../src/desk/wave/overlay/interaction";
import { paintWaveOverlay } from "../src/desk/wave/overlay/painter";
import { at } from "../src/desk/wave/overlay/fixtures.testkit";
import { paintModel } from "./waveOverlayModel";

const host = document.getElementById("chart")!;
const adapter = new CandleChartAdapter(host, {
  background: "#ffffff", text: "#334155", grid: "#e2e8f0", showGrid: true, crosshair: "#94a3b8", showTimeScale: true, height: 800, digits: 2,
  upFill: "#16a34a", downFill: "#ef4444", upLine: "#16a34a", downLine: "#ef4444", showVolume: false,
});
adapter.resize(1200, 800);
const bars = Array.from({ length: 300 }, (_, i) => {
  const mid = 100 + 20 * (1 + Math.sin(i / 9));
  return { time: at(i) / 1000, open: mid - 0.5, high: mid + 1, low: mid - 1, close: mid + 0.5 };
});
adapter.setCandles(bars);
adapter.setVisibleLogicalRange({ from: 0, to: 299 });

const canvas = document.createElement("canvas");
canvas.width = 1200;
canvas.height = 800;
const ctx = canvas.getContext("2d")!;
const model = paintModel(true);

const median = (list: number[]) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

async function run(rounds: number) {
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const chart: number[] = [], wave: number[] = [], painter: number[] = [];
  for (let k = 0; k < rounds; k++) {
    let t = performance.now();
    adapter.screenshot();
    chart.push(performance.now() - t);
    t = performance.now();
    const result = paintWaveOverlay({
      model,
      timeToX: (ms) => adapter.xOfLogical((ms - at(0)) / 60_000),
      priceToY: (p) => adapter.yOfPrice(p),
      viewport: { x: 0, y: 0, width: 1200, height: 800 },
      visibleTimeRange: { from: at(0), to: at(299) },
      visibleLogicalRange: { from: 0, to: 299 },
      reserved: [],
      hoveredHitId: null,
      selectedHitId: null,
    });
    const painted = performance.now();
    ctx.clearRect(0, 0, 1200, 800);
    executeCommands(ctx, result.commands);
    ctx.getImageData(0, 0, 1, 1); // waits for the canvas work to finish
    wave.push(performance.now() - t);
    painter.push(painted - t);
  }
  return { chartRedrawMs: median(chart), wavePaintMs: median(wave), painterOnlyMs: median(painter), rounds };
}

(window as unknown as { __run: typeof run }).__run = run;
