// The page's one download queue, living as long as the page, wired to the command layer.
import { useSyncExternalStore } from "react";
import { callCommand, inDesktopShell } from "../../lib/commands";
import { forgivingStore } from "../lastTarget";
import { DownloadQueue, type QueueState } from "./downloadQueue";

let queue: DownloadQueue | null = null;

export function downloadQueue(): DownloadQueue {
  queue ??= new DownloadQueue({
    call: (name, args) => callCommand(name, args),
    storage: forgivingStore(() => globalThis.localStorage),
    now: () => Date.now(),
    inShell: inDesktopShell,
    random: Math.random,
    warn: (message) => console.warn(message),
  });
  return queue;
}

export function useDownloadQueue(): QueueState {
  const q = downloadQueue();
  return useSyncExternalStore(q.subscribe, q.getState);
}
