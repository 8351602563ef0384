// The in-page stand-in backend of a plain browser. It grows with the views;
// for now it knows the version and answers every other command as unknown.

import type { ShellEvent } from "./ipc";

export const PREVIEW_VERSION = "0.2.159";

const listeners = new Map<string, Set<(event: ShellEvent) => void>>();

export async function previewAnswer(name: string, _args: Record<string, unknown>): Promise<unknown> {
  if (name === "app_version") return PREVIEW_VERSION;
  throw `Command ${name} not found`;
}

export function previewSubscribe(name: string, handler: (event: ShellEvent) => void): Promise<() => void> {
  let set = listeners.get(name);
  if (!set) listeners.set(name, (set = new Set()));
  set.add(handler);
  return Promise.resolve(() => {
    set.delete(handler);
  });
}

export function previewEmit(name: string, payload: unknown): void {
  const set = listeners.get(name);
  if (!set) return;
  queueMicrotask(() => {
    for (const h of [...set]) h({ event: name, payload });
  });
}
