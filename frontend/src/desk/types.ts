// Records the replay desk reads from the backend and keeps for the open project.

import type { OpenProject } from "../wire/records";

export type { OpenProject };

export interface PlayState {
  projectId: number;
  cursor: number;
  tickCount: number;
  speed: number;
  playing: boolean;
}

export interface TickItem {
  idx: number;
  timeMs: number;
  bid: number;
  ask: number;
}

export interface LiveTick extends TickItem {
  projectId: number;
}

/** The fields of the account snapshot the desk itself reads; the rest is kept as sent. */
export interface AccountSnapshot {
  balance?: number;
  equity?: number;
  lastTickMs?: number | null;
  lastBid?: number | null;
  lastAsk?: number | null;
  [key: string]: unknown;
}

export interface EquityPoint {
  timeMs: number;
  equity: number;
  balance: number;
}

export const GRANULARITIES = ["1m", "5m", "15m", "30m", "1h", "4h", "1d", "1w", "1mn"] as const;
export type Granularity = (typeof GRANULARITIES)[number];
export type ViewTimeframe = Granularity | "tick";

export function isGranularity(value: unknown): value is Granularity {
  return typeof value === "string" && (GRANULARITIES as readonly string[]).includes(value);
}

/** A training interval within the open project. */
export interface ReplaySession {
  id: number;
  symbol: string;
  startMs: number;
  endMs: number;
  granularity: Granularity;
  hideFuture: boolean;
  randomStart: boolean;
  warmupBars: number;
  startedAtMs: number;
}

export type AdvanceMode = "tick" | "bar";

/** A tick package is a folder (or its manifest); everything else is a tick file. */
export function isTickPackagePath(path: string): boolean {
  const p = path.replace(/\\/g, "/").toLowerCase();
  return p.endsWith(".tickpack") || p.endsWith(".tickpack/manifest.json");
}

/** Paths are compared with slashes unified and ASCII lower-cased. */
export function pathKey(path: string): string {
  return path.replace(/\\/g, "/").toLowerCase();
}
