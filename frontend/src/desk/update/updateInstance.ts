// The page's one update flow, living as long as the page, wired to the command layer.
import { useSyncExternalStore } from "react";
import { callCommand, inDesktopShell, listenEvent } from "../../lib/commands";
import { forgivingStore } from "../lastTarget";
import { UpdateFlow, type UpdateState } from "./updateFlow";

let flow: UpdateFlow | null = null;

export function updateFlow(): UpdateFlow {
  flow ??= new UpdateFlow({
    call: (name, args) => callCommand(name, args),
    listen: (event, handler) => listenEvent(event, handler),
    storage: forgivingStore(() => globalThis.localStorage),
    now: () => Date.now(),
    inShell: inDesktopShell,
    setTimer: (task, ms) => {
      const timer = setTimeout(task, ms);
      return () => clearTimeout(timer);
    },
  });
  return flow;
}

export function useUpdateState(): UpdateState {
  const f = updateFlow();
  return useSyncExternalStore(f.subscribe, f.getState);
}
