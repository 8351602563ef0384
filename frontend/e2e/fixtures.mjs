// Data files the end-to-end tests open, written by code.
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const MAGIC = 0x216b63615472764an;

/** A tick file of `count` EURUSD ticks from `startMs`, one every `stepMs`. */
export function writeTickFile(path, { symbol = "EURUSD", digits = 5, startMs, count, stepMs }) {
  return writeTicksAt(path, Array.from({ length: count }, (_, i) => startMs + i * stepMs), { symbol, digits });
}

/** A tick file with one tick at each of `times` (rising milliseconds), its prices as `writeTickFile`'s. */
export function writeTicksAt(path, times, { symbol = "EURUSD", digits = 5 } = {}) {
  const count = times.length;
  const buf = Buffer.alloc(128 + 24 * count);
  buf.writeBigUInt64LE(MAGIC, 0);
  buf.writeUInt32LE(1, 8);
  buf.write(symbol, 16, 31, "utf8");
  buf.writeUInt32LE(digits, 48);
  buf.writeBigUInt64LE(BigInt(count), 56);
  const ns = (i) => BigInt(times[i]) * 1_000_000n;
  if (count > 0) {
    buf.writeBigInt64LE(ns(0), 64);
    buf.writeBigInt64LE(ns(count - 1), 72);
  }
  for (let i = 0; i < count; i++) {
    const at = 128 + 24 * i;
    const bid = 1.08 + 0.002 * Math.sin(i / 40) + i * 1e-7;
    buf.writeBigInt64LE(ns(i), at);
    buf.writeDoubleLE(bid, at + 8);
    buf.writeDoubleLE(bid + 0.00012, at + 16);
  }
  writeFileSync(path, buf);
  return path;
}

export const FIXTURE_START = Date.UTC(2024, 2, 15);

/** `days` days of one tick a minute from FIXTURE_START, in a fresh folder. */
export function daysFixture(days, name = "eurusd.tickbin") {
  const dir = mkdtempSync(join(tmpdir(), "vomardesk-desk-"));
  return writeTickFile(join(dir, name), { startMs: FIXTURE_START, count: days * 24 * 60, stepMs: 60_000 });
}

/** Two days of one tick a minute, in a fresh folder. */
export const twoDayFixture = (name) => daysFixture(2, name);

/**
 * One tick a minute on the currency market's hours, Monday 2024-02-26 to Friday 2024-03-22:
 * no ticks from Friday 22:00 to Sunday 22:00 UTC.
 */
export function weekdaysFixture(name = "eurusd.tickbin") {
  const dir = mkdtempSync(join(tmpdir(), "vomardesk-weekdays-"));
  const times = [];
  for (let t = Date.UTC(2024, 1, 26); t < Date.UTC(2024, 2, 23); t += 60_000) {
    const d = new Date(t);
    const [day, hour] = [d.getUTCDay(), d.getUTCHours()];
    if (day === 6 || (day === 5 && hour >= 22) || (day === 0 && hour < 22)) continue;
    times.push(t);
  }
  return writeTicksAt(join(dir, name), times);
}
