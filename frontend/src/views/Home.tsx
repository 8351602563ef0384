// The workbench of the home route: continue the latest replay, the recent
// practice records, the ways to start, and a summary of the local records.
import { useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { AlertTriangle, Loader2, PlayCircle, X } from "lucide-react";
import { Button } from "../components/ui/Button";
import { runWhenIdle } from "../app/idle";
import { callCommand } from "../lib/commands";
import { loadProjects, openProjects, projectFiles } from "../lib/localData/cache";
import { messageText } from "../lib/errors";
import { forgivingStore, recordLastOpenTarget } from "./replay/lastTarget";
import type { OpenProject } from "./replay/types";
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
} from "./home/homeRecords";

const storage = forgivingStore(() => globalThis.localStorage);
type Obj = Record<string, unknown>;

export function Home() {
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
      if (r.projectFilePath) project = await callCommand<OpenProject>("jvr_open_project_file", { projectFilePath: r.projectFilePath });
      else if (r.path) project = await callCommand<OpenProject>("jvr_open_tickbin", { path: r.path });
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
            <div className="text-xs text-muted-foreground">继续上次复盘</div>
            <div className="mt-1 flex items-center gap-2">
              <h1 className="text-xl font-semibold">{latest.displayName || latest.symbol}</h1>
              <span className="rounded bg-muted px-1.5 text-xs">{sourceBadge(latest)}</span>
            </div>
            <div className="text-sm text-muted-foreground">{relativeAge(latest.updatedAtMs, now)} · {dataRange(latest)}</div>
            <div className="mt-3 text-xs">训练进度 {progressLabel(latest)}</div>
            <div className="mt-1 h-1.5 w-80 rounded bg-muted">
              <div className="h-1.5 rounded bg-primary" style={{ width: `${progressPercent(latest) > 0 ? Math.max(2, progressPercent(latest)) : 0}%` }} />
            </div>
            <div className="mt-3 flex items-center gap-2">
              <Button tone="primary" data-home-continue disabled={busy} onClick={() => void open(latest)}>继续 {latest.symbol}</Button>
              <Button onClick={() => intent("new")}>选择练习数据</Button>
              {missing.length > 0 && <Button tone="danger" onClick={() => recover()}>{missing.length} 个项目需恢复</Button>}
              {syncing && <span className="flex items-center gap-1 text-xs text-muted-foreground"><Loader2 size={12} className="animate-spin" />正在更新记录</span>}
            </div>
          </>
        ) : recovery ? (
          <>
            <div className="text-xs text-muted-foreground">恢复复盘数据 · {missing.length} 个项目需要处理</div>
            <h1 className="mt-1 text-xl font-semibold">项目记录还在，但行情文件暂时不可用</h1>
            <p className="text-sm text-muted-foreground">可以检查本地仓库、重新下载官方品种，或重新导入原 CSV。处理期间也可以先使用免费 M1 继续练习。</p>
            <div className="mt-3 flex gap-2">
              <Button tone="primary" onClick={() => recover()}>检查本地数据</Button>
              <Button onClick={() => intent("free-m1")}>先用免费 M1</Button>
            </div>
          </>
        ) : (
          <>
            <div className="text-xs text-muted-foreground">开始第一次复盘</div>
            <h1 className="mt-1 text-xl font-semibold">先选一份数据，开始练习</h1>
            <p className="text-sm text-muted-foreground">免费近一年 M1 可以快速体验完整流程；已有网站购买或自己准备的 CSV，也可以直接导入。</p>
            <div className="mt-3 flex gap-2">
              <Button tone="primary" disabled={busy} onClick={() => intent("free-m1")}>选择免费 M1</Button>
              <Button disabled={busy} onClick={() => intent("import-csv")}>导入 CSV</Button>
            </div>
          </>
        )}
      </section>
      {error && (
        <div className="mb-3 flex items-center rounded border border-destructive/40 bg-destructive/10 px-3 py-2 text-sm text-destructive" data-view-error>
          <span className="flex-1">{error}</span>
          <button type="button" aria-label="关闭错误提示" onClick={() => setError(null)}><X size={14} /></button>
        </div>
      )}
      <div className="mb-4 grid grid-cols-2 gap-4">
        <section className="rounded-lg border border-border bg-card p-4" data-home-recent>
          <div className="mb-2 flex items-baseline gap-2">
            <h2 className="font-medium">最近训练</h2>
            <span className="flex-1 text-xs text-muted-foreground">快速继续，完整管理留在“我的复盘”。</span>
            {records.length > 0 && <Button tone="ghost" onClick={() => navigate("/projects")}>查看全部</Button>}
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
                  {(r.tradeCount ?? 0) > 0 && ` · ${r.tradeCount} 笔交易`}
                  {r.missingTickbin && " · 行情文件缺失"}
                </span>
                <span className="text-xs text-primary">{r.missingTickbin ? "处理" : "继续"}</span>
              </button>
            ))
          ) : (
            <div className="text-sm text-muted-foreground">
              <div>还没有训练记录</div>
              <div>从上方选择免费近一年 M1 或导入 CSV 后，第一份复盘记录会出现在这里。</div>
            </div>
          )}
        </section>
        <section className="rounded-lg border border-border bg-card p-4">
          <h2 className="mb-2 font-medium">开始新的训练</h2>
          <div className="mb-2 flex items-center rounded border border-border p-3 text-sm">
            <div className="flex-1">
              <div>导入我已有的 CSV</div>
              <div className="text-xs text-muted-foreground">网站单品数据或自己的 CSV，下载到电脑后直接导入。</div>
            </div>
            {records.length > 0 && <Button onClick={() => intent("import-csv")}>导入 CSV</Button>}
          </div>
          <div className="flex items-center rounded border border-border p-3 text-sm">
            <div className="flex-1">下载官方高精度数据</div>
            <Button onClick={() => navigate(latest ? `/data-center?symbol=${encodeURIComponent(latest.symbol)}` : "/data-center")}>去下载</Button>
          </div>
        </section>
      </div>
      {available.length > 0 && (
        <section className="rounded-lg border border-border bg-card p-4" data-home-summary>
          <div className="mb-2 flex items-baseline gap-2">
            <h2 className="font-medium">训练摘要</h2>
            <span className="flex-1 text-xs text-muted-foreground">来自本机复盘记录，不依赖账号或网络。</span>
            <Button tone="ghost" onClick={() => navigate("/projects")}>查看完整记录</Button>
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
      {syncing && <div className="mt-3 flex items-center gap-1 text-xs text-muted-foreground"><Loader2 size={12} className="animate-spin" />正在同步本地记录</div>}
    </div>
  );
}
