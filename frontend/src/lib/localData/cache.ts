// The page's last known local lists (local data files, project files, open
// projects), kept in memory and in browser storage so the data views show
// something at once; the one-time startup-index load; and the public catalog
// with its ten-minute freshness.
import { callCommand, inDesktopShell } from "../commands";
import { processCatalog, type DataProduct } from "./catalog";
import { isLocalDataFile, isOpenProject, validList, type LocalDataFile, type OpenProject } from "./entry";
import { readStored, readStoredText, SharedValue, writeStored } from "./store";
import { runWhenIdle } from "../idle";

export const LOCAL_DATA_CACHE_KEY = "vomar.local-data.asset-cache.v1";
export const PROJECT_FILES_CACHE_KEY = "vomar.replay.project-files-cache.v1";
export const OPEN_PROJECTS_CACHE_KEY = "vomar.replay.open-projects-cache.v1";
export const CATALOG_KEY = "vomar.data-download.catalog.public.v1";
export const CATALOG_SYNCED_KEY = "vomar.data-download.catalog.public.synced-at.v1";

export const LIST_CAP = 240;
export const OPEN_PROJECTS_CAP = 40;
export const CATALOG_FRESH_MS = 600_000;
export const PUBLIC_CATALOG_URL = "https://www.vomardesk.com/replay-assets/data-download/manifest.json";

const readLocalFiles = (v: unknown) => validList(v, isLocalDataFile, LIST_CAP);
const readOpenProjects = (v: unknown) => validList(v, isOpenProject, OPEN_PROJECTS_CAP);

export const localDataFiles = new SharedValue<LocalDataFile[]>(readLocalFiles(readStored(LOCAL_DATA_CACHE_KEY)));
export const projectFiles = new SharedValue<LocalDataFile[]>(readLocalFiles(readStored(PROJECT_FILES_CACHE_KEY)));
export const openProjects = new SharedValue<OpenProject[]>(readOpenProjects(readStored(OPEN_PROJECTS_CACHE_KEY)));

/** Reads the three lists anew from storage (the page does this once at load; tests again). */
export function reloadSharedListsFromStorage(): void {
  localDataFiles.set(readLocalFiles(readStored(LOCAL_DATA_CACHE_KEY)));
  projectFiles.set(readLocalFiles(readStored(PROJECT_FILES_CACHE_KEY)));
  openProjects.set(readOpenProjects(readStored(OPEN_PROJECTS_CACHE_KEY)));
}

export interface StartupIndex {
  openProjects: OpenProject[];
  projectFiles: LocalDataFile[];
  localDataFiles: LocalDataFile[];
}

let indexInFlight: Promise<StartupIndex> | null = null;

const sharedIndex = (): StartupIndex => ({ openProjects: openProjects.get(), projectFiles: projectFiles.get(), localDataFiles: localDataFiles.get() });

/** The startup local-data index: one call in flight at a time; outside the shell the lists as they are. */
export function loadStartupIndex(): Promise<StartupIndex> {
  if (!inDesktopShell()) return Promise.resolve(sharedIndex());
  indexInFlight ??= callCommand<Record<string, unknown>>("jvr_get_startup_local_data_index")
    .then((reply) => {
      const r = reply ?? {};
      const next: StartupIndex = {
        openProjects: Array.isArray(r.openProjects) ? readOpenProjects(r.openProjects) : openProjects.get(),
        projectFiles: Array.isArray(r.projectFiles) ? readLocalFiles(r.projectFiles) : projectFiles.get(),
        localDataFiles: Array.isArray(r.localDataFiles) ? readLocalFiles(r.localDataFiles) : localDataFiles.get(),
      };
      openProjects.set(next.openProjects);
      projectFiles.set(next.projectFiles);
      localDataFiles.set(next.localDataFiles);
      writeStored(OPEN_PROJECTS_CACHE_KEY, next.openProjects);
      writeStored(PROJECT_FILES_CACHE_KEY, next.projectFiles);
      writeStored(LOCAL_DATA_CACHE_KEY, next.localDataFiles);
      return next;
    })
    .finally(() => {
      indexInFlight = null;
    });
  return indexInFlight;
}

let projectFilesInFlight: Promise<void> | null = null;
let projectFilesAgain = false;

/**
 * Reads the project-file list anew after the desk wrote a record. Home and My
 * replays first paint from the kept list, so a list from before a save (or from
 * before a fresh replay set the old record aside) would show stale progress.
 * One read at a time; a save meanwhile asks for one more read after it.
 */
export function refreshProjectFiles(): Promise<void> {
  if (!inDesktopShell()) return Promise.resolve();
  if (projectFilesInFlight) {
    projectFilesAgain = true;
    return projectFilesInFlight;
  }
  projectFilesInFlight = callCommand<unknown>("jvr_list_project_files")
    .then((rows) => {
      if (!Array.isArray(rows)) return;
      const next = readLocalFiles(rows);
      projectFiles.set(next);
      writeStored(PROJECT_FILES_CACHE_KEY, next);
    })
    .catch(() => {
      // the kept list stays; the next save or load tries again
    })
    .finally(() => {
      projectFilesInFlight = null;
      if (projectFilesAgain) {
        projectFilesAgain = false;
        void refreshProjectFiles();
      }
    });
  return projectFilesInFlight;
}

export async function loadLocalDataFiles(): Promise<LocalDataFile[]> {
  return inDesktopShell() ? (await loadStartupIndex()).localDataFiles : localDataFiles.get();
}

export async function loadProjects(): Promise<{ openProjects: OpenProject[]; projectFiles: LocalDataFile[] }> {
  const index = inDesktopShell() ? await loadStartupIndex() : sharedIndex();
  return { openProjects: index.openProjects, projectFiles: index.projectFiles };
}

// ---- public catalog ----

/** The catalog key of earlier versions, still read when the current one holds nothing. */
export const OLDER_CATALOG_KEY = "vomar.data-download.catalog.v1";

/** The stored catalog (the current key, else the older one), read and processed again; anything unreadable gives none. */
export function readStoredCatalog(): DataProduct[] {
  for (const key of [CATALOG_KEY, OLDER_CATALOG_KEY]) {
    const stored = readStored(key);
    if (!Array.isArray(stored)) continue;
    try {
      const products = processCatalog(stored);
      if (products.length) return products;
    } catch {
      // unreadable: the next source stands in
    }
  }
  return [];
}

export function catalogIsFresh(now = Date.now()): boolean {
  const raw = readStoredText(CATALOG_SYNCED_KEY);
  if (raw === null || raw.trim() === "") return false;
  const at = Number(raw);
  return Number.isFinite(at) && now - at <= CATALOG_FRESH_MS;
}

let catalogInFlight: Promise<DataProduct[]> | null = null;

export function refreshPublicCatalog(options: { force?: boolean } = {}): Promise<DataProduct[]> {
  if (typeof window === "undefined" || typeof fetch !== "function") return Promise.resolve([]);
  if (!options.force && catalogIsFresh()) return Promise.resolve(readStoredCatalog());
  catalogInFlight ??= (async () => {
    const response = await fetch(PUBLIC_CATALOG_URL, { cache: "no-store" });
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    const products = processCatalog(await response.json());
    if (products.length > 0) {
      writeStored(CATALOG_KEY, products);
      writeStored(CATALOG_SYNCED_KEY, String(Date.now()));
    }
    return products;
  })().finally(() => {
    catalogInFlight = null;
  });
  return catalogInFlight;
}

// ---- warm-up ----

let warmedUp = false;

/** The frame's background warm-up: inside the shell, once per page. */
export function warmUpLocalData(): void {
  if (warmedUp || !inDesktopShell()) return;
  warmedUp = true;
  runWhenIdle(850, () => {
    loadStartupIndex().catch(() => {});
  });
  runWhenIdle(1_400, () => {
    refreshPublicCatalog().catch(() => {});
  });
}
