// The workbench of the home route: continue the latest replay, the recent
// practice records, the ways to start, and a summary of the local records.
import { useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { AlertTriangle, Loader2, PlayCircle, X } from "lucide-react";
import { Button } from "../components/ui/Button";
import { useLang } from "../i18n";
import { homeTexts as T } from "../i18n/home";
import { runWhenIdle } from "../lib/idle";
import { openProjectFile, openTickbin } from "../desk/appCommands";
import { loadProjects, openProjects, projectFiles } from "../lib/localData/cache";
import { messageText } from "../lib/errors";
import { forgivingStore, recordLastOpenTarget } from "../desk/lastTarget";
import type { OpenProject } from "../desk/types";
import {
  dataRange,
  homeRecords,
  metrics,
  progressLabel,
  progressPercent,
  readRecent,
  recentText,
  RECENT_KEY,
  RECENT_LIMIT,
  relativeAge,
  sourceBadge,
  type HomeRecord,
} from "../desk/home/homeRecords";

const storage = forgivingStore(() => globalThis.localStorage);
type Obj = Record<string, unknown>;

export function Home() {
  useLang();
  const navigate = useNavigate();
  const [openList, setOpenList] = useState<Obj[]>(() => openProjects.get() as unknown as Obj[]);
  const [fileList, setFileList] = useState<Obj[]>(() => {
    const shared = projectFiles.get().slice(0, RECENT_LIMIT) as unknown as Obj[];
    return shared.length ? shared : readRecent(storage.getItem(RECENT_KEY));
  });
  const [busy, setBusy] = useState(false);
  const [syncing, setSyncing] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // A non-empty list replaces what is shown; the project files are also kept as the recent list.
  const take = useRef({
    open: (open: readonly unknown[]) => {
      if (open.length) setOpenList(open as Obj[]);
    },
    files: (files: readonly unknown[]) => {
      if (!files.length) return;
      setFileList(files as Obj[]);
      storage.setItem(RECENT_KEY, recentText(files as Obj[]));
    },
  }).current;

  // Keeps up with the page's shared lists.
  useEffect(() => {
    const stops = [openProjects.subscribe(take.open), projectFiles.subscribe(take.files)];
    return () => stops.forEach((stop) => stop());
  }, [take]);

  // One background refresh through the startup index after the page has settled; a failure is not shown.
  useEffect(() => {
    let gone = false;
    const cancel = runWhenIdle(1200, () => {
      setSyncing(true);
      loadProjects()
        .then((lists) => {
          if (gone) return;
          take.open(lists.openProjects);
          take.files(lists.projectFiles);
        })
        .catch(() => {
          // the lists shown stay
        })
        .finally(() => {
          if (!gone) setSyncing(false);
        });
    });
    return () => {
      gone = true;
      cancel();
    };
  }, [take]);

  const records = homeRecords(fileList, openList);
  const available = records.filter((r) => !r.missingTickbin);
  const missing = records.filter((r) => r.missingTickbin);
  const latest = available[0] ?? null;
  const recovery = records.length > 0 && !latest;
  const now = Date.now();

  const recover = (r?: HomeRecord) => {
    const symbol = r?.symbol || missing[0]?.symbol;
    navigate(`/my-data?filter=missing${symbol ? `&symbol=${encodeURIComponent(symbol)}` : ""}`);
  };

  // Opens a record with its stored project state.
  const open = async (r: HomeRecord) => {
    if (r.missingTickbin) return recover(r);
    setBusy(true);
    setError(null);
    try {
      let project: OpenProject | null = null;
      if (r.id !== undefined) {
        navigate(`/replay?projectId=${r.id}`);
        return;
      }
      // A failed record open is shown, never replaced by a fresh start that would set the stored work aside.
      if (r.projectFilePath) project = await openProjectFile(r.projectFilePath);
      else if (r.path) project = await openTickbin(r.path);
      if (project) {
        recordLastOpenTarget(storage, project, Date.now(), r.projectFilePath);
        navigate(`/replay?projectId=${project.id}`);
      }
    } catch (e) {
      setError(messageText(e));
    } finally {
      setBusy(false);
    }
  };

  const intent = (name: string) => navigate(`/replay?intent=${name}`);

  return (
    <div data-view="home" className="h-full overflow-y-auto p-5">
      <section className="mb-4 rounded-lg border border-border bg-card p-5" data-home-hero>
        {latest ? (
          <>
            <div className="text-xs text-muted-foreground">{T.continueTitle}</div>
            <div className="mt-1 flex items-center gap-2">
              <h1 className="text-xl font-semibold">{latest.displayName || latest.symbol}</h1>
              <span className="rounded bg-muted px-1.5 text-xs">{sourceBadge(latest)}</span>
            </div>
            <div className="text-sm text-muted-foreground">{relativeAge(latest.updatedAtMs, now)} · {dataRange(latest)}</div>
            <div className="mt-3 text-xs">{T.progress(progressLabel(latest))}</div>
            <div className="mt-1 h-1.5 w-80 rounded bg-muted">
              <div className="h-1.5 rounded bg-primary" style={{ width: `${progressPercent(latest) > 0 ? Math.max(2, progressPercent(latest)) : 0}%` }} />
            </div>
            <div className="mt-3 flex items-center gap-2">
              <Button tone="primary" data-home-continue disabled={busy} onClick={() => void open(latest)}>{T.continueButton(latest.symbol)}</Button>
              <Button onClick={() => intent("new")}>{T.chooseData}</Button>
              {missing.length > 0 && <Button tone="danger" onClick={() => recover()}>{T.needRecovery(missing.length)}</Button>}
              {syncing && <span className="flex items-center gap-1 text-xs text-muted-foreground"><Loader2 size={12} className="animate-spin" />{T.updating}</span>}
            </div>
          </>
        ) : recovery ? (
          <>
            <div className="text-xs text-muted-foreground">{T.recoveryKicker(missing.length)}</div>
            <h1 className="mt-1 text-xl font-semibold">{T.recoveryTitle}</h1>
            <p className="text-sm text-muted-foreground">{T.recoveryBody}</p>
            <div className="mt-3 flex gap-2">
              <Button tone="primary" onClick={() => recover()}>{T.checkLocal}</Button>
              <Button onClick={() => intent("free-m1")}>{T.freeFirst}</Button>
            </div>
          </>
        ) : (
          <>
            <div className="text-xs text-muted-foreground">{T.firstKicker}</div>
            <h1 className="mt-1 text-xl font-semibold">{T.firstTitle}</h1>
            <p className="text-sm text-muted-foreground">{T.firstBody}</p>
            <div className="mt-3 flex gap-2">
              <Button tone="primary" disabled={busy} onClick={() => intent("free-m1")}>{T.chooseFree}</Button>
              <Button disabled={busy} onClick={() => intent("import-csv")}>{T.importCsv}</Button>
            </div>
          </>
        )}
      </section>
      {error && (
        <div className="mb-3 flex items-center rounded border border-destructive/40 bg-destructive/10 px-3 py-2 text-sm text-destructive" data-view-error>
          <span className="flex-1">{error}</span>
          <button type="button" aria-label={T.closeError} onClick={() => setError(null)}><X size={14} /></button>
        </div>
      )}
      <div className="mb-4 grid grid-cols-2 gap-4">
        <section className="rounded-lg border border-border bg-card p-4" data-home-recent>
          <div className="mb-2 flex items-baseline gap-2">
            <h2 className="font-medium">{T.recentTitle}</h2>
            <span className="flex-1 text-xs text-muted-foreground">{T.recentNote}</span>
            {records.length > 0 && <Button tone="ghost" onClick={() => navigate("/projects")}>{T.viewAll}</Button>}
          </div>
          {records.length ? (
            records.slice(0, 4).map((r) => (
              <button
                key={r.projectFilePath ?? r.path}
                type="button"
                data-home-record={r.symbol}
                disabled={busy}
                onClick={() => void open(r)}
                className="flex w-full items-center gap-2 rounded px-2 py-1.5 text-left text-sm hover:bg-accent disabled:opacity-50"
              >
                {r.missingTickbin ? <AlertTriangle size={14} className="text-destructive" /> : <PlayCircle size={14} />}
                <span className="font-medium">{r.displayName || r.symbol}</span>
                <span className="rounded bg-muted px-1 text-[10px]">{sourceBadge(r)}</span>
                <span className="flex-1 text-xs text-muted-foreground">
                  {relativeAge(r.updatedAtMs, now)} · {progressLabel(r)}
                  {(r.tradeCount ?? 0) > 0 && T.trades(r.tradeCount ?? 0)}
                  {r.missingTickbin && T.fileMissing}
                </span>
                <span className="text-xs text-primary">{r.missingTickbin ? T.handle : T.continueShort}</span>
              </button>
            ))
          ) : (
            <div className="text-sm text-muted-foreground">
              <div>{T.emptyTitle}</div>
              <div>{T.emptyBody}</div>
            </div>
          )}
        </section>
        <section className="rounded-lg border border-border bg-card p-4">
          <h2 className="mb-2 font-medium">{T.startTitle}</h2>
          <div className="mb-2 flex items-center rounded border border-border p-3 text-sm">
            <div className="flex-1">
              <div>{T.importOwnTitle}</div>
              <div className="text-xs text-muted-foreground">{T.importOwnBody}</div>
            </div>
            {records.length > 0 && <Button onClick={() => intent("import-csv")}>{T.importCsv}</Button>}
          </div>
          <div className="flex items-center rounded border border-border p-3 text-sm">
            <div className="flex-1">{T.downloadTitle}</div>
            <Button onClick={() => navigate(latest ? `/data-center?symbol=${encodeURIComponent(latest.symbol)}` : "/data-center")}>{T.downloadButton}</Button>
          </div>
        </section>
      </div>
      {available.length > 0 && (
        <section className="rounded-lg border border-border bg-card p-4" data-home-summary>
          <div className="mb-2 flex items-baseline gap-2">
            <h2 className="font-medium">{T.summaryTitle}</h2>
            <span className="flex-1 text-xs text-muted-foreground">{T.summaryNote}</span>
            <Button tone="ghost" onClick={() => navigate("/projects")}>{T.viewRecords}</Button>
          </div>
          <div className="grid grid-cols-4 gap-3">
            {metrics(available, latest).map(([label, value, tone]) => (
              <div key={label} className="rounded border border-border p-3" title={value}>
                <div className="text-xs text-muted-foreground">{label}</div>
                <div className={`text-lg font-semibold ${tone === "positive" ? "text-emerald-600" : tone === "negative" ? "text-destructive" : ""}`}>{value}</div>
              </div>
            ))}
          </div>
        </section>
      )}
      {syncing && <div className="mt-3 flex items-center gap-1 text-xs text-muted-foreground"><Loader2 size={12} className="animate-spin" />{T.syncing}</div>}
    </div>
  );
}
