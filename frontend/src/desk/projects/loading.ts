// When the projects view loads its two lists (the replay records and the open
// projects). They come from the page's startup local-data index, never from a
// listing command of the view's own; a load that succeeded less than a minute
// ago is good enough when the view comes back on screen.
import { runWhenIdle } from "../../lib/idle";
import { loadProjects } from "../../lib/localData/cache";
import type { LocalDataFile, OpenProject } from "../../lib/localData/entry";
import { messageText } from "../../lib/errors";
import { recordsDeskTexts as T } from "../../i18n/recordsDesk";

export const FRESH_MS = 60_000;
/** Delay after mount of the load that fills an empty view. */
export const FIRST_LOAD_DELAY_MS = 350;
/** Delay of the background refresh once the shown lists are stale. */
export const REFRESH_DELAY_MS = 800;

export interface ProjectLists {
  openProjects: OpenProject[];
  projectFiles: LocalDataFile[];
}

/** What a load changes on the view. */
export interface LoadTarget {
  setLists(lists: ProjectLists): void;
  setError(text: string | null): void;
  setSyncing(on: boolean): void;
  setBusy(on: boolean): void;
}

export class ProjectsLoading {
  /** Time of the last successful load; 0 until one succeeded on this mount. */
  private loadedAt = 0;

  constructor(
    private readonly target: LoadTarget,
    private readonly fetchLists: () => Promise<ProjectLists> = loadProjects,
    private readonly now: () => number = Date.now,
  ) {}

  /** One load; a background one leaves the view usable. A failure keeps the lists as they were. */
  async load(background: boolean): Promise<void> {
    this.target.setError(null);
    this.target.setSyncing(true);
    if (!background) this.target.setBusy(true);
    try {
      const lists = await this.fetchLists();
      this.target.setLists(lists);
      this.loadedAt = this.now();
    } catch (e) {
      this.target.setError(messageText(e) || T.loadSetError);
    } finally {
      this.target.setSyncing(false);
      if (!background) this.target.setBusy(false);
    }
  }

  private stale(): boolean {
    return this.now() - this.loadedAt >= FRESH_MS;
  }

  /** Shortly after mount, a background load when the view is on its route and shows no record. Answers the cancel. */
  fillWhenEmpty(wanted: () => boolean): () => void {
    return runWhenIdle(FIRST_LOAD_DELAY_MS, () => {
      if (wanted()) void this.load(true);
    });
  }

  /**
   * At mount and whenever the route or the records change: with records shown on
   * the view's route and the last load a minute old or more, a background load a
   * little later while the view is still on its route. Answers the cancel, if any.
   */
  refreshWhenStale(onRoute: boolean, shown: boolean, stillOnRoute: () => boolean): (() => void) | undefined {
    if (!onRoute || !shown || !this.stale()) return undefined;
    // Checked again when it fires: a load that ended meanwhile made the lists fresh.
    return runWhenIdle(REFRESH_DELAY_MS, () => {
      if (stillOnRoute() && this.stale()) void this.load(true);
    });
  }
}
