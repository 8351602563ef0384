// The page's shared list of local data files, as the quick listing last
// returned it. The newest refresh wins; a failed refresh keeps the list.
import { readLocalDataFiles, type LocalDataFile } from "./records";

type Call = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;

export class LocalDataList {
  private files: LocalDataFile[] = [];
  private generation = 0;
  private readonly listeners = new Set<() => void>();

  get = (): LocalDataFile[] => this.files;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  async refresh(call: Call): Promise<void> {
    const generation = ++this.generation;
    let reply: unknown;
    try {
      reply = await call<unknown>("jvr_list_local_data_files_quick");
    } catch {
      return;
    }
    if (generation !== this.generation || !Array.isArray(reply)) return;
    this.files = readLocalDataFiles(reply);
    for (const l of [...this.listeners]) l();
  }
}

/** The one list of the page. */
export const sharedLocalData = new LocalDataList();
