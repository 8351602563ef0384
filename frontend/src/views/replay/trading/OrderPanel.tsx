// The order column on the right of the desk: a readiness card until quotes
// are ready, then the order panel with kind tabs, volume, protection, risk
// figures and the entries to the advanced dialogs.
import { useEffect, useRef, useState } from "react";
import { ChevronDown, ChevronRight, PanelRightClose } from "lucide-react";
import { Button } from "../../../components/ui/Button";
import { inputClass } from "../../../components/ui/Dialog";
import { messageText } from "../../../lib/errors";
import { t, useLang } from "../../../i18n";
import { deskTexts } from "../../../i18n/replay";
import { tradingTexts as T } from "../../../i18n/trading";
import type { OrderKind, Side, TradePlan, TradingSnapshot } from "../../../desk/deskPorts";
import { deskReadiness, deskStatus, type DeskState } from "../../../desk/deskStore";
import { replayDesk } from "../../../desk/deskInstance";
import {
  checkEntryProtection,
  contractSizeOf,
  isNum,
  isPositive,
  parseField,
  pointOf,
  quoteOf,
  riskFigures,
  roundTo,
  spreadText,
  suggestedVolume,
} from "../../../desk/trading/model";
import { patchPanelForm, usePanelForm, type PanelForm } from "../../../desk/trading/panelForm";
import type { TradingOps } from "../../../desk/trading/tradingOps";
import { tradingOps } from "../../../desk/trading/tradingInstance";

const fieldNum = (text: string): number | null => (text.trim() === "" ? null : isPositive(parseField(text)) ? parseField(text) : null);

function CollapseButton({ onCollapse }: { onCollapse: () => void }) {
  return (
    <Button tone="ghost" data-collapse-trade-panel title={T.collapse} aria-label={T.collapse} onClick={onCollapse}>
      <PanelRightClose size={16} />
    </Button>
  );
}

function ReadinessCard({ state, onCollapse }: { state: DeskState; onCollapse: () => void }) {
  const desk = replayDesk();
  const r = deskReadiness(state);
  const status = deskStatus(state);
  const [title, body, action] =
    status === "empty"
      ? [T.readinessEmpty, T.readinessEmptyBody, { label: T.readinessOpenFile, run: () => void desk.openFileDialog() }]
      : status === "error"
        ? [deskTexts.orderError, state.notice?.text ?? deskTexts.orderErrorBody, { label: T.readinessReselect, run: () => void desk.openFileDialog() }]
        : status === "preparing" || !r.ticksReady
          ? [deskTexts.orderPreparing, deskTexts.orderPreparingBody, null]
          : r.quoteReady
            ? [deskTexts.orderReady, deskTexts.orderReadyBody, null]
            : [deskTexts.orderWaiting, deskTexts.orderWaitingBody, { label: T.readinessJump, run: () => desk.openJumpDialog() }];
  const spread = spreadText(state.account as TradingSnapshot | null, state.project?.digits ?? 5);
  return (
    <div className="rounded-md border border-border p-3">
      <div className="flex items-start justify-between gap-2">
        <div className="text-xs text-muted-foreground">{T.readinessCardTitle}</div>
        <CollapseButton onCollapse={onCollapse} />
      </div>
      <p className="text-xs text-muted-foreground">{T.readinessCardBody}</p>
      <div data-order-readiness className="mt-2 text-sm font-semibold">
        {title}
      </div>
      <p className="mt-1 text-xs text-muted-foreground">{body}</p>
      <div className="mt-2 flex items-center justify-between">
        {action ? (
          <Button onClick={action.run} disabled={state.busy}>
            {action.label}
          </Button>
        ) : (
          <span />
        )}
        <span className="font-mono text-xs text-muted-foreground">{spread === null ? T.spreadNone : T.spread(spread)}</span>
      </div>
    </div>
  );
}

/** The order column: the card while not ready, else the panel; its fields outlive the switch. */
export function OrderColumn({ state, onCollapse }: { state: DeskState; onCollapse: () => void }) {
  const ops = tradingOps(replayDesk());
  const form = usePanelForm(state.defaultVolume);
  const r = deskReadiness(state);
  const ready = deskStatus(state) !== "error" && r.ticksReady && r.quoteReady;
  return (
    <div data-order-column className="p-3">
      {ready ? <OrderPanel state={state} ops={ops} form={form} patch={patchPanelForm} onCollapse={onCollapse} /> : <ReadinessCard state={state} onCollapse={onCollapse} />}
    </div>
  );
}

const isTextTarget = (t: EventTarget | null) =>
  t instanceof HTMLElement && (t.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(t.tagName));

const focusField = (name: string) =>
  setTimeout(() => document.querySelector<HTMLInputElement>(`[data-order-field="${name}"]`)?.focus(), 0);

/** The panel's own keys while it is shown and ready: Ctrl+O and F2–F6. */
function usePanelKeys({ ops, kind, patch, blocked }: { ops: TradingOps; kind: PanelForm["kind"]; patch: (p: Partial<PanelForm>) => void; blocked: boolean }) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (blocked || e.defaultPrevented || isTextTarget(e.target) || ops.getUi().dialog) return;
      const ctrl = e.ctrlKey || e.metaKey;
      if (ctrl && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "o") {
        e.preventDefault();
        ops.openDialog("batch");
        return;
      }
      if (ctrl || e.altKey || e.shiftKey) return;
      const act: Record<string, () => void> = {
        F2: () => {
          patch({ kind: "market" });
          focusField("volume");
        },
        F3: () => {
          patch({ kind: kind === "market" ? "limit" : kind });
          focusField("price");
        },
        F4: () => ops.openDialog("modify"),
        F5: () => void ops.closePosition(),
        F6: () => ops.openDialog("delete"),
      };
      const run = act[e.key];
      if (!run) return;
      e.preventDefault();
      run();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [ops, kind, patch, blocked]);
}

function OrderPanel({
  state,
  ops,
  form,
  patch,
  onCollapse,
}: {
  state: DeskState;
  ops: TradingOps;
  form: PanelForm;
  patch: (p: Partial<PanelForm>) => void;
  onCollapse: () => void;
}) {
  useLang();
  const [submitting, setSubmitting] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  // Counts refused presses, so the same refusal twice is brought into view twice.
  const [refusals, setRefusals] = useState(0);
  const messageLine = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (refusals) messageLine.current?.scrollIntoView({ block: "nearest" });
  }, [refusals]);
  const refuse = (text: string) => {
    setFailure(text);
    setRefusals((n) => n + 1);
  };
  const snapshot = state.account as TradingSnapshot | null;
  // A refusal is about the form and the account it was refused against: it goes when either changes.
  const book = `${snapshot?.orders?.length ?? 0}/${snapshot?.positions?.length ?? 0}`;
  useEffect(() => setFailure(null), [form.kind, form.side, form.volume, form.price, form.sl, form.tp, book]);
  const digits = state.project?.digits ?? 5;
  const point = pointOf(digits);
  const quote = quoteOf(snapshot);
  const spread = spreadText(snapshot, digits);
  const market = form.kind === "market";
  const volume = parseField(form.volume);
  const volumeOk = isPositive(volume);
  const balance = Number(snapshot?.balance ?? 0);
  const contractSize = contractSizeOf(snapshot);
  const entryFor = (side: Side): number | null =>
    market ? (quote ? (side === "buy" ? quote.ask : quote.bid) : null) : fieldNum(form.price);
  const entry = entryFor(form.side);
  const sl = fieldNum(form.sl);
  const tp = fieldNum(form.tp);
  const figures = riskFigures({ side: form.side, volume: volumeOk ? volume : 0, entry, sl, tp, balance, digits, contractSize });
  const suggested = suggestedVolume({ side: form.side, entry, sl, balance, riskPct: parseField(form.riskPct), contractSize });
  const protectionError = market ? checkEntryProtection(form.side, form.sl, form.tp, quote) : null;
  const message = protectionError ?? failure;
  const disabled = state.busy || submitting || !snapshot;
  usePanelKeys({ ops, kind: form.kind, patch, blocked: state.busy || submitting });

  const plan = (side: Side): TradePlan | undefined => {
    if (sl === null && tp === null) return undefined;
    const f = riskFigures({ side, volume, entry: entryFor(side), sl, tp, balance, digits, contractSize });
    return {
      side,
      kind: "market",
      volume,
      plannedEntry: entryFor(side),
      stopLoss: sl,
      takeProfit: tp,
      stopPips: f.stopPips,
      targetPips: f.targetPips,
      riskAmount: f.riskAmount,
      riskPercent: f.riskPercent,
      rewardAmount: f.rewardAmount,
      rewardRiskRatio: f.rewardRiskRatio,
      setup: "",
      entryReason: "",
      invalidation: "",
      management: "",
      createdAtMs: isNum(snapshot?.lastTickMs) ? snapshot.lastTickMs : Date.now(),
    };
  };

  const submit = async (side: Side) => {
    if (state.busy || submitting) return;
    if (!volumeOk) return refuse(T.volumePositive);
    const price = parseField(form.price);
    if (!market && !isPositive(price)) return refuse(T.pendingPricePositive);
    const problem = market ? checkEntryProtection(side, form.sl, form.tp, quote) : null;
    if (problem) return refuse(problem);
    setSubmitting(true);
    setFailure(null);
    try {
      await ops.placeOrderRaw({
        side,
        kind: form.kind,
        volume,
        price: market ? null : price,
        protection: market ? { sl, tp } : undefined,
        plan: market ? plan(side) : undefined,
      });
    } catch (error) {
      refuse(T.panelFailed(messageText(error)));
    } finally {
      setSubmitting(false);
    }
  };

  const sideButton = (side: Side) => {
    const buy = side === "buy";
    const price = quote ? (buy ? quote.ask : quote.bid).toFixed(digits) : T.waitQuote;
    const title = market ? (buy ? T.buyMarketTitle : T.sellMarketTitle) : buy ? T.chooseBuy : T.chooseSell;
    const selected = !market && form.side === side;
    return (
      <button
        type="button"
        data-order-side={side}
        title={title}
        disabled={disabled || (market && !volumeOk)}
        onClick={() => (market ? void submit(side) : patch({ side }))}
        className={[
          "flex flex-1 flex-col items-center rounded-md py-1.5 text-sm font-semibold text-white disabled:opacity-45",
          buy ? "bg-bull" : "bg-bear",
          selected ? "ring-2 ring-ring" : "",
        ].join(" ")}
      >
        <span>{buy ? t("replay.tradingBuy") : t("replay.tradingSell")}</span>
        <span className="font-mono text-xs">{price}</span>
      </button>
    );
  };

  const slPreset = (n: number) => {
    const e = entryFor(form.side);
    if (e === null) return;
    const v = form.side === "buy" ? e - n * point : e + n * point;
    if (v > 0) patch({ sl: roundTo(v, digits).toFixed(digits), protectionOpen: true });
  };
  const protectionState =
    sl !== null && tp !== null ? T.protectionBoth : sl !== null ? T.protectionSl : tp !== null ? T.protectionTp : T.protectionNone;
  const kinds: [OrderKind, string][] = [
    ["market", t("replay.tradingMarket")],
    ["limit", t("replay.tradingLimit")],
    ["stop", t("replay.tradingStop")],
  ];

  return (
    <div data-order-panel className="space-y-3 text-sm">
      <div className="flex items-center justify-between">
        <div className="font-semibold">{T.panelTitle}</div>
        <div className="flex items-center gap-1">
          <span data-spread className="font-mono text-xs text-muted-foreground">{spread === null ? T.spreadNone : T.spread(spread)}</span>
          <CollapseButton onCollapse={onCollapse} />
        </div>
      </div>
      <div className="flex gap-1 rounded-md bg-muted p-0.5">
        {kinds.map(([kind, label]) => (
          <button
            key={kind}
            type="button"
            data-order-kind={kind}
            onClick={() => patch({ kind })}
            className={["flex-1 rounded py-1 text-xs", form.kind === kind ? "bg-card font-semibold shadow-sm" : "text-muted-foreground"].join(" ")}
          >
            {label}
          </button>
        ))}
      </div>
      {!isNum(snapshot?.lastTickMs) && (
        <div className="rounded-md border border-border p-2 text-xs">
          <button type="button" className="flex items-center gap-1 font-semibold" onClick={() => patch({ hintOpen: !form.hintOpen })}>
            {form.hintOpen ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
            {T.waitingQuote}
          </button>
          {form.hintOpen && <p className="mt-1 text-muted-foreground">{T.waitingQuoteBody}</p>}
        </div>
      )}
      <PanelField name="volume" label={t("replay.tradingVolume")} value={form.volume} onChange={(volume) => patch({ volume, volumeEdited: true })} />
      <div className="flex flex-wrap gap-1">
        {["0.01", "0.1", "1"].map((v) => (
          <Button key={v} onClick={() => patch({ volume: v, volumeEdited: true })}>
            {v}
          </Button>
        ))}
        {suggested !== null && (
          <Button title={T.riskButtonTitle} onClick={() => patch({ volume: suggested.toFixed(2), volumeEdited: true })}>
            {T.riskButton(form.riskPct)}
          </Button>
        )}
      </div>
      <div className="flex gap-2">
        {sideButton("buy")}
        {sideButton("sell")}
      </div>
      {/* Next to the buttons that were refused, and brought into view when a press is refused. */}
      {message && (
        <div ref={messageLine} data-order-message role="alert" className="text-xs text-destructive">
          {message}
        </div>
      )}
      {!market && (
        <div className="space-y-2">
          <PanelField name="price" label={form.kind === "limit" ? t("replay.tradingLimitPrice") : t("replay.tradingStopPrice")} step={point} value={form.price} onChange={(price) => patch({ price })} />
          <Button tone="primary" data-order-confirm className="w-full" disabled={disabled} onClick={() => void submit(form.side)}>
            {form.side === "buy" ? T.confirmBuyPending : T.confirmSellPending}
          </Button>
        </div>
      )}
      {market && (
        <Section title={T.protectionSection} state={protectionState} open={form.protectionOpen} toggle={() => patch({ protectionOpen: !form.protectionOpen })}>
          <div className="flex items-baseline justify-between text-xs">
            <span className="font-semibold">{T.protectionSettings}</span>
            <span className="text-muted-foreground">{T.protectionHint}</span>
          </div>
          <PanelField name="sl" label={T.slField} step={point} value={form.sl} onChange={(sl) => patch({ sl })} />
          <div className="flex gap-1">
            {[20, 50, 100].map((n) => (
              <Button key={n} title={T.slPoints(n)} onClick={() => slPreset(n)}>
                {n}
              </Button>
            ))}
          </div>
          <PanelField name="tp" label={T.tpField} step={point} value={form.tp} onChange={(tp) => patch({ tp })} />
          <div className="rounded-md bg-muted/60 p-2 text-xs">
            <div className="flex justify-between">
              <span className="font-semibold">{T.fixedRisk}</span>
              <span className="text-muted-foreground">{T.fixedRiskHint}</span>
            </div>
            <div className="mt-1 flex items-end gap-2">
              <label className="flex w-20 flex-col gap-1">
                <span className="text-muted-foreground">{T.riskPercent}</span>
                <input className={inputClass} value={form.riskPct} onChange={(e) => patch({ riskPct: e.target.value })} />
              </label>
              <div className="flex flex-col gap-1">
                <span className="text-muted-foreground">{T.suggested}</span>
                <span className="font-mono">{suggested === null ? "—" : suggested.toFixed(2)}</span>
              </div>
              <Button disabled={suggested === null} onClick={() => suggested !== null && patch({ volume: suggested.toFixed(2), volumeEdited: true })}>
                {T.apply}
              </Button>
            </div>
          </div>
          {volumeOk && (
            <div data-risk-figures className="space-y-0.5 text-xs">
              <div>
                {T.pointValue} ${(volume * contractSize * point).toFixed(4)}
              </div>
              {figures.riskAmount !== null && (
                <>
                  <div>{T.stopDistance((figures.stopPips ?? 0).toFixed(1))}</div>
                  <div>
                    {T.maxLoss} ${figures.riskAmount.toFixed(2)}
                  </div>
                  {figures.riskPercent !== null && (
                    <div className={figures.riskPercent > 2 ? "text-destructive" : ""}>
                      {T.accountShare(figures.riskPercent.toFixed(2))}
                      {figures.riskPercent > 2 ? " ⚠" : ""}
                    </div>
                  )}
                  {figures.rewardRiskRatio !== null && <div>{T.plannedRr(figures.rewardRiskRatio.toFixed(2))}</div>}
                </>
              )}
            </div>
          )}
        </Section>
      )}
      <Section title={T.advanced} state={T.advancedHint} open={form.advancedOpen} toggle={() => patch({ advancedOpen: !form.advancedOpen })}>
        <AdvancedEntry name="oco" label={T.advOco} hint={T.advOcoHint} onClick={() => ops.openDialog("oco")} />
        <AdvancedEntry name="ifd" label={T.advIfd} hint={T.advIfdHint} title={T.advIfdTitle} onClick={() => ops.openDialog("ifd")} />
        <AdvancedEntry name="batch" label={T.advBatch} hint={T.advBatchHint} title={T.advBatchTitle} onClick={() => ops.openDialog("batch")} />
        <div className="flex gap-1">
          <Button data-open-reverse onClick={() => ops.openDialog("reverse")}>
            {T.advReverse}
          </Button>
          <Button data-open-ladder onClick={() => ops.openDialog("ladder")}>
            {T.advLadder}
          </Button>
        </div>
      </Section>
    </div>
  );
}

function Section({
  title,
  state,
  open,
  toggle,
  children,
}: {
  title: string;
  state: string;
  open: boolean;
  toggle: () => void;
  children: React.ReactNode;
}) {
  return (
    <div className="rounded-md border border-border">
      <button type="button" className="flex w-full items-center justify-between px-2 py-1.5 text-xs" onClick={toggle}>
        <span className="flex items-center gap-1 font-semibold">
          {open ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
          {title}
        </span>
        <span className="text-muted-foreground">{state}</span>
      </button>
      {open && <div className="space-y-2 border-t border-border p-2">{children}</div>}
    </div>
  );
}

function AdvancedEntry({ name, label, hint, title, onClick }: { name: string; label: string; hint: string; title?: string; onClick: () => void }) {
  return (
    <button type="button" data-open-dialog={name} title={title} onClick={onClick} className="flex w-full flex-col rounded-md border border-border px-2 py-1 text-left hover:bg-accent">
      <span className="text-xs font-semibold">{label}</span>
      <span className="text-xs text-muted-foreground">{hint}</span>
    </button>
  );
}

/** A labelled number field of the panel; `data-order-field` names it for tests. */
function PanelField({ name, label, value, onChange, step }: { name: string; label: string; value: string; onChange: (v: string) => void; step?: number }) {
  return (
    <label className="flex flex-col gap-1">
      <span className="text-xs text-muted-foreground">{label}</span>
      <input
        data-order-field={name}
        className={inputClass}
        inputMode="decimal"
        type={step ? "number" : "text"}
        step={step}
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
    </label>
  );
}
