// How the main window and a detached window reach each other: in the desktop
// shell through window-addressed events and the shell's window operations; in
// a plain browser through a BroadcastChannel per window and ordinary windows,
// every message posted as {event, payload}.
import { shellConnection } from "../../lib/ipc";
import {
  closeWindow,
  createWindow,
  emitTo,
  focusWindow,
  outerPosition,
  outerSize,
  showWindow,
  startDragging,
  windowExists,
  WINDOW_MOVED,
  WINDOW_RESIZED,
} from "../../lib/shell";
import { createOptions, type Bounds, type WindowSpec } from "./detachedModel";

type Handler = (payload: unknown) => void;

/** The main window's side. */
export interface HostTransport {
  /** Shows the window, creating it when it does not exist; rejects when it cannot be created. */
  open(spec: WindowSpec, stored: Bounds | null): Promise<void>;
  /** Sends a snapshot; rejects when the window cannot be reached. */
  publish(spec: WindowSpec, payload: unknown): Promise<void>;
  /** Listens to the window's control messages; returns the unlisten. */
  listen(spec: WindowSpec, handler: Handler): () => void;
  /** Closes the window when this page owns it (a browser pop-up); the shell's windows outlive the page's views. */
  close?(spec: WindowSpec): void;
}

/** The detached window's side. */
export interface WindowTransport {
  /** Listens to snapshots; `listening` settles once the subscription is in place. */
  onSnapshot(handler: Handler): { off: () => void; listening: Promise<void> };
  send(message: unknown): void;
  startDragging(): void;
  /** Moves and resizes of this window. */
  onBoundsChange(handler: () => void): () => void;
  bounds(): Promise<Bounds | null>;
  close(): void;
}

function subscribeShell(event: string, handler: Handler): { off: () => void; listening: Promise<void> } {
  const c = shellConnection();
  if (!c) return { off: () => {}, listening: Promise.resolve() };
  let off: (() => void) | null = null;
  let gone = false;
  const listening = c
    .listen(event, (e) => handler(e.payload))
    .then((un) => {
      if (gone) un();
      else off = un;
    })
    .catch(() => {});
  return {
    off: () => {
      gone = true;
      off?.();
    },
    listening,
  };
}
const listenShell = (event: string, handler: Handler) => subscribeShell(event, handler).off;

export const shellHostTransport: HostTransport = {
  async open(spec, stored) {
    if (await windowExists(spec.label)) {
      await showWindow(spec.label);
      await focusWindow(spec.label);
      return;
    }
    await createWindow(createOptions(spec, stored));
  },
  async publish(spec, payload) {
    await emitTo(spec.label, spec.snapshotEvent, payload);
  },
  listen: (spec, handler) => listenShell(spec.controlEvent, handler),
};

export function shellWindowTransport(spec: WindowSpec): WindowTransport {
  return {
    onSnapshot: (handler) => subscribeShell(spec.snapshotEvent, handler),
    send: (message) => void emitTo("main", spec.controlEvent, message).catch(() => {}),
    startDragging: () => void startDragging().catch(() => {}),
    onBoundsChange(handler) {
      const a = listenShell(WINDOW_MOVED, handler);
      const b = listenShell(WINDOW_RESIZED, handler);
      return () => {
        a();
        b();
      };
    },
    async bounds() {
      const [p, s] = await Promise.all([outerPosition(), outerSize()]);
      return { x: p.x, y: p.y, width: s.width, height: s.height };
    },
    close: () => void closeWindow(spec.label).catch(() => {}),
  };
}

/** Channels of one browser page, opened once. */
const channels = new Map<string, BroadcastChannel>();
function channelOf(name: string): BroadcastChannel | null {
  if (typeof BroadcastChannel === "undefined") return null;
  let c = channels.get(name);
  if (!c) {
    c = new BroadcastChannel(name);
    channels.set(name, c);
  }
  return c;
}

/** Closes the page's channels (the desk unmounts). */
export function closeChannels(): void {
  for (const c of channels.values()) c.close();
  channels.clear();
}

function listenChannel(name: string, event: string, handler: Handler): () => void {
  const c = channelOf(name);
  if (!c) return () => {};
  const onMessage = (m: MessageEvent) => {
    const data = m.data as { event?: unknown; payload?: unknown } | null;
    if (data && data.event === event) handler(data.payload);
  };
  c.addEventListener("message", onMessage);
  return () => c.removeEventListener("message", onMessage);
}

function post(name: string, event: string, payload: unknown): void {
  channelOf(name)?.postMessage({ event, payload });
}

/** The pop-ups this page opened, by window label. */
const popups = new Map<string, Window>();

export const browserHostTransport: HostTransport = {
  async open(spec) {
    // A pop-up still open is reused as it is (opening its name again would load its page anew).
    const held = popups.get(spec.label);
    const opened = held && !held.closed ? held : window.open(spec.path, spec.label, spec.features);
    if (!opened) throw new Error("the window was not opened");
    popups.set(spec.label, opened);
    opened.focus?.();
  },
  close(spec) {
    popups.get(spec.label)?.close();
    popups.delete(spec.label);
  },
  async publish(spec, payload) {
    post(spec.channel, spec.snapshotEvent, payload);
  },
  listen: (spec, handler) => listenChannel(spec.channel, spec.controlEvent, handler),
};

export function browserWindowTransport(spec: WindowSpec): WindowTransport {
  return {
    onSnapshot: (handler) => ({ off: listenChannel(spec.channel, spec.snapshotEvent, handler), listening: Promise.resolve() }),
    send: (message) => post(spec.channel, spec.controlEvent, message),
    startDragging: () => {},
    onBoundsChange(handler) {
      window.addEventListener("resize", handler);
      return () => window.removeEventListener("resize", handler);
    },
    async bounds() {
      return { x: window.screenX, y: window.screenY, width: window.outerWidth, height: window.outerHeight };
    },
    close: () => window.close(),
  };
}
