// The replay desk: header, notice line, chart slot, order panel column and the
// training terminal. The chart pane plugs into <ChartSlot>.
import { lazy, Suspense, useEffect } from "react";
import { useLocation, useNavigate } from "react-router";
import { Loader2 } from "lucide-react";
import { Button } from "../../components/ui/Button";
import { subscribeCurrentRoute } from "../../app/routes";
import { deskTexts } from "../../i18n/replay";
import { DeskHeader } from "./DeskHeader";
import { replayDesk, setDeskRouteReplacer, useDeskState } from "./deskInstance";
import { deskReadiness, deskStatus, type DeskState } from "./deskStore";
import { formatDeskTime } from "./time";
import { TerminalDock } from "./terminal/TerminalDock";

const JumpTimeDialog = lazy(() => import("./JumpTimeDialog"));
const ReplaySessionDialog = lazy(() => import("./ReplaySessionDialog"));

function NoticeLine({ state }: { state: DeskState }) {
  const navigate = useNavigate();
  if (!state.notice && !state.busy) return null;
  return (
    <div className="flex min-h-8 items-center gap-2 border-b border-border px-3 text-sm">
      {state.notice && (
        <span data-notice className={state.notice.error ? "text-destructive" : "text-foreground"}>
          {state.notice.text}
        </span>
      )}
      {state.notice?.action === "viewImports" && (
        <Button tone="ghost" onClick={() => navigate("/my-data")}>
          {deskTexts.viewImports}
        </Button>
      )}
      {state.busy && (
        <span data-busy className="ml-auto flex items-center gap-1 text-xs text-muted-foreground">
          <Loader2 size={13} className="animate-spin" />
          {deskTexts.busy}
        </span>
      )}
    </div>
  );
}

/** Where the candle chart goes; until then it shows what the desk holds. */
function ChartSlot({ state }: { state: DeskState }) {
  const p = state.project!;
  const live = state.liveTick;
  return (
    <div data-chart-slot data-history-reload={state.historyReload} className="flex h-full flex-col items-center justify-center gap-2 bg-background text-muted-foreground">
      <div className="text-xs tracking-wide uppercase">{deskTexts.chartPending}</div>
      <div className="text-2xl font-semibold text-foreground">
        {p.symbol} · {state.viewTimeframe.toUpperCase()}
      </div>
      <div data-cursor-time className="font-mono text-sm">
        {formatDeskTime(live?.timeMs ?? state.cursorTimeMs)}
      </div>
      {live && (
        <div data-live-quote className="font-mono text-sm">
          <span className="text-bear">{live.bid.toFixed(p.digits)}</span> / <span className="text-bull">{live.ask.toFixed(p.digits)}</span>
        </div>
      )}
    </div>
  );
}

function OrderColumn({ state }: { state: DeskState }) {
  const r = deskReadiness(state);
  const status = deskStatus(state);
  const [title, body] =
    status === "error"
      ? [deskTexts.orderError, state.notice?.text ?? deskTexts.orderErrorBody]
      : status === "preparing" || !r.ticksReady
        ? [deskTexts.orderPreparing, deskTexts.orderPreparingBody]
        : r.quoteReady
          ? [deskTexts.orderReady, deskTexts.orderReadyBody]
          : [deskTexts.orderWaiting, deskTexts.orderWaitingBody];
  return (
    <aside className="w-80 shrink-0 border-l border-border bg-card p-3">
      <div data-order-readiness className="text-sm font-semibold">
        {title}
      </div>
      <p className="mt-1 text-xs text-muted-foreground">{body}</p>
    </aside>
  );
}

function EmptyDesk({ state }: { state: DeskState }) {
  const desk = replayDesk();
  if (state.restoring) {
    return (
      <div data-restoring className="m-auto max-w-md rounded-lg border border-border bg-card p-6 text-center">
        <Loader2 className="mx-auto mb-2 animate-spin text-primary" />
        <div className="font-semibold">{deskTexts.restoringTitle}</div>
        <p className="mt-1 text-sm text-muted-foreground">{deskTexts.restoringBody}</p>
      </div>
    );
  }
  return (
    <div data-empty-desk className="m-auto w-[min(520px,92%)] rounded-lg border border-border bg-card p-6">
      <div className="flex items-center gap-2">
        <div className="text-lg font-semibold">{deskTexts.freeTitle}</div>
        <span className="rounded bg-primary/12 px-1.5 text-xs text-primary">{deskTexts.freeBadge}</span>
      </div>
      <p className="mt-1 text-sm text-muted-foreground">{deskTexts.freeBody}</p>
      <div className="mt-4 flex flex-wrap gap-2">
        <Button tone="primary" data-open-sample disabled={state.busy} onClick={() => void desk.openSample()}>
          {deskTexts.openSample}
        </Button>
        <Button disabled={state.busy} onClick={() => void desk.openFileDialog()}>
          {deskTexts.openFile}
        </Button>
      </div>
      <p className="mt-2 text-xs text-muted-foreground">{deskTexts.sampleHint}</p>
    </div>
  );
}

export function ReplayDesk() {
  const state = useDeskState();
  const desk = replayDesk();
  const navigate = useNavigate();
  const { pathname, search } = useLocation();

  useEffect(() => {
    setDeskRouteReplacer((url) => navigate(url, { replace: true }));
  }, [navigate]);
  useEffect(() => desk.attach(), [desk]);
  useEffect(() => {
    if (pathname === "/replay") desk.routeChanged(search);
  }, [desk, pathname, search]);
  useEffect(
    () =>
      subscribeCurrentRoute((route) => {
        if (route !== "/replay") void desk.leaveRoute();
      }),
    [desk],
  );

  return (
    <div data-view="Replay" data-desk-status={deskStatus(state)} className="flex h-full min-h-0 w-full flex-col bg-background">
      <DeskHeader state={state} />
      <NoticeLine state={state} />
      {state.project ? (
        <div className="flex min-h-0 flex-1 flex-col">
          <div className="flex min-h-0 flex-1">
            <div className="min-w-0 flex-1">
              <ChartSlot state={state} />
            </div>
            <OrderColumn state={state} />
          </div>
          <TerminalDock
            state={state}
            account={desk.account}
            // The trading operations and the chart's locate are wired in once those parts land.
            trading={null}
            locate={() => {}}
            onTab={(tab) => desk.setTerminalTab(tab)}
            onToggle={() => desk.toggleTerminal()}
          />
        </div>
      ) : (
        <div className="flex min-h-0 flex-1">
          <EmptyDesk state={state} />
        </div>
      )}
      <Suspense fallback={null}>
        {state.jumpDialogOpen && <JumpTimeDialog state={state} />}
        {state.sessionDialogOpen && <ReplaySessionDialog state={state} />}
      </Suspense>
    </div>
  );
}
