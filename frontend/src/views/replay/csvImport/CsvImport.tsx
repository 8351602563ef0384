// The CSV import's place on the desk: the controller wired to the desk and to
// the import progress events, its lazily loaded dialog, and the result card.
import { lazy, Suspense, useEffect, useSyncExternalStore } from "react";
import { X } from "lucide-react";
import { tf, useLang } from "../../../i18n";
import { csvImportTexts as T } from "../../../i18n/csvImport";
import { listenEvent } from "../../../lib/commands";
import { replayDesk } from "../../../desk/deskInstance";
import { formatDeskTime } from "../../../desk/time";
import { CsvImportController, type ImportSummary } from "../../../desk/csvImport/controller";
import type { CsvProgress } from "../../../desk/csvImport/rules";

const CsvImportDialog = lazy(() => import("./CsvImportDialog"));

let controller: CsvImportController | null = null;

export function csvImport(): CsvImportController {
  controller ??= new CsvImportController(replayDesk().csvDeskPort());
  return controller;
}

export function CsvImport() {
  const c = csvImport();
  const s = useSyncExternalStore(c.subscribe, c.getState);
  useEffect(() => {
    const desk = replayDesk();
    desk.onCsvPicked = (path) => void c.openPath(path);
    const off = listenEvent<CsvProgress>("jvr://csv_import_progress", (p) => p && c.progressEvent(p));
    return () => {
      desk.onCsvPicked = null;
      off.then((stop) => stop()).catch(() => {});
    };
  }, [c]);
  return (
    <>
      {s.preview && (
        <Suspense fallback={null}>
          <CsvImportDialog controller={c} />
        </Suspense>
      )}
      {s.summary && <ResultCard summary={s.summary} onClose={() => c.closeSummary()} />}
    </>
  );
}

/** A file's rows and the ticks written from them differ (a bar becomes four ticks): each is counted in its own word. */
const wholeCount = (n: number | undefined) => Math.floor(n ?? 0).toLocaleString();

function ResultCard({ summary, onClose }: { summary: ImportSummary; onClose: () => void }) {
  useLang();
  const score = summary.quality?.score ?? 0;
  // The import succeeded: the title reads as such; only the quality line and the border carry its grade.
  const [border, text] = score >= 90 ? ["border-success/40", "text-success"] : score >= 55 ? ["border-warning/40", "text-warning"] : ["border-destructive/40", "text-destructive"];
  const first = summary.firstMs ?? null;
  const last = summary.lastMs ?? null;
  const range = first === null && last === null ? "—" : first === last || last === null ? formatDeskTime(first) : first === null ? formatDeskTime(last) : `${formatDeskTime(first)} → ${formatDeskTime(last)}`;
  const notes = summary.quality?.notes ?? [];
  const detail =
    notes.length > 0
      ? notes.slice(0, 2).join(" ")
      : [T.resultOutput(summary.outputPath ?? ""), (summary.tickGapCount ?? 0) > 0 ? T.resultGaps(summary.tickGapCount ?? 0) : T.resultNoGaps].join(" ");
  return (
    <div data-csv-result className={`fixed right-4 bottom-4 z-40 w-80 rounded-lg border bg-card p-3 text-sm text-card-foreground shadow-lg ${border}`}>
      <div className="flex items-center justify-between">
        <span className="font-semibold">{T.resultTitle}</span>
        <button type="button" aria-label={T.resultClose} title={T.close} onClick={onClose} className="rounded p-1 hover:bg-accent">
          <X size={14} />
        </button>
      </div>
      <div data-csv-result-counts className="mt-1">
        {tf("csv.resultCounts", { rows: wholeCount(summary.rowsRead), ticks: wholeCount(summary.rowsWritten) })}
      </div>
      <div className="text-xs text-muted-foreground">{range}</div>
      <div data-csv-result-quality className={`text-xs ${text}`}>{`${summary.quality?.label ?? ""} ${score}`}</div>
      <div className="text-xs text-muted-foreground">{detail}</div>
    </div>
  );
}
