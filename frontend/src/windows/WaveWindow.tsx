// The detached wave window: it shows the replay desk's wave state from the
// snapshots the desk publishes and sends back what the user does, as strict
// control messages. It keeps no analysis of its own.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { hasWindowHost, hideWindow } from "../lib/shell";
import { waveTexts as T } from "../i18n/wave";
import { browserWindowTransport, shellWindowTransport } from "../desk/detached/transport";
import { WaveAnalyzerPanel, statusText, type CandidateActions, type TeachingActions, type TeachingView } from "../views/replay/wave/WaveAnalyzerPanel";
import { mergeStoredBounds } from "../desk/wave/panelPrefs";
import { readCheckpoints } from "../desk/wave/waveRecords";
import { ASK_AGAIN_MS, WAVE_WINDOW_SPEC, controlMessage, receiveSnapshot, type WaveWindowControl, type WaveWindowSnapshot } from "../desk/wave/waveWindow";
import type { WaveDisplayState, WaveHistory } from "../desk/wave/waveDisplay";
import type { ProjectionLayers } from "../views/replay/wave/WavePanelSections";

const BOUNDS_DELAY_MS = 350;
const hhmmss = (ms: number) => new Date(ms).toLocaleTimeString("zh-CN", { hour12: false });

export function WaveWindow() {
  const transport = useMemo(() => (hasWindowHost() ? shellWindowTransport(WAVE_WINDOW_SPEC) : browserWindowTransport(WAVE_WINDOW_SPEC)), []);
  const [snapshot, setSnapshot] = useState<WaveWindowSnapshot | null>(null);
  const [syncedAt, setSyncedAt] = useState<number | null>(null);
  const held = useRef<WaveWindowSnapshot | null>(null);
  const leaving = useRef<"none" | "recalled" | "closed">("none");

  const send = useCallback((c: WaveWindowControl) => transport.send(controlMessage(c)), [transport]);
  const saveBounds = useCallback(async () => {
    try {
      const b = await transport.bounds();
      if (b) mergeStoredBounds(localStorage, b);
    } catch {
      // the bounds are a convenience: a failure to save them is ignored
    }
  }, [transport]);

  useEffect(() => {
    let askedAt = Number.NEGATIVE_INFINITY;
    // The analysis received last, which the desk's references and deltas name.
    let kept: unknown = null;
    const sub = transport.onSnapshot((payload) => {
      const outcome = receiveSnapshot(held.current, payload, kept);
      if (!("snapshot" in outcome)) {
        // The desk refers to an analysis this window lacks (a publication was lost): "ready" makes it send one whole.
        if (outcome.ignored === "unresolved" && Date.now() - askedAt >= ASK_AGAIN_MS) {
          askedAt = Date.now();
          send({ type: "ready" });
        }
        return;
      }
      const next = outcome.snapshot;
      if (next.display.analysis) kept = next.display.analysis;
      held.current = { ...next, checkpoints: next.checkpoints ? readCheckpoints({ checkpoints: next.checkpoints }) : null };
      setSnapshot(held.current);
      setSyncedAt(Date.now());
    });
    void sub.listening.then(() => send({ type: "ready" }));
    let timer: number | undefined;
    const offBounds = transport.onBoundsChange(() => {
      window.clearTimeout(timer);
      timer = window.setTimeout(() => void saveBounds(), BOUNDS_DELAY_MS);
    });
    const leave = () => {
      if (leaving.current !== "none") return;
      leaving.current = "closed";
      void saveBounds();
      send({ type: "closed" });
    };
    window.addEventListener("pagehide", leave);
    return () => {
      window.removeEventListener("pagehide", leave);
      window.clearTimeout(timer);
      sub.off();
      offBounds();
      leave();
    };
  }, [transport, send, saveBounds]);

  const recall = useCallback(() => {
    leaving.current = "recalled";
    send({ type: "recall" });
    void saveBounds().finally(() => (hasWindowHost() ? void hideWindow(WAVE_WINDOW_SPEC.label).catch(() => {}) : window.close()));
  }, [send, saveBounds]);
  const close = useCallback(() => {
    if (leaving.current === "none") send({ type: "closed" });
    leaving.current = "closed";
    void saveBounds().finally(() => transport.close());
  }, [send, saveBounds, transport]);

  const caps = new Set(snapshot?.capabilities ?? []);
  const project = snapshot?.project ?? null;
  const display = snapshot?.display as unknown as WaveDisplayState | undefined;
  const history = (snapshot?.history ?? { nextSequence: 1, events: [] }) as WaveHistory;
  const teaching = snapshot?.teaching as TeachingView | null | undefined;
  const candidateActions: CandidateActions | null = ["hoverCandidate", "selectCandidate", "compareCandidate", "pinCandidate", "unpinCandidate"].every((c) => caps.has(c as never))
    ? {
        hover: (id) => send({ type: "hoverCandidate", candidateId: id }),
        select: (id) => send({ type: "selectCandidate", candidateId: id }),
        compare: (id) => send({ type: "compareCandidate", candidateId: id }),
        pin: (id) => send({ type: "pinCandidate", candidateId: id }),
        unpin: () => send({ type: "unpinCandidate" }),
      }
    : null;
  const teachingActions: TeachingActions = {
    setEnabled: caps.has("setTeachingEnabled") ? (enabled) => send({ type: "teachingEnabled", enabled }) : undefined,
    setExercise: caps.has("setTeachingExercise") ? (exercise) => send({ type: "teachingExercise", exercise: exercise as never }) : undefined,
    setHintLevel: caps.has("setTeachingHintLevel") ? (hintLevel) => send({ type: "teachingHintLevel", hintLevel: hintLevel as never }) : undefined,
    setDraft: caps.has("setTeachingDraft") ? (field, value) => send({ type: "teachingDraft", field, value }) : undefined,
    submit: caps.has("submitTeachingAnswer") ? () => send({ type: "teachingSubmit" }) : undefined,
  };
  // A desk that sends no layers leaves both drawn, and their switches without an action.
  const layers = snapshot?.displayLayers;
  const projectionLayers: ProjectionLayers | undefined = layers
    ? { ...layers, onToggle: caps.has("setDisplayLayer") ? (layer, enabled) => send({ type: "displayLayer", layer, enabled }) : undefined }
    : undefined;
  const canUndo = !!(snapshot?.constraintHistory.canUndo && caps.has("undoConstraints"));
  const canRedo = !!(snapshot?.constraintHistory.canRedo && caps.has("redoConstraints"));

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (!(e.ctrlKey || e.metaKey)) return;
    const key = e.key.toLowerCase();
    if (key === "z" && !e.shiftKey && canUndo) send({ type: "undoConstraints" });
    else if (((key === "z" && e.shiftKey) || key === "y") && canRedo) send({ type: "redoConstraints" });
    else return;
    e.preventDefault();
  };

  const status = !snapshot ? T.window.notConnected : display?.status === "loading" ? T.window.computing : display?.status === "degraded" ? T.window.degraded : display ? statusText(display) : T.window.notConnected;
  return (
    <div className="flex h-full w-full flex-col bg-background text-foreground" data-window="wave" data-wave-window-generation={display?.analysis?.context.generation}>
      <header
        className="flex select-none items-center gap-2 border-b border-border bg-card px-3 py-2"
        onPointerDown={(e) => {
          if (e.button !== 0 || (e.target as HTMLElement).closest('button,select,a,input,textarea,[contenteditable="true"],[role=button],[role=menu],[role=dialog],[data-no-drag]')) return;
          transport.startDragging();
        }}
      >
        <h1 data-window-title className="font-semibold">{T.window.title}</h1>
        <span className="rounded bg-muted px-1.5 text-xs">{T.window.badge}</span>
        <span data-wave-window-project className="text-xs">{project ? `${project.symbol.toUpperCase()} · ${project.primaryGranularity.toUpperCase()}` : T.window.waitingMain}</span>
        <span data-wave-status className="text-xs text-muted-foreground">{status}</span>
        <span data-wave-link={project ? "live" : "muted"} title={T.window.lastSync(syncedAt === null ? "—" : hhmmss(syncedAt))} className="rounded bg-muted px-1.5 text-xs">
          {project ? T.window.linkLive : T.window.linkWaiting}
        </span>
        {project && (
          <span data-wave-window-cursor className="text-xs">
            K{project.cursorIndex} {project.playing ? T.window.play : T.window.pause}
          </span>
        )}
        <span className="flex-1" />
        <button type="button" aria-label={T.window.focusMainLabel} className="rounded border border-border px-2 py-0.5 text-xs" onClick={() => send({ type: "focusMain" })}>
          {T.window.focusMain}
        </button>
        <button type="button" data-window-recall aria-label={T.window.recallLabel} className="rounded border border-border px-2 py-0.5 text-xs" onClick={recall}>
          {T.window.recall}
        </button>
        <button type="button" data-window-close aria-label={T.window.closeLabel} className="rounded border border-border px-2 py-0.5 text-xs" onClick={close}>
          ×
        </button>
      </header>
      <main className="min-h-0 flex-1" onKeyDown={onKeyDown}>
        {!snapshot || !project || !display ? (
          <div className="p-6 text-center">
            <p className="font-medium">{T.window.noProjectTitle}</p>
            <p className="text-sm text-muted-foreground">{T.window.noProjectBody}</p>
          </div>
        ) : (
          <WaveAnalyzerPanel
            id="wave-inspector"
            layout="detached"
            display={display}
            ruleSet={display.analysis?.ruleset?.ruleSet ?? "classic-v1"}
            activeTab={snapshot.activeTab}
            onTab={(tab) => (caps.has("tab") ? send({ type: "tab", tab }) : undefined)}
            candidateActions={candidateActions}
            canUndo={canUndo}
            canRedo={canRedo}
            onUndo={caps.has("undoConstraints") ? () => send({ type: "undoConstraints" }) : undefined}
            onRedo={caps.has("redoConstraints") ? () => send({ type: "redoConstraints" }) : undefined}
            history={history}
            checkpoints={snapshot.checkpoints as never}
            onNavigateCheckpoint={caps.has("navigateCheckpoint") ? (checkpointId) => send({ type: "navigateCheckpoint", checkpointId }) : undefined}
            teaching={teaching ?? null}
            teachingActions={teachingActions}
            projectionLayers={projectionLayers}
            onCollapse={recall}
          />
        )}
      </main>
    </div>
  );
}
