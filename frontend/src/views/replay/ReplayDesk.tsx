// The replay desk: header, notice line, chart slot, order panel column and the
// training terminal.
import { lazy, Suspense, useCallback, useEffect, useMemo } from "react";
import { useLocation, useNavigate } from "react-router";
import { Loader2 } from "lucide-react";
import { Button } from "../../components/ui/Button";
import { subscribeCurrentRoute } from "../../app/routes";
import { deskTexts } from "../../i18n/replay";
import { DeskHeader } from "./DeskHeader";
import { replayDesk, setDeskRouteReplacer, useDeskState } from "./deskInstance";
import { deskReadiness, deskStatus, type DeskState } from "./deskStore";
import { formatDeskTime } from "./time";
import { TrainingPanel } from "./TrainingPanel";
import { ChartArea } from "./chart/ChartArea";
import type { Bar } from "./chart/bars";
import type { ChartAccount } from "./chart/accountMarks";
import { dataSelection, useDataSelection } from "./data/dataInstance";
import { FreePracticeCard, SnapshotCard } from "./data/EmptyDeskCards";
import { FullerBanner } from "./data/FullerBanner";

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

/** Cursor time and the live quote, shown at the end of the chart header. */
function CursorReadout({ state }: { state: DeskState }) {
  const p = state.project!;
  const live = state.liveTick;
  return (
    <div className="flex items-center gap-3 font-mono text-xs">
      <span data-cursor-time>{formatDeskTime(live?.timeMs ?? state.cursorTimeMs)}</span>
      {live && (
        <span data-live-quote>
          <span className="text-bear">{live.bid.toFixed(p.digits)}</span> / <span className="text-bull">{live.ask.toFixed(p.digits)}</span>
        </span>
      )}
    </div>
  );
}

function DeskChart({ state }: { state: DeskState }) {
  const desk = replayDesk();
  const p = state.project!;
  const timeframe = state.viewTimeframe === "tick" ? state.baseTimeframe : state.viewTimeframe;
  const quote = useMemo(() => {
    const bid = state.liveTick?.bid ?? state.account?.lastBid;
    const ask = state.liveTick?.ask ?? state.account?.lastAsk;
    return typeof bid === "number" && typeof ask === "number" ? { bid, ask } : null;
  }, [state.liveTick, state.account]);
  const projectId = p.id;
  const onBars = useCallback((bars: readonly Bar[]) => dataSelection().noteBars(projectId, bars), [projectId]);
  return (
    <ChartArea
      project={p}
      cursor={state.playState?.cursor ?? 0}
      playing={!!state.playState?.playing}
      timeframe={timeframe}
      onTimeframeChange={(tf) => desk.chooseTimeframe(tf)}
      session={state.session}
      reloadKey={state.historyReload}
      advanceMode={state.advanceMode}
      account={state.account as ChartAccount | null}
      quote={quote}
      busy={state.busy}
      onNotice={(text) => desk.setNotice(text)}
      onJumpToTime={(ms) => void desk.jumpToTime(ms)}
      onBars={onBars}
      headerEnd={<CursorReadout state={state} />}
    />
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
  const { snapshot } = useDataSelection();
  if (state.restoring) {
    return (
      <div data-restoring className="m-auto max-w-md rounded-lg border border-border bg-card p-6 text-center">
        <Loader2 className="mx-auto mb-2 animate-spin text-primary" />
        <div className="font-semibold">{deskTexts.restoringTitle}</div>
        <p className="mt-1 text-sm text-muted-foreground">{deskTexts.restoringBody}</p>
      </div>
    );
  }
  return snapshot ? <SnapshotCard state={state} snapshot={snapshot} /> : <FreePracticeCard state={state} />;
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
  useEffect(() => dataSelection().attach(), []);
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
      <FullerBanner state={state} />
      {state.project ? (
        <div className="flex min-h-0 flex-1 flex-col">
          <div className="flex min-h-0 flex-1">
            <div className="min-w-0 flex-1">
              <DeskChart state={state} />
            </div>
            <OrderColumn state={state} />
          </div>
          <div className="h-[238px] shrink-0 border-t border-border bg-muted/40">
            <TrainingPanel state={state} />
          </div>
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
