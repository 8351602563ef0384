// The analysis side of the main window's desk, wired to the command layer.
import { useSyncExternalStore } from "react";
import { callCommand, inDesktopShell } from "../../lib/commands";
import { downloadText } from "../../lib/download";
import { deskJournal, deskSaver, pickFile, replayDesk } from "../deskInstance";
import { AnalysisDesk } from "./analysisDesk";

let analysis: AnalysisDesk | null = null;

export function deskAnalysis(): AnalysisDesk {
  if (!analysis) {
    const desk = replayDesk();
    analysis = new AnalysisDesk(desk, {
      call: (name, args) => callCommand(name, args),
      pickFile,
      inShell: inDesktopShell,
      now: () => Date.now(),
      random: () => Math.random(),
      addJournalEntry: (entry) => deskJournal().addEntry(entry),
      download: downloadText,
      scheduleSave: () => deskSaver().scheduleSave(),
    });
  }
  return analysis;
}

export function useAnalysisUi() {
  const a = deskAnalysis();
  return useSyncExternalStore(a.subscribe, a.getUi);
}
