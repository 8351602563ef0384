// My replays: every replay record grouped by how far it got, with summary
// figures; a record is continued on the desk, deleted, or, when its data file
// is gone, sent to the data center.
import { useEffect, useMemo, useRef, useState } from "react";
import { useLocation, useNavigate } from "react-router";
import { openProjects, projectFiles } from "../lib/localData/cache";
import { Button } from "../components/ui/Button";
import { projectsTexts as T } from "../i18n/projects";
import { deleteProjectFile, openProjectFile } from "../desk/appCommands";
import { messageText } from "../lib/errors";
import { forgivingStore, recordLastOpenTarget } from "../desk/lastTarget";
import { ProjectsLoading } from "../desk/projects/loading";
import {
  isOpen,
  localTime,
  money,
  progressText,
  sections,
  signedMoney,
  statusOf,
  summary,
  type ProjectRecord,
} from "../desk/projects/records";

const PAGE = 50;
const STATUS_TEXT = T.status;

export default function Projects() {
  const navigate = useNavigate();
  const onRoute = useLocation().pathname === "/projects";
  const onRouteRef = useRef(onRoute);
  onRouteRef.current = onRoute;
  const [records, setRecords] = useState<ProjectRecord[]>(() => projectFiles.get());
  const [openPaths, setOpenPaths] = useState<string[]>(() => openProjects.get().map((p) => p.path));
  const [mode, setMode] = useState<"list" | "cards">("list");
  const [busy, setBusy] = useState(false);
  const [syncing, setSyncing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const loading = useMemo(
    () =>
      new ProjectsLoading({
        setLists: (lists) => {
          setRecords(lists.projectFiles);
          setOpenPaths(lists.openProjects.map((p) => p.path));
        },
        setError,
        setSyncing,
        setBusy,
      }),
    [],
  );
  const load = (background: boolean) => loading.load(background);

  // The page's shared lists are taken whenever they change and either holds something.
  useEffect(() => {
    const adopt = () => {
      const files = projectFiles.get();
      const open = openProjects.get();
      if (files.length === 0 && open.length === 0) return;
      setRecords(files);
      setOpenPaths(open.map((p) => p.path));
    };
    const stops = [projectFiles.subscribe(adopt), openProjects.subscribe(adopt)];
    return () => stops.forEach((stop) => stop());
  }, []);

  // Nothing shown yet: one background load soon after mount.
  const empty = records.length === 0;
  const emptyRef = useRef(empty);
  emptyRef.current = empty;
  useEffect(() => loading.fillWhenEmpty(() => onRouteRef.current && emptyRef.current), [loading]);

  // Records shown but a minute old or more: refreshed in the background while the view is on screen.
  useEffect(() => loading.refreshWhenStale(onRoute, !empty, () => onRouteRef.current), [loading, onRoute, records, empty]);

  const guarded = async (run: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await run();
    } catch (e) {
      setError(messageText(e));
    } finally {
      setBusy(false);
    }
  };

  const proceed = (r: ProjectRecord) => {
    if (r.missingTickbin) return navigate(`/data-center?symbol=${encodeURIComponent(r.symbol)}`);
    void guarded(async () => {
      const project = await openProjectFile(r.projectFilePath);
      recordLastOpenTarget(forgivingStore(() => globalThis.localStorage), project, Date.now(), r.projectFilePath);
      await load(false);
      navigate(`/replay?projectId=${project.id}`);
    });
  };

  const remove = (r: ProjectRecord) => {
    if (!window.confirm(T.confirmDelete(r.symbol))) return;
    void guarded(async () => {
      await deleteProjectFile(r.projectFilePath);
      await load(false);
    });
  };

  const totals = summary(records);
  return (
    <div data-view="projects" className="h-full overflow-y-auto p-5">
      <header className="mb-4 flex items-start gap-3">
        <div className="flex-1">
          <h1 className="text-lg font-semibold">{T.title}</h1>
          <p className="text-sm text-muted-foreground">{T.intro}</p>
        </div>
        <Button disabled={busy} onClick={() => void load(false)}>{T.refresh}</Button>
        <Button title={T.myDataHint} onClick={() => navigate("/my-data")}>{T.myData}</Button>
      </header>
      {error && <div data-view-error className="mb-3 rounded border border-destructive/40 bg-destructive/10 px-3 py-2 text-sm text-destructive">{error}</div>}
      {!records.length ? (
        <div data-projects-empty className="rounded-lg border border-border bg-card p-8 text-center">
          <div className="font-medium">{T.emptyTitle}</div>
          <p className="mt-1 text-sm text-muted-foreground">
            {syncing ? T.emptySyncing : T.emptyIdle}
          </p>
          <div className="mt-3 flex justify-center gap-2">
            <Button tone="primary" onClick={() => navigate("/replay")}>{T.startReplay}</Button>
            <Button onClick={() => navigate("/my-data")}>{T.myData}</Button>
          </div>
        </div>
      ) : (
        <>
          <div className="mb-4 grid grid-cols-5 gap-3">
            {[
              [T.figureRecords, String(totals.count), ""],
              [T.figureRunning, String(totals.running), "text-primary"],
              [T.figureCompleted, String(totals.completed), "text-emerald-600"],
              [T.figureOrders, String(totals.orders), ""],
              [T.figureNet, signedMoney(totals.netProfit), totals.netProfit >= 0 ? "text-emerald-600" : "text-destructive"],
            ].map(([label, value, tone]) => (
              <div key={label} className="rounded-lg border border-border bg-card p-3">
                <div className="text-xs text-muted-foreground">{label}</div>
                <div className={`text-lg font-semibold ${tone}`}>{value}</div>
              </div>
            ))}
          </div>
          <div className="mb-3 flex items-center gap-2">
            <span className="font-medium">{T.title}</span>
            {totals.missing > 0 && <span className="rounded bg-destructive/10 px-1.5 text-xs text-destructive">{T.missingCount(totals.missing)}</span>}
            <span className="text-xs text-muted-foreground">{T.listNote}</span>
            <span className="flex-1" />
            <Button tone={mode === "list" ? "primary" : "ghost"} onClick={() => setMode("list")}>{T.list}</Button>
            <Button tone={mode === "cards" ? "primary" : "ghost"} onClick={() => setMode("cards")}>{T.cards}</Button>
          </div>
          {sections(records, openPaths).map((s) => (
            <RecordSection key={s.key} section={s} allRecords={records} mode={mode} openPaths={openPaths} busy={busy} onProceed={proceed} onDelete={remove} />
          ))}
        </>
      )}
    </div>
  );
}

function RecordSection({
  section,
  allRecords,
  mode,
  openPaths,
  busy,
  onProceed,
  onDelete,
}: {
  section: ReturnType<typeof sections>[number];
  allRecords: readonly ProjectRecord[];
  mode: "list" | "cards";
  openPaths: string[];
  busy: boolean;
  onProceed: (r: ProjectRecord) => void;
  onDelete: (r: ProjectRecord) => void;
}) {
  const [shown, setShown] = useState(PAGE);
  const count = section.records.length;
  useEffect(() => setShown(PAGE), [count, mode]);
  return (
    <section data-section={section.key} className="mb-5">
      <div className="mb-2 flex items-baseline gap-2">
        <h2 className="font-medium">{section.title}</h2>
        <span className="text-xs text-muted-foreground">{count}</span>
        <span className="text-xs text-muted-foreground">{section.description}</span>
      </div>
      <div className={mode === "cards" ? "grid grid-cols-2 gap-3" : "space-y-2"}>
        {section.records.slice(0, shown).map((r) => (
          <RecordItem key={`${section.key}-${r.projectFilePath}`} record={r} open={isOpen(r, openPaths, allRecords)} busy={busy} onProceed={onProceed} onDelete={onDelete} />
        ))}
      </div>
      {shown < count && (
        <Button tone="ghost" className="mt-2" onClick={() => setShown((s) => s + PAGE)}>{T.showMore(section.title)}</Button>
      )}
    </section>
  );
}

function RecordItem({
  record: r,
  open,
  busy,
  onProceed,
  onDelete,
}: {
  record: ProjectRecord;
  open: boolean;
  busy: boolean;
  onProceed: (r: ProjectRecord) => void;
  onDelete: (r: ProjectRecord) => void;
}) {
  const status = statusOf(r);
  const played = (r.equityPointCount ?? 0) > 0;
  const net = r.netProfit ?? 0;
  const [menu, setMenu] = useState(false);
  return (
    <div
      data-record={r.projectFilePath}
      className={`flex flex-wrap items-center gap-3 rounded-lg border border-border p-3 text-sm ${r.missingTickbin ? "bg-destructive/5" : "bg-card"}`}
    >
      <div className="min-w-40">
        <div className="flex items-center gap-2">
          <span className="font-medium">{r.symbol || T.unknownSymbol}</span>
          <span className="rounded bg-muted px-1.5 text-xs" data-record-status>{open ? T.openNow : STATUS_TEXT[status]}</span>
          {r.missingTickbin && <span className="rounded bg-destructive/10 px-1.5 text-xs text-destructive">{T.dataMissing}</span>}
        </div>
        <div className="text-xs text-muted-foreground">
          {T.tickLine(r.tickCount.toLocaleString(), r.digits ?? "-")}{" "}
          <span title={T.rangeHint}>{localTime(r.firstMs)} → {localTime(r.lastMs)}</span>
          {r.updatedAtMs !== 0 && <span title={T.updatedHint}>{T.updatedAt(localTime(r.updatedAtMs))}</span>}
        </div>
        <details className="text-xs text-muted-foreground">
          <summary>{T.fileInfo}</summary>
          <div title={r.tickbinPath} className="truncate">{T.tickFile(r.tickbinPath)}</div>
          <div title={r.projectFilePath} className="truncate">{T.recordFile(r.projectFilePath)}</div>
        </details>
      </div>
      <div className="flex flex-1 gap-4 text-xs">
        <div><div className="text-muted-foreground">{T.progress}</div>{progressText(r)}</div>
        <div><div className="text-muted-foreground">{T.net}</div><span className={played ? (net >= 0 ? "text-emerald-600" : "text-destructive") : ""}>{played ? signedMoney(net) : T.pending}</span></div>
        <div><div className="text-muted-foreground">{T.equity}</div>{played ? money(r.lastEquity ?? 0) : T.notPlayed}</div>
        <div><div className="text-muted-foreground">{T.actions}</div>{T.actionCounts(r.orderActionCount ?? 0, r.closeActionCount ?? 0)}</div>
      </div>
      <Button tone="primary" data-record-main disabled={busy} onClick={() => onProceed(r)}>
        {r.missingTickbin ? T.download : status === "notStarted" ? T.startReplay : T.continue}
      </Button>
      <div className="relative">
        <Button tone="ghost" aria-label={T.moreActions} onClick={() => setMenu((m) => !m)}>…</Button>
        {menu && (
          <div className="absolute right-0 z-10 mt-1 rounded border border-border bg-card shadow">
            <Button tone="danger" onClick={() => { setMenu(false); onDelete(r); }}>{T.deleteRecord}</Button>
          </div>
        )}
      </div>
    </div>
  );
}
