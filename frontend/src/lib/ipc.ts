// The page's connection to the desktop shell: one WebSocket to the command
// server, opened with the launch token that the shell injects as the bridge
// object. Commands are matched to replies by id; events are fanned out to the
// handlers registered here. The connection is opened on first use and again
// after it drops. A call may also travel as JSON text both ways (invokeText):
// its arguments are spliced into the message as given, and the reply's value
// is cut out of the reply message unparsed.

export interface ShellBridge {
  token: string;
  label: string;
  endpoint: string;
  /** Browser mode: the backend serves a plain browser, which has no window host. */
  browserMode?: boolean;
  /** Set only by the end-to-end harness: exposes the command layer on window. */
  exposeForTests?: boolean;
}

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
  source?: string;
}

declare global {
  interface Window {
    __VOMAR_IPC__?: ShellBridge;
  }
}

export function shellBridge(): ShellBridge | undefined {
  const bridge = (globalThis as { __VOMAR_IPC__?: ShellBridge }).__VOMAR_IPC__;
  return bridge && typeof bridge.token === "string" && typeof bridge.endpoint === "string" ? bridge : undefined;
}

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
  /** The caller takes the reply value as JSON text. */
  asText: boolean;
}

type Handler = (event: ShellEvent) => void;

const SUBPROTOCOL = "vomar-ipc";
const TOKEN_PREFIX = "vomar-token.";
// The command server writes a successful reply as {"id":<id>,"ok":<value>}.
const REPLY_HEAD = '{"id":';
const OK_KEY = ',"ok":';

/** The id and the start of the value of a reply message in the command server's own form, or null. */
function plainReply(text: string): { id: number; valueStart: number } | null {
  if (!text.startsWith(REPLY_HEAD) || text.charCodeAt(text.length - 1) !== 0x7d) return null;
  let i = REPLY_HEAD.length;
  let id = 0;
  for (let c = text.charCodeAt(i); c >= 0x30 && c <= 0x39 && i < REPLY_HEAD.length + 15; c = text.charCodeAt(++i)) id = id * 10 + (c - 0x30);
  const digits = i - REPLY_HEAD.length;
  if (digits === 0 || (digits > 1 && id < 10 ** (digits - 1)) || !text.startsWith(OK_KEY, i)) return null;
  return { id, valueStart: i + OK_KEY.length };
}

export class ShellConnection {
  private opened: Promise<WebSocket> | null = null;
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly handlers = new Map<string, Set<Handler>>();

  constructor(private readonly bridge: ShellBridge) {}

  get label(): string {
    return this.bridge.label;
  }

  private open(): Promise<WebSocket> {
    if (this.opened) return this.opened;
    this.opened = new Promise<WebSocket>((resolve, reject) => {
      const url = `${this.bridge.endpoint}?label=${encodeURIComponent(this.bridge.label)}`;
      const socket = new WebSocket(url, [SUBPROTOCOL, TOKEN_PREFIX + this.bridge.token]);
      socket.binaryType = "arraybuffer";
      let isOpen = false;
      socket.onopen = () => {
        isOpen = true;
        resolve(socket);
        // Subscriptions survive a reconnect.
        for (const event of this.handlers.keys()) this.send({ kind: "listen", event }).catch(() => {});
      };
      socket.onmessage = (message) => this.onMessage(message.data);
      socket.onclose = () => {
        this.opened = null;
        const failure = "IPC connection closed";
        for (const p of this.pending.values()) p.reject(failure);
        this.pending.clear();
        if (!isOpen) reject(failure);
      };
    });
    return this.opened;
  }

  private onMessage(data: unknown): void {
    if (data instanceof ArrayBuffer) {
      if (data.byteLength < 8) return;
      const id = Number(new DataView(data).getBigUint64(0, true));
      const p = this.pending.get(id);
      if (!p) return;
      this.pending.delete(id);
      p.resolve(new Uint8Array(data, 8));
      return;
    }
    const text = String(data);
    const plain = plainReply(text);
    const waiting = plain && this.pending.get(plain.id);
    if (plain && waiting && waiting.asText) {
      this.pending.delete(plain.id);
      waiting.resolve(text.slice(plain.valueStart, -1));
      return;
    }
    let msg: { id?: number; ok?: unknown; err?: unknown; event?: string; payload?: unknown; source?: string };
    try {
      msg = JSON.parse(text);
    } catch {
      return;
    }
    if (typeof msg.event === "string") {
      const set = this.handlers.get(msg.event);
      if (!set) return;
      const event: ShellEvent = { event: msg.event, payload: msg.payload, source: msg.source };
      for (const h of [...set]) h(event);
      return;
    }
    if (typeof msg.id !== "number") return;
    const p = this.pending.get(msg.id);
    if (!p) return;
    this.pending.delete(msg.id);
    if ("ok" in msg) p.resolve(p.asText ? JSON.stringify(msg.ok) : msg.ok);
    else p.reject(msg.err);
  }

  /** Sends the message whose text is `head` + the id member + "}", and resolves with its reply value. */
  private async post(head: (id: number) => string, asText: boolean): Promise<unknown> {
    const socket = await this.open();
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, asText });
      socket.send(head(id));
    });
  }

  /** Sends one message and resolves with its reply value (rejects with its error value). */
  send(message: Record<string, unknown>): Promise<unknown> {
    return this.post((id) => JSON.stringify({ ...message, id }), false);
  }

  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    return this.send({ kind: "invoke", cmd, args });
  }

  /** invoke with `argsText` (the JSON text of the arguments object) sent as given, resolving with the reply value's JSON text. */
  invokeText(cmd: string, argsText: string): Promise<string> {
    const head = `{"kind":"invoke","cmd":${JSON.stringify(cmd)},"args":${argsText},"id":`;
    return this.post((id) => `${head}${id}}`, true) as Promise<string>;
  }

  shell(op: string, args: Record<string, unknown> = {}): Promise<unknown> {
    return this.send({ kind: "shell", op, args });
  }

  emit(event: string, payload: unknown, target?: string): Promise<unknown> {
    return this.send({ kind: "emit", event, payload, target: target ?? null });
  }

  async listen(event: string, handler: Handler): Promise<() => void> {
    let set = this.handlers.get(event);
    const first = !set;
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    set.add(handler);
    if (first) await this.send({ kind: "listen", event });
    return () => {
      const current = this.handlers.get(event);
      if (!current || !current.delete(handler)) return;
      if (current.size === 0) {
        this.handlers.delete(event);
        this.send({ kind: "unlisten", event }).catch(() => {});
      }
    };
  }
}

let connection: ShellConnection | null = null;

/** The page's one connection, or null outside the desktop shell. */
export function shellConnection(): ShellConnection | null {
  const bridge = shellBridge();
  if (!bridge) return null;
  if (!connection) connection = new ShellConnection(bridge);
  return connection;
}
