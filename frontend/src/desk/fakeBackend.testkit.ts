// An in-memory stand-in for the replay commands, for the desk's unit tests.
import type { DeskDeps } from "./deskStore";
import type { KeyValueStore } from "./lastTarget";
import type { OpenProject, TickItem } from "./types";

export interface FakeData {
  symbol: string;
  ticks: TickItem[];
}

interface FakeSession {
  project: OpenProject;
  ticks: TickItem[];
  cursor: number;
  speed: number;
  playing: boolean;
}

export interface Call {
  name: string;
  args: Record<string, unknown>;
  /** What the command answered, once it did (a failed command leaves it unset). */
  reply?: unknown;
}

/** `count` ticks from `startMs`, one every `stepMs`. */
export function makeTicks(startMs: number, count: number, stepMs: number): TickItem[] {
  return Array.from({ length: count }, (_, i) => ({ idx: i, timeMs: startMs + i * stepMs, bid: 1.1 + i * 1e-5, ask: 1.1002 + i * 1e-5 }));
}

export class MemoryStore implements KeyValueStore {
  readonly map = new Map<string, string>();
  getItem(key: string) {
    return this.map.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.map.set(key, value);
  }
  removeItem(key: string) {
    this.map.delete(key);
  }
}

export class FakeReplayBackend {
  readonly files = new Map<string, FakeData>();
  readonly sessions = new Map<number, FakeSession>();
  readonly calls: Call[] = [];
  readonly handlers = new Map<string, Set<(p: unknown) => void>>();
  /** Holds a command's reply until the returned promise's release is called. */
  readonly gates = new Map<string, Promise<void>>();
  /** Per-command replacement answers. */
  readonly overrides = new Map<string, (args: Record<string, unknown>) => unknown>();
  projectFiles: Record<string, unknown>[] = [];
  projectStates = new Map<string, unknown>();
  private nextId = 1;

  readonly storage = new MemoryStore();
  readonly routes: string[] = [];
  confirmAnswer = true;
  confirms: string[] = [];
  picked: string | null = null;
  now = Date.UTC(2024, 0, 1);

  gate(name: string): () => void {
    let release!: () => void;
    this.gates.set(name, new Promise<void>((r) => (release = r)));
    return () => {
      this.gates.delete(name);
      release();
    };
  }

  emit(event: string, payload: unknown) {
    this.handlers.get(event)?.forEach((h) => h(payload));
  }

  named(name: string): Call[] {
    return this.calls.filter((c) => c.name === name);
  }

  deps(overrides: Partial<DeskDeps> = {}): DeskDeps {
    return {
      call: <T>(name: string, args: Record<string, unknown> = {}) => this.call(name, args) as Promise<T>,
      listen: async (event, handler) => {
        if (!this.handlers.has(event)) this.handlers.set(event, new Set());
        this.handlers.get(event)!.add(handler);
        return () => this.handlers.get(event)!.delete(handler);
      },
      storage: this.storage,
      now: () => this.now,
      random: () => 0.5,
      replaceRoute: (url) => this.routes.push(url),
      confirm: (text) => {
        this.confirms.push(text);
        return this.confirmAnswer;
      },
      pickFile: async () => this.picked,
      inShell: () => true,
      saveUi: async () => {},
      ...overrides,
    };
  }

  private session(args: Record<string, unknown>): FakeSession {
    const s = this.sessions.get(Number(args.projectId));
    if (!s) throw `project ${String(args.projectId)} not found`;
    return s;
  }

  private openPath(path: string): OpenProject {
    const data = this.files.get(path);
    if (!data) throw `tickbin: No such file or directory (os error 2)`;
    const id = this.nextId++;
    const project: OpenProject = {
      id,
      path,
      symbol: data.symbol,
      digits: 5,
      tickCount: data.ticks.length,
      firstMs: data.ticks[0]?.timeMs ?? 0,
      lastMs: data.ticks[data.ticks.length - 1]?.timeMs ?? 0,
    };
    this.sessions.set(id, { project, ticks: data.ticks, cursor: 0, speed: 1, playing: false });
    return project;
  }

  async call(name: string, args: Record<string, unknown>): Promise<unknown> {
    const call: Call = { name, args };
    this.calls.push(call);
    call.reply = await this.answer(name, args);
    return call.reply;
  }

  private async answer(name: string, args: Record<string, unknown>): Promise<unknown> {
    const gate = this.gates.get(name);
    if (gate) await gate;
    await Promise.resolve();
    const override = this.overrides.get(name);
    if (override) return override(args);
    switch (name) {
      case "jvr_get_app_settings":
        return { defaultPlaybackSpeed: 1, defaultGranularity: "4h" };
      case "jvr_open_tickbin":
      case "jvr_open_tickbin_fresh":
        return this.openPath(String(args.path));
      case "jvr_open_project_file": {
        const row = this.projectFiles.find((r) => r.projectFilePath === args.projectFilePath);
        if (!row) throw "PROJECT.NOT_FOUND: 项目文件不存在";
        return this.openPath(String(row.tickbinPath));
      }
      case "jvr_open_sample":
        return this.openPath("sample");
      case "jvr_close_tickbin":
        this.session(args);
        this.sessions.delete(Number(args.projectId));
        return null;
      case "jvr_get_meta":
        return this.session(args).project;
      case "jvr_get_project_state":
        return this.projectStates.get(this.session(args).project.path) ?? { ui: {} };
      case "jvr_get_play_state": {
        const s = this.session(args);
        return { projectId: s.project.id, cursor: s.cursor, tickCount: s.ticks.length, speed: s.speed, playing: s.playing };
      }
      case "jvr_set_speed":
        this.session(args).speed = Number(args.speed);
        return null;
      case "jvr_get_account":
        this.session(args);
        return { balance: 10000, equity: 10000, lastTickMs: null, lastBid: null, lastAsk: null };
      case "jvr_get_ticks": {
        const s = this.session(args);
        const start = Number(args.start);
        return s.ticks.slice(start, start + Number(args.count));
      }
      case "jvr_seek_ms": {
        const s = this.session(args);
        const i = s.ticks.findIndex((t) => t.timeMs >= Number(args.timeMs));
        return i < 0 ? s.ticks.length : i;
      }
      case "jvr_set_cursor":
        this.session(args).cursor = Number(args.cursor);
        this.session(args).playing = false;
        return null;
      case "jvr_advance_cursor_exact": {
        const s = this.session(args);
        s.cursor = Math.max(s.cursor, Number(args.cursor));
        return { cursor: s.cursor, timeMs: s.ticks[s.cursor - 1]?.timeMs ?? null, trailingHighWater: 0, stopReason: null };
      }
      case "jvr_play":
        this.session(args).playing = true;
        return null;
      case "jvr_pause":
        this.session(args).playing = false;
        return null;
      case "jvr_list_project_files":
        return this.projectFiles;
      default:
        throw `Command ${name} not found`;
    }
  }
}
