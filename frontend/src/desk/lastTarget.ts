// The last opened data, kept in browser storage so the desk can reopen it at start.
import { pathKey, type OpenProject } from "./types";

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export const LAST_TARGET_KEY = "vomar.replay.lastOpenTarget";
export const LAST_PROJECT_FILE_KEY = "vomar.replay.lastProjectFilePath";
export const CSV_IMPORT_MARKER_KEY = "vomar.replay.csvImport.inProgress";

export interface LastOpenTarget {
  tickbinPath?: string;
  projectFilePath?: string;
  symbol?: string;
  tickCount?: number;
  firstMs?: number;
  lastMs?: number;
  updatedAtMs?: number;
}

/** Storage whose failures count as absence (reads) or are ignored (writes). */
export function forgivingStore(inner: () => KeyValueStore | undefined): KeyValueStore {
  return {
    getItem(key) {
      try {
        return inner()?.getItem(key) ?? null;
      } catch {
        return null;
      }
    },
    setItem(key, value) {
      try {
        inner()?.setItem(key, value);
      } catch {
        // a failed write is ignored
      }
    },
    removeItem(key) {
      try {
        inner()?.removeItem(key);
      } catch {
        // ignored
      }
    },
  };
}

const text = (v: unknown) => (typeof v === "string" && v.trim() ? v.trim() : undefined);
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : undefined);

export function readLastOpenTarget(store: KeyValueStore): LastOpenTarget | null {
  const raw = store.getItem(LAST_TARGET_KEY);
  if (raw !== null) {
    let parsed: unknown;
    try {
      parsed = JSON.parse(raw);
    } catch {
      store.removeItem(LAST_TARGET_KEY);
      parsed = null;
    }
    if (parsed && typeof parsed === "object") {
      const p = parsed as Record<string, unknown>;
      const target: LastOpenTarget = {
        tickbinPath: text(p.tickbinPath),
        projectFilePath: text(p.projectFilePath),
        symbol: text(p.symbol),
        tickCount: num(p.tickCount),
        firstMs: num(p.firstMs),
        lastMs: num(p.lastMs),
        updatedAtMs: num(p.updatedAtMs),
      };
      if (target.tickbinPath || target.projectFilePath) return target;
    }
  }
  const projectFilePath = text(store.getItem(LAST_PROJECT_FILE_KEY));
  return projectFilePath ? { projectFilePath } : null;
}

export function recordLastOpenTarget(store: KeyValueStore, project: OpenProject, now: number, projectFilePath?: string) {
  let file = text(projectFilePath);
  if (!file) {
    const stored = readLastOpenTarget(store);
    if (stored?.tickbinPath && pathKey(stored.tickbinPath) === pathKey(project.path)) file = stored.projectFilePath;
  }
  if (file) store.setItem(LAST_PROJECT_FILE_KEY, file);
  else store.removeItem(LAST_PROJECT_FILE_KEY);
  const target: LastOpenTarget = {
    tickbinPath: text(project.path),
    projectFilePath: file,
    symbol: text(project.symbol),
    tickCount: project.tickCount,
    firstMs: project.firstMs,
    lastMs: project.lastMs,
    updatedAtMs: now,
  };
  store.setItem(LAST_TARGET_KEY, JSON.stringify(target));
}
