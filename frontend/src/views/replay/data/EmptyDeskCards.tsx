// The cards of the empty desk: the free-practice card (download a year of M1
// data, or open the built-in sample or a local file) and the startup snapshot
// card (the last picture of the desk while the real data opens).
import { useNavigate } from "react-router";
import { Download, FolderOpen, Loader2 } from "lucide-react";
import { Button } from "../../../components/ui/Button";
import { dataMenuTexts as T } from "../../../i18n/dataMenu";
import { deskTexts } from "../../../i18n/replay";
import { t, useLang } from "../../../i18n";
import { replayDesk } from "../../../desk/deskInstance";
import type { DeskState } from "../../../desk/deskStore";
import { formatDeskTime } from "../../../desk/time";
import { cardSummary, mainButtonText, progressBarWidth, progressText } from "../../../desk/data/catalogue";
import { displayNameOf } from "../../../desk/data/choices";
import { dataSelection, useDataSelection } from "../../../desk/data/dataInstance";
import { ageText, miniCandles, type StartupSnapshot } from "../../../desk/data/snapshot";

const dataCenterUrl = (symbol: string) => `/data-center?symbol=${encodeURIComponent(symbol)}`;

/** The main free-practice button: downloads the selected product, or reloads the catalogue. */
function FreeButton({ busy }: { busy: boolean }) {
  const data = useDataSelection();
  const selection = dataSelection();
  const product = selection.selected();
  const progress = product ? (data.downloads[product.symbol] ?? null) : null;
  return (
    <Button
      tone={product ? "primary" : "default"}
      data-free-download
      disabled={busy || !!progress || (!product && data.catalogueLoading)}
      onClick={() => void selection.download(product)}
    >
      {progress || data.catalogueLoading ? <Loader2 size={14} className="animate-spin" /> : <Download size={14} />}
      {mainButtonText({ progress, product, loading: data.catalogueLoading })}
    </Button>
  );
}

export function FreePracticeCard({ state }: { state: DeskState }) {
  useLang();
  const data = useDataSelection();
  const selection = dataSelection();
  const desk = replayDesk();
  const navigate = useNavigate();
  const offered = selection.offered();
  const product = selection.selected();
  const progress = product ? (data.downloads[product.symbol] ?? null) : null;
  const summary = product ? cardSummary(product) : null;
  return (
    <div data-empty-desk data-free-card className="m-auto w-[min(560px,92%)] rounded-lg border border-border bg-card p-6">
      <div className="flex items-center gap-2">
        <div className="text-lg font-semibold">{T.freeTitle}</div>
        <span className="rounded bg-primary/12 px-1.5 text-xs text-primary">{T.freeBadge}</span>
      </div>
      <p className="mt-1 text-sm text-muted-foreground">{T.freeBody}</p>
      {summary && (
        <div data-free-product className="mt-3 flex items-center gap-2 rounded-md bg-muted/50 px-3 py-2 text-sm">
          <span className="min-w-0 flex-1 truncate">{summary.line}</span>
          {summary.size && <span className="text-xs text-muted-foreground">{summary.size}</span>}
        </div>
      )}
      {!product && !data.catalogueLoading && data.catalogueUnreachable && (
        <p data-free-unreachable role="status" className="mt-3 rounded-md border border-warning/40 bg-warning/10 px-3 py-2 text-xs text-warning">
          {t("data.serviceUnreachable")}
        </p>
      )}
      {progress && (
        <div data-free-progress className="mt-3">
          <div className="text-xs text-muted-foreground">
            {T.firstLoad} · {progressText(progress)}
          </div>
          <div className="mt-1 h-1.5 overflow-hidden rounded bg-muted">
            <div className="h-full bg-primary transition-[width]" style={{ width: `${progressBarWidth(progress)}%` }} />
          </div>
        </div>
      )}
      {data.productListOpen && offered.length > 1 && (
        <div data-free-symbols className="mt-3 flex flex-wrap gap-1">
          {offered.map((p) => (
            <button
              key={p.symbol}
              type="button"
              data-free-symbol={p.symbol}
              onClick={() => selection.selectSymbol(p.symbol)}
              className={`rounded border px-2 py-0.5 text-xs ${p.symbol === product?.symbol ? "border-primary text-primary" : "border-border hover:bg-accent"}`}
            >
              {displayNameOf(p.symbol, p.displayName)}
            </button>
          ))}
        </div>
      )}
      <div className="mt-4 flex flex-wrap gap-2">
        <FreeButton busy={state.busy} />
        {offered.length > 1 && (
          <Button data-free-choose onClick={() => selection.toggleProductList()}>
            {data.productListOpen ? T.hideSymbols : T.chooseSymbol(offered.length)}
          </Button>
        )}
        <Button tone={product ? "default" : "primary"} data-open-sample disabled={state.busy} onClick={() => void desk.openSample()}>
          {deskTexts.openSample}
        </Button>
        <Button disabled={state.busy} onClick={() => void desk.openFileDialog()}>
          <FolderOpen size={14} />
          {T.openLocalFile}
        </Button>
        {product && (
          <Button tone="ghost" data-free-full onClick={() => navigate(dataCenterUrl(product.symbol))}>
            {T.fullData}
          </Button>
        )}
      </div>
      <p className="mt-2 text-xs text-muted-foreground">{deskTexts.sampleHint}</p>
    </div>
  );
}

function MiniChart({ snapshot }: { snapshot: StartupSnapshot }) {
  const [w, h] = [360, 120];
  const candles = miniCandles(snapshot.bars, w, h);
  return (
    <svg data-snapshot-chart viewBox={`0 0 ${w} ${h}`} className="mt-3 h-32 w-full rounded bg-muted/40" preserveAspectRatio="none">
      {candles.map((c, i) => (
        <g key={i} className={c.up ? "text-bull" : "text-bear"} stroke="currentColor" fill="currentColor">
          <line x1={c.x} x2={c.x} y1={c.wickTop} y2={c.wickBottom} strokeWidth={1} vectorEffect="non-scaling-stroke" />
          <rect x={c.x - c.bodyWidth / 2} y={c.bodyTop} width={c.bodyWidth} height={c.bodyHeight} stroke="none" />
        </g>
      ))}
    </svg>
  );
}

const money = (v: number | null) => (v === null ? "—" : v.toFixed(2));

export function SnapshotCard({ state, snapshot }: { state: DeskState; snapshot: StartupSnapshot }) {
  const desk = replayDesk();
  const navigate = useNavigate();
  return (
    <div data-empty-desk data-snapshot-card className="m-auto w-[min(560px,92%)] rounded-lg border border-border bg-card p-6">
      <div className="text-lg font-semibold">{T.snapshotTitle}</div>
      <p className="mt-1 text-sm text-muted-foreground">{T.snapshotBody}</p>
      <MiniChart snapshot={snapshot} />
      <div className="mt-3 grid grid-cols-2 gap-x-4 gap-y-1 text-xs">
        <span>
          <span className="font-semibold">{snapshot.symbol}</span> · {snapshot.granularity.toUpperCase()}
        </span>
        <span className="text-right text-muted-foreground" data-snapshot-age>
          {ageText(snapshot.updatedAtMs, Date.now())}
        </span>
        <span className="text-muted-foreground">{T.cursorTime}</span>
        <span className="text-right font-mono">{formatDeskTime(snapshot.cursorTimeMs)}</span>
        <span className="text-muted-foreground">{T.balance}</span>
        <span className="text-right font-mono">{money(snapshot.balance)}</span>
        <span className="text-muted-foreground">{T.equity}</span>
        <span className="text-right font-mono">{money(snapshot.equity)}</span>
        <span className="text-muted-foreground">{T.digits}</span>
        <span className="text-right font-mono">{snapshot.digits}</span>
      </div>
      <div className="mt-4 flex flex-wrap gap-2">
        <Button disabled={state.busy} onClick={() => void desk.openFileDialog()}>
          {T.chooseOther}
        </Button>
        <FreeButton busy={state.busy} />
        <Button data-open-sample disabled={state.busy} onClick={() => void desk.openSample()}>
          {deskTexts.openSample}
        </Button>
        <Button tone="ghost" onClick={() => navigate(dataCenterUrl(snapshot.symbol))}>
          {T.viewFullPackage}
        </Button>
      </div>
    </div>
  );
}
