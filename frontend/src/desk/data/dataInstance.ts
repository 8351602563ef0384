// The one data selection of the main window, wired to the command layer and
// the desk store.
import { useSyncExternalStore } from "react";
import { callCommand, inDesktopShell, listenEvent } from "../../lib/commands";
import { replayDesk } from "../deskInstance";
import { forgivingStore } from "../lastTarget";
import { DataSelection, type DataSelectionState } from "./dataSelection";
import { sharedLocalData } from "./localDataList";

let selection: DataSelection | null = null;


export function dataSelection(): DataSelection {
  if (!selection) {
    selection = new DataSelection(
      {
        call: (name, args) => callCommand(name, args),
        listen: (event, handler) => listenEvent(event, handler),
        storage: forgivingStore(() => globalThis.localStorage),
        now: () => Date.now(),
        confirm: (text) => window.confirm(text),
        inShell: inDesktopShell,
      },
      replayDesk(),
      sharedLocalData,
    );
    const s = selection;
    replayDesk().onFreePracticeIntent = () => s.openFreePractice();
  }
  return selection;
}

export function useDataSelection(): DataSelectionState {
  const s = dataSelection();
  return useSyncExternalStore(s.subscribe, s.getState);
}
