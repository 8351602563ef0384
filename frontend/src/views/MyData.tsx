// The My data view: the local market data as assets, with maintenance
// actions, note editing, deletion and the start of a replay on an asset.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useLocation, useNavigate, useSearchParams } from "react-router";
import { Trash2 } from "lucide-react";
import { Button } from "../components/ui/Button";
import { Dialog } from "../components/ui/Dialog";
import { listenEvent } from "../lib/commands";
import {
  cancelImportTask,
  cleanupImportTask,
  cleanupDataWarehouse,
  deleteImportTask,
  deleteLocalData,
  listImportTasks,
  listLocalDataFiles,
  localDataHealthCache,
  openTickbinFresh,
  rebuildBarCaches,
  repairLocalData,
  repairDataWarehouse,
  resumeImportTask,
  setLocalDataNote,
} from "../desk/appCommands";
import { localDataFiles } from "../lib/localData/cache";
import { LOCAL_DATA_CACHE_KEY } from "../lib/localData/cache";
import { isLocalDataFile, validList, type LocalDataFile } from "../lib/localData/entry";
import { readStored, writeStored } from "../lib/localData/store";
import { runWhenIdle } from "../lib/idle";
import { ImportTaskPanel, type TaskAction } from "./mydata/ImportTaskPanel";
import { stoppable, taskDeleteNotice, type ImportTask } from "../desk/mydata/tasks";
import { importSources, sourceKey } from "../lib/localData/importSources";
import { tf } from "../i18n";
import { importTaskTexts as TT } from "../i18n/importTasks";
import { Cell, DetailsDialog, type HealthCache } from "./mydata/DetailsDialog";
import { assetRepairNotice, rebuildNotice } from "../desk/mydata/details";
import {
  assetState, cleanupNotice, dedupeAndSort, deleteNotice, errorText, formatBytes, formatCount, formatDate, formatLabel,
  isFreePractice, maintenanceErrors, noteKey, readNotes, rangeText, tickCountText, freshestEntry, repairNotice, stateLabel, T, type Tone,
} from "../desk/mydata/model";

const NOTES_KEY = "vomar.local-data.notes.v1";
const PAGE_ROWS = 60;
const RELOAD_AFTER_MS = 60_000;
const NOTE_MAX = 160;

const TONE_CLASS: Record<Tone, string> = {
  success: "text-success border-success/40 bg-success/10",
  warning: "text-warning border-warning/40 bg-warning/10",
  danger: "text-destructive border-destructive/40 bg-destructive/10",
};


const cachedEntries = () => dedupeAndSort(validList(readStored(LOCAL_DATA_CACHE_KEY), isLocalDataFile, 240));
const hasProgress = (e: LocalDataFile) => !e.dataOnly && (e.cursor > 0 || e.tradeCount > 0 || e.journalCount > 0);

export default function MyData() {
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const [params] = useSearchParams();
  const symbolParam = (params.get("symbol") ?? "").trim();
  const missingOnly = params.get("filter") === "missing";
  const filtered = symbolParam !== "" || missingOnly;

  const [entries, setEntries] = useState<LocalDataFile[]>(cachedEntries);
  const lastNonEmpty = useRef<LocalDataFile[]>(entries);
  const [tasks, setTasks] = useState<ImportTask[]>([]);
  // The panel shows the newest tasks; every task still names the source of the file it wrote.
  const recentTasks = useMemo(() => tasks.slice(0, 6), [tasks]);
  const sources = useMemo(() => importSources(tasks), [tasks]);
  const [taskError, setTaskError] = useState("");
  const [notes, setNotes] = useState<Record<string, string>>(() => readNotes(readStored(NOTES_KEY)));
  const [initialLoading, setInitialLoading] = useState(() => entries.length === 0);
  const [refreshing, setRefreshing] = useState(false);
  const [deepRefreshing, setDeepRefreshing] = useState(false);
  const [actionBusy, setActionBusy] = useState(false);
  const [repairing, setRepairing] = useState(false);
  const [cleaning, setCleaning] = useState(false);
  const [deletingPath, setDeletingPath] = useState<string | null>(null);
  const [taskBusyId, setTaskBusyId] = useState<string | null>(null);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const [noteEditor, setNoteEditor] = useState<{ entry: LocalDataFile; text: string } | null>(null);
  const [rowsShown, setRowsShown] = useState(PAGE_ROWS);
  const [details, setDetails] = useState<{ entry: LocalDataFile; cache: HealthCache | null; loading: boolean } | null>(null);
  const [checkingPath, setCheckingPath] = useState<string | null>(null);
  const [repairingPath, setRepairingPath] = useState<string | null>(null);
  const [rebuildingPath, setRebuildingPath] = useState<string | null>(null);
  const detailsGen = useRef(0);
  const checkGen = useRef(0);
  const shownPath = useRef<string | null>(null);
  shownPath.current = details?.entry.tickbinPath ?? null;
  const loadedAt = useRef(0);
  const listGen = useRef(0);
  const deepGen = useRef(0);

  const loading = initialLoading || refreshing || deepRefreshing;
  const locked =
    actionBusy || taskBusyId !== null || repairing || cleaning || deletingPath !== null || checkingPath !== null || repairingPath !== null || rebuildingPath !== null;
  // the gates as the latest render saw them, for callbacks that outlive it
  const gates = useRef({ loading, locked, refreshing, deepRefreshing, checking: checkingPath !== null });
  gates.current = { loading, locked, refreshing, deepRefreshing, checking: checkingPath !== null };

  const applyList = useCallback((raw: LocalDataFile[]) => {
    const list = dedupeAndSort(raw);
    writeStored(LOCAL_DATA_CACHE_KEY, raw.slice(0, 200));
    setEntries(list);
    if (list.length > 0) lastNonEmpty.current = list;
    setRowsShown((n) => Math.min(Math.max(n, PAGE_ROWS), Math.max(list.length, PAGE_ROWS)));
  }, []);

  const loadList = useCallback(
    async ({ background = false, allowDuringBusy = false } = {}) => {
      const g = gates.current;
      if (!allowDuringBusy && (g.refreshing || g.deepRefreshing || g.locked)) return;
      const gen = ++listGen.current;
      const deep = ++deepGen.current;
      setDeepRefreshing(false);
      setRefreshing(true);
      if (!background) setInitialLoading(true);
      setError("");
      listImportTasks().then(
        (reply) => {
          if (listGen.current !== gen) return;
          setTasks(Array.isArray(reply) ? (reply as ImportTask[]) : []);
          setTaskError("");
        },
        (reason) => listGen.current === gen && setTaskError(errorText(reason)),
      );
      let ok = false;
      try {
        const reply = await listLocalDataFiles(true);
        if (listGen.current !== gen) return;
        applyList(validList(reply, isLocalDataFile, Number.MAX_SAFE_INTEGER));
        loadedAt.current = Date.now();
        ok = true;
      } catch (reason) {
        if (listGen.current !== gen) return;
        setError(errorText(reason));
      }
      setRefreshing(false);
      setInitialLoading(false);
      if (background || !ok) return;
      const deepNow = ++deepGen.current;
      void deep;
      setDeepRefreshing(true);
      try {
        const reply = await listLocalDataFiles(false);
        if (listGen.current === gen && deepGen.current === deepNow && (allowDuringBusy || !gates.current.locked)) {
          applyList(validList(reply, isLocalDataFile, Number.MAX_SAFE_INTEGER));
          loadedAt.current = Date.now();
        }
      } catch {
        /* the quick list stays */
      }
      if (deepGen.current === deepNow) setDeepRefreshing(false);
    },
    [applyList],
  );
  const loadRef = useRef(loadList);
  loadRef.current = loadList;
  const onMyData = useRef(pathname === "/my-data");
  onMyData.current = pathname === "/my-data";

  const invalidate = () => {
    listGen.current++;
    deepGen.current++;
    setRefreshing(false);
    setDeepRefreshing(false);
    setInitialLoading(false);
  };

  // events and the first background load
  useEffect(() => {
    let progressTimer: ReturnType<typeof setTimeout> | null = null;
    const background = () => onMyData.current && void loadRef.current({ background: true });
    const cancelFirst = runWhenIdle(350, background);
    const subs = [
      listenEvent<{ done?: boolean }>("jvr://csv_import_progress", (p) => {
        if (p?.done) {
          if (progressTimer) clearTimeout(progressTimer);
          progressTimer = null;
          background();
        } else if (!progressTimer) {
          progressTimer = setTimeout(() => {
            progressTimer = null;
            background();
          }, 1_200);
        }
      }),
      listenEvent("jvr://local_data_changed", background),
    ];
    const unsubscribeStartup = localDataFiles.subscribe((list) => {
      if (loadedAt.current === 0 && list.length > 0) {
        applyList(list);
        setInitialLoading(false);
      }
    });
    return () => {
      cancelFirst();
      listGen.current++;
      deepGen.current++;
      if (progressTimer) clearTimeout(progressTimer);
      unsubscribeStartup();
      subs.forEach((s) => s.then((off) => off()).catch(() => {}));
    };
  }, [applyList]);

  // route entry: reload unless a load is recent
  const isActive = pathname === "/my-data";
  useEffect(() => {
    if (!isActive || Date.now() - loadedAt.current < RELOAD_AFTER_MS) return;
    return runWhenIdle(700, () => void loadRef.current({ background: entries.length > 0 }));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isActive]);

  useEffect(() => setRowsShown(PAGE_ROWS), [symbolParam, missingOnly]);

  const guarded = async (run: () => Promise<void>) => {
    if (gates.current.locked || gates.current.loading) return;
    invalidate();
    setActionBusy(true);
    setError("");
    setNotice("");
    try {
      await run();
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setDeletingPath(null);
      setActionBusy(false);
    }
  };

  // This view stays mounted behind the one it opens: its dialogs go before it leaves.
  const leaveFor = (url: string) => {
    closeDetails();
    setNoteEditor(null);
    navigate(url);
  };

  const openAsset = (e: LocalDataFile) => {
    if (e.missingTickbin) {
      leaveFor(`/data-center?symbol=${encodeURIComponent(e.symbol)}`);
      return;
    }
    // a fresh replay archives the old record's progress: ask before that
    if (hasProgress(e) && !window.confirm(T.replaceProgressConfirm(e.symbol || T.localData))) return;
    void guarded(async () => {
      const reply = await openTickbinFresh(e.tickbinPath);
      const id = reply?.id ?? reply?.projectId ?? "";
      leaveFor(`/replay?projectId=${encodeURIComponent(id)}`);
    });
  };

  const removeAsset = (e: LocalDataFile) => {
    if (gates.current.locked || gates.current.loading) return;
    if (!window.confirm(T.removeConfirm(e.symbol || T.localData))) return;
    lastNonEmpty.current = entries.length > 0 ? entries : lastNonEmpty.current;
    void guarded(async () => {
      setDeletingPath(e.tickbinPath);
      const reply = await deleteLocalData(e.tickbinPath);
      setNotice(deleteNotice(reply ?? {}));
      closeDetails();
      await loadRef.current({ background: true, allowDuringBusy: true });
    });
  };

  const maintenance = async (run: () => Promise<Record<string, unknown> | null>, setFlag: (v: boolean) => void, notify: (r: Record<string, unknown>) => string, fail: (m: string) => string) => {
    if (gates.current.locked || gates.current.loading) return;
    invalidate();
    setFlag(true);
    setActionBusy(true);
    setError("");
    setNotice("");
    try {
      const reply = (await run()) ?? {};
      setNotice(notify(reply));
      const errors = maintenanceErrors(reply);
      if (errors) setError(errors);
      closeDetails();
      setActionBusy(false);
      setFlag(false);
      await loadRef.current({ allowDuringBusy: true });
    } catch (reason) {
      setError(fail(errorText(reason)));
    } finally {
      setFlag(false);
      setActionBusy(false);
    }
  };

  const repairWarehouse = () => void maintenance(repairDataWarehouse, setRepairing, repairNotice, T.repairFailed);
  const cleanupWarehouse = () => {
    if (gates.current.locked || gates.current.loading || !window.confirm(T.cleanupConfirm)) return;
    void maintenance(cleanupDataWarehouse, setCleaning, cleanupNotice, T.cleanupFailed);
  };

  const openNoteEditor = (e: LocalDataFile) => setNoteEditor({ entry: e, text: (e.note ?? "").trim() || notes[noteKey(e)] || "" });

  const saveNote = () => {
    if (!noteEditor || gates.current.locked || gates.current.loading) return;
    const text = noteEditor.text.trim().slice(0, NOTE_MAX);
    const entry = noteEditor.entry;
    void guarded(async () => {
      await setLocalDataNote(entry.tickbinPath, text);
      const next = { ...notes };
      if (text) next[noteKey(entry)] = text;
      else delete next[noteKey(entry)];
      setNotes(next);
      writeStored(NOTES_KEY, next);
      const now = Date.now();
      setEntries((list) =>
        list.map((x) => (x.tickbinPath === entry.tickbinPath ? { ...x, note: text || null, updatedAtMs: Math.max(x.updatedAtMs, now) } : x)),
      );
      setNoteEditor(null);
      setNotice(text ? T.noteSaved : T.noteCleared);
      void loadRef.current({ background: true, allowDuringBusy: true });
    });
  };

  const closeDetails = () => {
    detailsGen.current++;
    setDetails(null);
  };

  const openDetails = (e: LocalDataFile) => {
    const gen = ++detailsGen.current;
    setDetails({ entry: e, cache: null, loading: !e.missingTickbin });
    if (e.missingTickbin) return;
    localDataHealthCache<HealthCache>(e.tickbinPath, "1m", false).then(
      (cache) => {
        if (detailsGen.current === gen && shownPath.current === e.tickbinPath) setDetails({ entry: e, cache: cache ?? null, loading: false });
      },
      (reason) => {
        if (detailsGen.current !== gen || shownPath.current !== e.tickbinPath) return;
        setDetails({ entry: e, cache: null, loading: false });
        setError(T.healthCacheFailed(errorText(reason)));
      },
    );
  };

  const deepCheck = async (e: LocalDataFile) => {
    if (e.missingTickbin || gates.current.checking || gates.current.loading) return;
    invalidate();
    const gen = ++checkGen.current;
    setCheckingPath(e.tickbinPath);
    setError("");
    setNotice("");
    try {
      const cache = await localDataHealthCache<HealthCache>(e.tickbinPath, "1m", true);
      if (checkGen.current === gen && shownPath.current === e.tickbinPath) setDetails({ entry: e, cache: cache ?? null, loading: false });
      setNotice(T.deepCheckDone(e.symbol));
    } catch (reason) {
      setError(T.deepCheckFailed(errorText(reason)));
    } finally {
      if (checkGen.current === gen) setCheckingPath(null);
    }
  };

  const assetMaintenance = async (
    e: LocalDataFile,
    run: (tickbinPath: string) => Promise<Record<string, unknown> | null>,
    setPath: (p: string | null) => void,
    notify: (r: Record<string, unknown>) => string,
    failPrefix: string,
  ) => {
    if (e.missingTickbin || gates.current.locked || gates.current.loading) return;
    invalidate();
    setPath(e.tickbinPath);
    setActionBusy(true);
    setError("");
    setNotice("");
    try {
      const reply = (await run(e.tickbinPath)) ?? {};
      setNotice(notify(reply));
      closeDetails();
      await loadRef.current({ allowDuringBusy: true });
    } catch (reason) {
      setError(failPrefix + errorText(reason));
    } finally {
      setPath(null);
      setActionBusy(false);
    }
  };

  const taskAction = async (task: ImportTask, action: TaskAction) => {
    if (gates.current.locked || gates.current.loading) return;
    const name = task.symbol || "CSV";
    const source = task.sourceFileName ? TT.sourceLine(task.sourceFileName) : "";
    if (action === "cleanup" && !window.confirm(TT.cleanupConfirm + source)) return;
    if (action === "delete" && (stoppable(task) || !window.confirm(TT.deleteConfirm(name) + source))) return;
    invalidate();
    setTaskBusyId(task.id);
    setError("");
    if (action !== "resume") setNotice("");
    try {
      if (action === "resume") {
        setNotice(TT.resuming(name));
        try {
          const r = await resumeImportTask(task.id);
          setNotice(TT.resumed(task.symbol || r?.meta?.symbol || "CSV", r?.summary?.rowsWritten ?? 0));
        } catch (reason) {
          setError(TT.resumeFailed(errorText(reason)));
        }
      } else if (action === "cleanup") {
        const r = await cleanupImportTask<ImportTask>(task.id).catch((reason) => {
          throw new Error(TT.cleanupFailed(errorText(reason)));
        });
        setNotice(r?.lastError || TT.cleaned);
      } else if (action === "delete") {
        const r = await deleteImportTask(task.id).catch((reason) => {
          throw new Error(TT.deleteFailed(errorText(reason)));
        });
        setNotice(taskDeleteNotice(r ?? {}));
        closeDetails();
      } else {
        const r = await cancelImportTask<ImportTask>(task.id).catch((reason) => {
          throw new Error(TT.stopFailed(errorText(reason)));
        });
        setNotice(r?.lastError || TT.stopped);
      }
      await loadRef.current({ background: true, allowDuringBusy: true });
    } catch (reason) {
      setError((reason as Error).message);
    } finally {
      setTaskBusyId(null);
    }
  };

  const shownBase = entries.length > 0 ? entries : actionBusy || deletingPath ? lastNonEmpty.current : [];
  const shown = useMemo(
    () =>
      shownBase.filter(
        (e) => (!missingOnly || e.missingTickbin || assetState(e) === "missing") && (!symbolParam || e.symbol.toUpperCase() === symbolParam.toUpperCase()),
      ),
    [shownBase, missingOnly, symbolParam],
  );

  const summary = useMemo(() => {
    const states = entries.map(assetState);
    return {
      symbols: new Set(entries.map((e) => e.symbol.toUpperCase())).size,
      files: entries.length,
      free: entries.filter(isFreePractice).length,
      bytes: entries.reduce((s, e) => s + (e.tickbinFileSize ?? 0), 0),
      toCheck: states.filter((s) => s === "missing" || s === "failed" || s === "partial").length,
      complete: states.filter((s) => s === "complete").length,
    };
  }, [entries]);

  const onScroll = (ev: React.UIEvent<HTMLDivElement>) => {
    const el = ev.currentTarget;
    if (el.scrollHeight - el.scrollTop - el.clientHeight <= 560 && rowsShown < shown.length) {
      setRowsShown((n) => Math.min(n + PAGE_ROWS, shown.length));
    }
  };

  const disabled = locked || loading;
  const scanLabel = deepRefreshing ? T.deepScanning : loading ? T.scanning : T.scan;

  return (
    <div data-view="my-data" className="flex h-full w-full flex-col overflow-y-auto p-5" onScroll={onScroll}>
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div>
          <h1 className="text-xl font-semibold">{T.title}</h1>
          <p className="mt-1 text-sm text-muted-foreground">{T.subtitle}</p>
        </div>
        <div className="flex flex-wrap gap-2">
          <Button tone="primary" onClick={() => navigate("/replay?intent=import-csv")}>{T.importData}</Button>
          <Button data-my-data-scan disabled={disabled} onClick={() => void loadList()}>{scanLabel}</Button>
          <Button data-my-data-repair title={T.repairTitle} disabled={disabled} onClick={repairWarehouse}>{repairing ? T.repairing : T.repair}</Button>
          <Button data-my-data-cleanup title={T.cleanupTitle} disabled={disabled} onClick={cleanupWarehouse}>{T.cleanup}</Button>
          <Button title={T.storageLocationTitle} onClick={() => navigate("/settings")}>{T.storageLocation}</Button>
        </div>
      </div>

      {error && <div data-my-data-error role="alert" className={`mt-3 rounded-md border px-3 py-2 text-sm ${TONE_CLASS.danger}`}>{error}</div>}
      {notice && <div data-my-data-notice className={`mt-3 rounded-md border px-3 py-2 text-sm ${TONE_CLASS.success}`}>{notice}</div>}

      {filtered ? (
        <div data-my-data-filter className="mt-4 rounded-lg border border-border bg-card p-4 text-sm">
          <div className="font-medium">
            {T.searching}
            {symbolParam ? ` ${symbolParam.toUpperCase()} ` : T.localData}
            {T.missingRecords}
          </div>
          <p className="mt-1 text-muted-foreground">{T.filterLine}</p>
          <div className="mt-3 flex gap-2">
            <Button onClick={() => navigate("/my-data", { replace: true })}>{T.showAll}</Button>
            <Button onClick={() => navigate(symbolParam ? `/data-center?symbol=${encodeURIComponent(symbolParam)}` : "/data-center")}>{T.redownload}</Button>
            <Button onClick={() => navigate("/replay?intent=import-csv")}>{T.reimport}</Button>
          </div>
        </div>
      ) : (
        <>
          <div data-my-data-summary className="mt-4 grid grid-cols-2 gap-3 md:grid-cols-5">
            <SummaryCell label={T.summarySymbols} value={T.pieces(formatCount(summary.symbols))} />
            <SummaryCell label={T.summaryFiles} value={T.copies(formatCount(summary.files))} />
            {summary.free > 0 && <SummaryCell label={T.summaryFree} value={T.copies(formatCount(summary.free))} />}
            <SummaryCell label={T.summarySize} value={formatBytes(summary.bytes)} />
            <SummaryCell
              label={T.summaryState}
              value={summary.toCheck > 0 ? T.toCheck(formatCount(summary.toCheck)) : T.allComplete(formatCount(summary.complete))}
              tone={summary.toCheck > 0 ? "warning" : "success"}
            />
          </div>
          <ImportTaskPanel tasks={recentTasks} error={taskError} busyId={taskBusyId ?? (locked || loading ? "__locked__" : null)} onAction={(t, a) => void taskAction(t, a)} />
        </>
      )}

      <div className="mt-4 flex flex-col gap-3">
        {shown.length === 0 || (initialLoading && !filtered) ? (
          filtered ? (
            <div data-my-data-no-match className="rounded-lg border border-dashed border-border p-6 text-center text-sm">
              <div className="font-medium">{T.noMatchTitle}</div>
              <p className="mt-1 text-muted-foreground">{T.noMatchBody}</p>
            </div>
          ) : (
            <div data-my-data-empty className="rounded-lg border border-dashed border-border p-8 text-center text-sm">
              <div className="text-base font-medium">{T.emptyTitle}</div>
              <p className="mt-1 text-muted-foreground">{T.emptyBody}</p>
              <div className="mt-4 flex justify-center gap-2">
                <Button tone="primary" onClick={() => navigate("/replay")}>{T.tryFree}</Button>
                <Button onClick={() => navigate("/data-center")}>{T.goDownload}</Button>
              </div>
            </div>
          )
        ) : (
          shown.slice(0, rowsShown).map((e) => (
            <AssetRow
              key={e.tickbinPath}
              entry={e}
              source={sources.get(sourceKey(e.tickbinPath)) ?? null}
              note={(e.note ?? "").trim() || notes[noteKey(e)] || ""}
              disabled={disabled}
              deleting={deletingPath === e.tickbinPath}
              onOpen={() => openAsset(e)}
              onDelete={() => removeAsset(e)}
              onNote={() => openNoteEditor(e)}
              onDetails={() => openDetails(e)}
            />
          ))
        )}
        {rowsShown < shown.length && <div className="py-2 text-center text-xs text-muted-foreground">{T.loadMore}</div>}
        {!filtered && (
          <button type="button" className="self-start text-sm text-primary hover:underline" onClick={() => navigate("/data-center")}>
            {T.moreData}
          </button>
        )}
      </div>

      {details && (
        <DetailsDialog
          entry={freshestEntry(details.entry, entries)}
          note={(details.entry.note ?? "").trim() || notes[noteKey(details.entry)] || ""}
          cache={details.cache}
          loadingCache={details.loading}
          checkingPath={checkingPath}
          repairing={repairingPath === details.entry.tickbinPath}
          rebuilding={rebuildingPath === details.entry.tickbinPath}
          disabled={disabled}
          onClose={closeDetails}
          onCheck={() => void deepCheck(details.entry)}
          onRepair={() => void assetMaintenance(details.entry, repairLocalData, setRepairingPath, assetRepairNotice, T.repairFailed(""))}
          onRebuild={() => void assetMaintenance(details.entry, rebuildBarCaches, setRebuildingPath, rebuildNotice, T.rebuildFailedPrefix)}
          onOpen={() => openAsset(details.entry)}
          onNote={() => openNoteEditor(details.entry)}
        />
      )}
      {noteEditor && (
        <Dialog
          name="local-data-note"
          title={T.noteTitle}
          subtitle={T.noteSubtitle}
          closeLabel={T.noteClose}
          onClose={() => setNoteEditor(null)}
          footer={
            <>
              <Button disabled={disabled} onClick={() => setNoteEditor(null)}>{T.cancel}</Button>
              <Button data-note-save tone="primary" disabled={disabled} onClick={saveNote}>
                {actionBusy ? T.saving : noteEditor.text.trim() ? T.saveNote : T.clearNote}
              </Button>
            </>
          }
        >
          <div className="text-xs text-muted-foreground">{`${noteEditor.entry.symbol || T.localData} · ${formatLabel(noteEditor.entry)}`}</div>
          <textarea
            data-note-text
            className="h-24 w-full rounded-md border border-input bg-background p-2 text-sm"
            maxLength={NOTE_MAX}
            disabled={disabled}
            placeholder={T.notePlaceholder}
            value={noteEditor.text}
            onChange={(ev) => setNoteEditor({ ...noteEditor, text: ev.target.value.slice(0, NOTE_MAX) })}
          />
          <div className="text-right text-xs text-muted-foreground">{`${noteEditor.text.trim().length}/${NOTE_MAX}`}</div>
        </Dialog>
      )}
    </div>
  );
}

function SummaryCell({ label, value, tone }: { label: string; value: string; tone?: Tone }) {
  return (
    <div className="rounded-lg border border-border bg-card px-3 py-2">
      <div className="text-xs text-muted-foreground">{label}</div>
      <div data-summary-value={label} className={`mt-1 text-sm font-semibold ${tone === "warning" ? "text-warning" : tone === "success" ? "text-success" : ""}`}>{value}</div>
    </div>
  );
}

function AssetRow(props: {
  entry: LocalDataFile;
  /** The file an import came from, when known. */
  source: string | null;
  note: string;
  disabled: boolean;
  deleting: boolean;
  onOpen: () => void;
  onDelete: () => void;
  onNote: () => void;
  onDetails: () => void;
}) {
  const { entry: e, note, disabled, deleting } = props;
  const state = assetState(e);
  const { label, tone } = stateLabel(state);
  const tinted = state === "missing" || state === "failed";
  const main = e.missingTickbin ? T.download : state === "failed" ? T.repairFirst : T.newReplay;
  return (
    <div
      data-asset-row={e.tickbinPath}
      data-asset-state={state}
      className={`rounded-lg border p-3 ${tinted ? "border-destructive/30 bg-destructive/5" : "border-border bg-card"} ${deleting ? "opacity-50" : ""}`}
    >
      <div className="flex flex-wrap items-center gap-2">
        <span className="font-semibold">{e.symbol || T.unknownSymbol}</span>
        <span className="rounded border border-border px-1.5 text-xs text-muted-foreground">{e.category}</span>
        {isFreePractice(e) && <span className="rounded border border-primary/40 px-1.5 text-xs text-primary">{T.freeBadge}</span>}
        <span data-asset-chip className={`rounded border px-1.5 text-xs ${TONE_CLASS[tone]}`}>{label}</span>
        {e.missingTickbin && <span className={`rounded border px-1.5 text-xs ${TONE_CLASS.danger}`}>{T.missingBadge}</span>}
        {e.displayName && <span className="text-sm text-muted-foreground">{e.displayName}</span>}
        {props.source && (
          <span data-asset-source className="max-w-64 truncate text-xs text-muted-foreground" title={props.source}>
            {tf("myData.importSource", { file: props.source })}
          </span>
        )}
        <span className="ml-auto text-xs text-muted-foreground">{T.importedAt + formatDate(e.updatedAtMs)}</span>
      </div>
      <div className="mt-2 grid grid-cols-2 gap-2 text-xs md:grid-cols-5">
        <Cell label={T.cellRange} value={rangeText(e)} />
        <Cell label={T.cellFormat} value={T.digits(formatLabel(e), e.digits == null ? "-" : String(e.digits))} />
        <Cell label={T.cellRows} value={tickCountText(e)} />
        <Cell label={T.cellSize} value={`${formatBytes(e.tickbinFileSize ?? NaN)} · ${label}`} tone={tone} />
        <button type="button" data-asset-note title={note ? T.editNote : T.addNote} disabled={disabled} className="text-left disabled:opacity-45" onClick={props.onNote}>
          <div className="text-muted-foreground">{T.noteLabel}</div>
          <div className="truncate">{note || T.addNote}</div>
        </button>
      </div>
      <div className="mt-2 flex justify-end gap-2">
        <Button
          data-asset-open
          tone="primary"
          title={state === "failed" ? T.repairFirstTitle : undefined}
          disabled={disabled || deleting || state === "failed"}
          onClick={props.onOpen}
        >
          {main}
        </Button>
        <Button data-asset-details disabled={disabled || deleting} onClick={props.onDetails}>
          {T.details}
        </Button>
        <Button data-asset-delete tone="ghost" title={T.remove} aria-label={T.remove} disabled={disabled || deleting} onClick={props.onDelete}>
          <Trash2 size={14} />
        </Button>
      </div>
    </div>
  );
}
