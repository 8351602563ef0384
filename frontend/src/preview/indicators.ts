// The preview's own indicator routines: without the backend the page computes
// the indicator lines itself, from the same request objects and in the same
// output shape as the backend's indicator command. One value (or null) per bar.
// The definitions are the backend engine's (rsi, atr and force Wilder-smoothed,
// kdj from averaged k and d, flat windows compared with 2^-52), so that a chart
// shows the same lines in the browser as in the application.
import type { IndicatorLine, IndicatorOutput } from "../wire/records";

export interface IndicatorBar {
  timeMs: number;
  open: number;
  high: number;
  low: number;
  close: number;
  tickCount: number;
}

export interface IndicatorRequest {
  kind?: unknown;
  period?: unknown;
  kPeriod?: unknown;
  dPeriod?: unknown;
  jPeriod?: unknown;
  fast?: unknown;
  slow?: unknown;
  signal?: unknown;
  stdMult?: unknown;
}

export type { IndicatorLine, IndicatorOutput };

type Series = (number | null)[];

/** Every division guard compares with this (2^-52), as the backend does. */
const EPS = 2.220446049250313e-16;

const valid = (x: number | null | undefined): x is number => typeof x === "number" && Number.isFinite(x);

/** A whole-number parameter: rounded down, at least 1; missing or not finite takes the default. */
function whole(value: unknown, fallback: number): number {
  const n = typeof value === "number" ? value : value === undefined || value === null ? NaN : Number(value);
  if (!Number.isFinite(n)) return fallback;
  return Math.max(1, Math.floor(n));
}

function sma(x: Series, n: number): Series {
  const out: Series = new Array(x.length).fill(null);
  for (let i = n - 1; i < x.length; i++) {
    let sum = 0;
    for (let j = i + 1 - n; j <= i; j++) sum += x[j] as number;
    out[i] = sum / n;
  }
  return out;
}

/** As sma, but null wherever the window holds a missing value. */
function smaNullAware(x: Series, n: number): Series {
  const out: Series = new Array(x.length).fill(null);
  for (let i = n - 1; i < x.length; i++) {
    let sum = 0;
    let ok = true;
    for (let j = i + 1 - n; j <= i && ok; j++) {
      const v = x[j];
      if (valid(v)) sum += v;
      else ok = false;
    }
    out[i] = ok ? sum / n : null;
  }
  return out;
}

function ema(x: Series, n: number): Series {
  const out: Series = new Array(x.length).fill(null);
  const k = 2 / (n + 1);
  let seen = 0;
  let seed = 0;
  let e = 0;
  for (let i = 0; i < x.length; i++) {
    const v = x[i];
    if (!valid(v)) continue;
    seen++;
    if (seen < n) {
      seed += v;
    } else if (seen === n) {
      seed += v;
      e = seed / n;
      out[i] = e;
    } else {
      e = v * k + e * (1 - k);
      out[i] = e;
    }
  }
  return out;
}

function wilder(x: Series, n: number): Series {
  const out: Series = new Array(x.length).fill(null);
  let seen = 0;
  let sum = 0;
  let e = 0;
  for (let i = 0; i < x.length; i++) {
    const v = x[i];
    if (!valid(v)) continue;
    seen++;
    if (seen < n) {
      sum += v;
    } else if (seen === n) {
      sum += v;
      e = sum / n;
      out[i] = e;
    } else {
      e = (e * (n - 1) + v) / n;
      out[i] = e;
    }
  }
  return out;
}

function wma(x: Series, n: number): Series {
  const out: Series = new Array(x.length).fill(null);
  const denom = (n * (n + 1)) / 2;
  for (let i = n - 1; i < x.length; i++) {
    let sum = 0;
    for (let w = 1; w <= n; w++) sum += (x[i - n + w] as number) * w;
    out[i] = sum / denom;
  }
  return out;
}

function stddev(x: Series, n: number): Series {
  const mean = sma(x, n);
  const out: Series = new Array(x.length).fill(null);
  for (let i = n - 1; i < x.length; i++) {
    const m = mean[i] as number;
    let sum = 0;
    for (let j = i + 1 - n; j <= i; j++) {
      const d = (x[j] as number) - m;
      sum += d * d;
    }
    out[i] = Math.sqrt(sum / n);
  }
  return out;
}

function highest(b: readonly IndicatorBar[], i: number, n: number): number {
  let h = -Infinity;
  for (let j = i + 1 - n; j <= i; j++) h = Math.max(h, b[j].high);
  return h;
}

function lowest(b: readonly IndicatorBar[], i: number, n: number): number {
  let l = Infinity;
  for (let j = i + 1 - n; j <= i; j++) l = Math.min(l, b[j].low);
  return l;
}

const minus = (a: Series, c: Series): Series => a.map((v, i) => (valid(v) && valid(c[i]) ? v - (c[i] as number) : null));
const empty = (length: number): Series => new Array(length).fill(null);

function rsi(c: number[], n: number): Series {
  const out = empty(c.length);
  if (n >= c.length) return out;
  const value = (g: number, l: number) => (l === 0 ? 100 : 100 - 100 / (g / l + 1));
  let gains = 0;
  let losses = 0;
  for (let j = 1; j <= n; j++) {
    const d = c[j] - c[j - 1];
    if (d >= 0) gains += d;
    else losses += -d;
  }
  let g = gains / n;
  let l = losses / n;
  out[n] = value(g, l);
  for (let i = n + 1; i < c.length; i++) {
    const d = c[i] - c[i - 1];
    g = (g * (n - 1) + (d >= 0 ? d : 0)) / n;
    l = (l * (n - 1) + (d >= 0 ? 0 : -d)) / n;
    out[i] = value(g, l);
  }
  return out;
}

/** Wilder's average true range; the first bar's range is its own high - low. */
function atr(b: readonly IndicatorBar[], n: number): Series {
  const out = empty(b.length);
  if (n >= b.length) return out;
  const tr = (i: number) =>
    i === 0
      ? b[0].high - b[0].low
      : Math.max(b[i].high - b[i].low, Math.abs(b[i].high - b[i - 1].close), Math.abs(b[i].low - b[i - 1].close));
  let sum = 0;
  for (let i = 0; i < n; i++) sum += tr(i);
  let a = sum / n;
  out[n - 1] = a;
  for (let i = n; i < b.length; i++) {
    a = (a * (n - 1) + tr(i)) / n;
    out[i] = a;
  }
  return out;
}

function cci(b: readonly IndicatorBar[], n: number): Series {
  const tp = b.map((x) => (x.high + x.low + x.close) / 3);
  const out = empty(b.length);
  for (let i = n - 1; i < b.length; i++) {
    let sum = 0;
    for (let j = i + 1 - n; j <= i; j++) sum += tp[j];
    const m = sum / n;
    let dev = 0;
    for (let j = i + 1 - n; j <= i; j++) dev += Math.abs(tp[j] - m);
    const d = dev / n;
    out[i] = Math.abs(d) < EPS ? 0 : (tp[i] - m) / (d * 0.015);
  }
  return out;
}

function stochK(b: readonly IndicatorBar[], n: number): Series {
  const out = empty(b.length);
  for (let i = n - 1; i < b.length; i++) {
    const h = highest(b, i, n);
    const l = lowest(b, i, n);
    const range = h - l;
    out[i] = Math.abs(range) < EPS ? 50 : ((b[i].close - l) / range) * 100;
  }
  return out;
}

function mfi(b: readonly IndicatorBar[], n: number): Series {
  const tp = b.map((x) => (x.high + x.low + x.close) / 3);
  const out = empty(b.length);
  for (let i = n; i < b.length; i++) {
    let pos = 0;
    let neg = 0;
    for (let s = i - n + 1; s <= i; s++) {
      const flow = tp[s] * b[s].tickCount;
      if (tp[s] >= tp[s - 1]) pos += flow;
      else neg += flow;
    }
    out[i] = neg === 0 ? 100 : 100 - 100 / (1 + pos / neg);
  }
  return out;
}

function adx(b: readonly IndicatorBar[], n: number): IndicatorLine[] {
  const len = b.length;
  const tr = empty(len);
  const plusDm = empty(len);
  const minusDm = empty(len);
  for (let i = 1; i < len; i++) {
    const prevClose = b[i - 1].close;
    tr[i] = Math.max(b[i].high - b[i].low, Math.abs(b[i].high - prevClose), Math.abs(b[i].low - prevClose));
    const up = b[i].high - b[i - 1].high;
    const down = b[i - 1].low - b[i].low;
    plusDm[i] = up > down && up > 0 ? up : 0;
    minusDm[i] = down > up && down > 0 ? down : 0;
  }
  const wTr = wilder(tr, n);
  const wPlus = wilder(plusDm, n);
  const wMinus = wilder(minusDm, n);
  const di = (w: Series): Series => w.map((v, i) => (valid(v) && valid(wTr[i]) && wTr[i] !== 0 ? (100 * v) / (wTr[i] as number) : null));
  const plusDi = di(wPlus);
  const minusDi = di(wMinus);
  const dx = plusDi.map((p, i) => {
    const m = minusDi[i];
    if (!valid(p) || !valid(m)) return null;
    const sum = p + m;
    return sum === 0 ? 0 : (100 * Math.abs(p - m)) / sum;
  });
  return [
    { name: "adx", values: wilder(dx, n) },
    { name: "+di", values: plusDi },
    { name: "-di", values: minusDi },
  ];
}

/** k is the raw stochastic, d its mean over dp, j = 3 mean(k) - 2 mean(d) over jp. */
function kdj(b: readonly IndicatorBar[], kp: number, dp: number, jp: number): IndicatorLine[] {
  const len = b.length;
  const k = kp <= len ? stochK(b, kp) : empty(len);
  const d = empty(len);
  const j = empty(len);
  const mean = (x: Series, end: number, n: number) => {
    let s = 0;
    for (let w = end + 1 - n; w <= end; w++) s += x[w] as number;
    return s / n;
  };
  const dStart = kp - 1 + (dp - 1);
  if (kp <= len && dStart < len) {
    for (let i = dStart; i < len; i++) d[i] = mean(k, i, dp);
    for (let i = dStart + jp - 1; i < len; i++) {
      let ks = 0;
      let ds = 0;
      for (let w = i + 1 - jp; w <= i; w++) ks += k[w] as number;
      for (let w = i + 1 - jp; w <= i; w++) ds += d[w] as number;
      j[i] = (ks / jp) * 3 - (ds / jp) * 2;
    }
  }
  return [
    { name: "k", values: k },
    { name: "d", values: d },
    { name: "j", values: j },
  ];
}

function ao(b: readonly IndicatorBar[]): Series {
  const median = b.map((x) => (x.high + x.low) / 2);
  return minus(sma(median, 5), sma(median, 34));
}

/** The lines of one request over the bars, or null for a kind it does not know. */
export function computeIndicator(bars: readonly IndicatorBar[], request: IndicatorRequest): IndicatorOutput | null {
  const kind = typeof request.kind === "string" ? request.kind : request.kind === undefined ? "sma" : String(request.kind);
  const defaultPeriod = kind === "bb" || kind === "envelopes" ? 20 : kind === "bulls_bears" ? 13 : 14;
  const period = whole(request.period, defaultPeriod);
  const c = bars.map((b) => b.close);
  const stdMultGiven = typeof request.stdMult === "number" && Number.isFinite(request.stdMult);
  const stdMult = stdMultGiven ? (request.stdMult as number) : kind === "envelopes" ? 0.2 : 2;
  const one = (name: string, values: Series): IndicatorLine[] => [{ name, values }];
  let lines: IndicatorLine[];
  switch (kind) {
    case "sma":
      lines = one("sma", sma(c, period));
      break;
    case "ema":
      lines = one("ema", ema(c, period));
      break;
    case "wma":
      lines = one("wma", wma(c, period));
      break;
    case "stddev":
      lines = one("stddev", stddev(c, period));
      break;
    case "rsi":
      lines = one("rsi", rsi(c, period));
      break;
    case "atr":
      lines = one("atr", atr(bars, period));
      break;
    case "cci":
      lines = one("cci", cci(bars, period));
      break;
    case "wr":
      lines = one(
        "wr",
        bars.map((b, i) => {
          if (i + 1 < period) return null;
          const h = highest(bars, i, period);
          const l = lowest(bars, i, period);
          return Math.abs(h - l) < EPS ? -50 : ((h - b.close) / (h - l)) * -100;
        }),
      );
      break;
    case "volume":
      lines = one("volume", bars.map((b) => b.tickCount));
      break;
    case "obv": {
      let running = 0;
      lines = one(
        "obv",
        bars.map((b, i) => {
          if (i > 0 && b.close > bars[i - 1].close) running += b.tickCount;
          else if (i > 0 && b.close < bars[i - 1].close) running -= b.tickCount;
          return running;
        }),
      );
      break;
    }
    case "momentum":
      lines = one(
        "momentum",
        c.map((v, i) => (i < period || c[i - period] === 0 ? null : (v / c[i - period]) * 100)),
      );
      break;
    case "roc":
      lines = one(
        "roc",
        c.map((v, i) => (i < period || c[i - period] === 0 ? null : ((v - c[i - period]) / c[i - period]) * 100)),
      );
      break;
    case "stoch": {
      const kPeriod = whole(request.kPeriod, whole(request.period, 14));
      const k = stochK(bars, kPeriod);
      lines = [
        { name: "k", values: k },
        { name: "d", values: smaNullAware(k, whole(request.dPeriod, 3)) },
      ];
      break;
    }
    case "mfi":
      lines = one("mfi", mfi(bars, period));
      break;
    case "price_channel": {
      const upper = empty(bars.length);
      const middle = empty(bars.length);
      const lower = empty(bars.length);
      for (let i = period - 1; i < bars.length; i++) {
        const h = highest(bars, i, period);
        const l = lowest(bars, i, period);
        upper[i] = h;
        middle[i] = (h + l) / 2;
        lower[i] = l;
      }
      lines = [
        { name: "upper", values: upper },
        { name: "middle", values: middle },
        { name: "lower", values: lower },
      ];
      break;
    }
    case "envelopes": {
      const middle = sma(c, period);
      const u = stdMult / 100;
      lines = [
        { name: "upper", values: middle.map((m) => (m === null ? null : m * (1 + u))) },
        { name: "middle", values: middle },
        { name: "lower", values: middle.map((m) => (m === null ? null : m * (1 - u))) },
      ];
      break;
    }
    case "ao":
      lines = one("ao", ao(bars));
      break;
    case "ac": {
      const a = ao(bars);
      lines = one("ac", minus(a, smaNullAware(a, 5)));
      break;
    }
    case "bulls_bears": {
      const e = ema(c, period);
      lines = [
        { name: "bulls", values: bars.map((b, i) => (e[i] === null ? null : b.high - (e[i] as number))) },
        { name: "bears", values: bars.map((b, i) => (e[i] === null ? null : b.low - (e[i] as number))) },
      ];
      break;
    }
    case "force": {
      const raw = bars.map((b, i) => (i === 0 ? null : (b.close - bars[i - 1].close) * b.tickCount));
      lines = one("force", wilder(raw, period));
      break;
    }
    case "adx":
      lines = adx(bars, period);
      break;
    case "bb": {
      const middle = sma(c, period);
      const s = stddev(c, period);
      lines = [
        { name: "upper", values: middle.map((m, i) => (m === null ? null : m + (s[i] as number) * stdMult)) },
        { name: "middle", values: middle },
        { name: "lower", values: middle.map((m, i) => (m === null ? null : m - (s[i] as number) * stdMult)) },
      ];
      break;
    }
    case "macd": {
      const macd = minus(ema(c, whole(request.fast, 12)), ema(c, whole(request.slow, 26)));
      const signal = ema(macd, whole(request.signal, 9));
      lines = [
        { name: "macd", values: macd },
        { name: "signal", values: signal },
        { name: "hist", values: minus(macd, signal) },
      ];
      break;
    }
    case "kdj":
      lines = kdj(bars, whole(request.kPeriod, 9), whole(request.dPeriod, 3), whole(request.jPeriod, 3));
      break;
    default:
      return null;
  }
  return { kind, length: bars.length, lines };
}
