// The order panel's dialogs (modify, delete, batch, OCO, protection after
// fill, reverse, ladder take-profit) and the price-change confirmation. Each
// checks its form, then hands the work to the trading operations.
import { useEffect, useState, type ReactNode } from "react";
import { Button } from "../../../components/ui/Button";
import { Dialog, Field, inputClass } from "../../../components/ui/Dialog";
import { t } from "../../../i18n";
import { tradingTexts as T } from "../../../i18n/trading";
import type { Side, TradingSnapshot } from "../../../desk/deskPorts";
import type { DeskState } from "../../../desk/deskStore";
import {
  checkBatch,
  checkLadder,
  checkOcoLegs,
  checkProtectionAfterFill,
  currentPosition,
  formatLots,
  formatPrice,
  isPositive,
  ladderSteps,
  manageableVolume,
  opposite,
  orderPrice,
  parseField,
  pendingOrders,
  pointOf,
  quoteOf,
  roundTo,
  spreadPrices,
  type Leg,
} from "../../../desk/trading/model";
import { resetPanelForm, usePanelForm, type PanelForm } from "../../../desk/trading/panelForm";
import type { TradingDialog, TradingOps } from "../../../desk/trading/tradingOps";
import { tradingOps, useTradingUi } from "../../../desk/trading/tradingInstance";
import { replayDesk } from "../../../desk/deskInstance";

interface DialogProps {
  state: DeskState;
  ops: TradingOps;
  form: PanelForm;
  snapshot: TradingSnapshot | null;
  digits: number;
}

/**
 * The panel's dialogs and the price-change confirmation, mounted with the desk
 * so the keys and the chart reach them whether or not the panel is shown.
 */
export function TradingDialogs({ state }: { state: DeskState }) {
  const ops = tradingOps(replayDesk());
  const ui = useTradingUi(ops);
  const form = usePanelForm(state.defaultVolume);
  // The panel's fields live as long as the desk.
  useEffect(() => () => resetPanelForm(), []);
  const props: DialogProps = { state, ops, form, snapshot: state.account as TradingSnapshot | null, digits: state.project?.digits ?? 5 };
  const dialogs: Record<TradingDialog, (p: DialogProps) => ReactNode> = {
    modify: ModifyDialog,
    delete: DeleteDialog,
    batch: BatchDialog,
    oco: OcoDialog,
    ifd: ProtectionAfterFillDialog,
    reverse: ReverseDialog,
    ladder: LadderDialog,
  };
  const Open = ui.dialog ? dialogs[ui.dialog] : null;
  return (
    <>
      {Open && <Open {...props} />}
      {ui.priceChange && <PriceChangeDialog ops={ops} digits={props.digits} />}
    </>
  );
}

/** A dialog frame whose backdrop and Escape close it unless it is submitting. */
function Frame({
  name,
  title,
  subtitle,
  busy,
  message,
  submitLabel,
  onSubmit,
  onClose,
  children,
}: {
  name: string;
  title: string;
  subtitle: string;
  busy: boolean;
  message: string | null;
  submitLabel: string;
  onSubmit: () => void;
  onClose: () => void;
  children: ReactNode;
}) {
  const close = () => !busy && onClose();
  return (
    <Dialog
      name={name}
      title={title}
      subtitle={subtitle}
      closeLabel={T.close}
      onClose={close}
      footer={
        <>
          <Button onClick={close} disabled={busy}>
            {T.cancel}
          </Button>
          <Button tone="primary" data-dialog-submit disabled={busy} onClick={onSubmit}>
            {submitLabel}
          </Button>
        </>
      }
    >
      {children}
      {message && (
        <div data-dialog-message className="text-xs text-destructive">
          {message}
        </div>
      )}
    </Dialog>
  );
}

/** Runs a dialog's submission once at a time; a null result closes the dialog. */
function useSubmit(ops: TradingOps) {
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const run = async (check: () => string | null, work: () => Promise<string | null>) => {
    if (busy) return;
    const problem = check();
    if (problem) return setMessage(problem);
    setBusy(true);
    setMessage(null);
    try {
      const failure = await work();
      if (failure === null) ops.closeDialog();
      else setMessage(failure);
    } finally {
      setBusy(false);
    }
  };
  return { busy, message, setMessage, run };
}

function SideSelect({ value, onChange }: { value: Side; onChange: (s: Side) => void }) {
  return (
    <select className={inputClass} value={value} onChange={(e) => onChange(e.target.value as Side)}>
      <option value="buy">{T.sideBuy}</option>
      <option value="sell">{T.sideSell}</option>
    </select>
  );
}

function TextInput({ value, onChange, placeholder, name, step }: { value: string; onChange: (v: string) => void; placeholder?: string; name?: string; step?: number }) {
  return (
    <input
      data-field={name}
      className={inputClass}
      inputMode="decimal"
      type={step ? "number" : "text"}
      step={step}
      value={value}
      placeholder={placeholder}
      onChange={(e) => onChange(e.target.value)}
    />
  );
}

const pendingLimitsAndStops = (s: TradingSnapshot | null) => pendingOrders(s).filter((o) => o.kind === "limit" || o.kind === "stop");

function OrderSelect({ snapshot, digits, value, onChange }: { snapshot: TradingSnapshot | null; digits: number; value: string; onChange: (v: string) => void }) {
  return (
    <select data-field="order" className={inputClass} value={value} onChange={(e) => onChange(e.target.value)}>
      <option value="" />
      {pendingLimitsAndStops(snapshot).map((o) => (
        <option key={o.id} value={String(o.id)}>
          {T.pendingOption(o.id, o.side, o.kind, formatLots(o.volume), formatPrice(orderPrice(o), digits), o.linkedPosition ?? null)}
        </option>
      ))}
    </select>
  );
}

const lastPendingId = (s: TradingSnapshot | null) => String(pendingLimitsAndStops(s).at(-1)?.id ?? "");

function ModifyDialog({ ops, snapshot, digits }: DialogProps) {
  const [orderId, setOrderId] = useState(() => lastPendingId(snapshot));
  const [price, setPrice] = useState(() => {
    const o = pendingLimitsAndStops(snapshot).at(-1);
    return o && orderPrice(o) !== null ? formatPrice(orderPrice(o), digits) : "";
  });
  const { busy, message, setMessage, run } = useSubmit(ops);
  const submit = () =>
    run(
      () => {
        const orders = pendingLimitsAndStops(snapshot);
        if (!orders.length) return T.noModifiable;
        const order = orders.find((o) => String(o.id) === orderId);
        if (!order) return T.chooseModify;
        if (orderPrice(order) === null) return T.noTriggerPrice;
        if (!isPositive(parseField(price))) return T.newPricePositive;
        return null;
      },
      async () => {
        // The reason dialog takes over; a price within half a point changes nothing.
        ops.requestPriceChange(Number(orderId), parseField(price));
        return null;
      },
    );
  return (
    <Frame name="modify-order" title={T.modifyTitle} subtitle={T.modifySubtitle} busy={busy} message={message} submitLabel={T.submitModify} onSubmit={() => void submit()} onClose={() => ops.closeDialog()}>
      <OrderSelect snapshot={snapshot} digits={digits} value={orderId} onChange={(v) => (setOrderId(v), setMessage(null))} />
      <Field label={T.newPrice}>
        <TextInput name="price" step={pointOf(digits)} value={price} onChange={setPrice} />
      </Field>
      <p className="text-xs text-muted-foreground">{T.modifyNote}</p>
    </Frame>
  );
}

function DeleteDialog({ ops, snapshot, digits }: DialogProps) {
  const [orderId, setOrderId] = useState(() => lastPendingId(snapshot));
  const { busy, message, run } = useSubmit(ops);
  const submit = () =>
    run(
      () => (!pendingLimitsAndStops(snapshot).length ? T.noDeletable : !pendingLimitsAndStops(snapshot).some((o) => String(o.id) === orderId) ? T.chooseDelete : null),
      () => ops.submitCancel(Number(orderId)),
    );
  return (
    <Frame name="delete-order" title={T.deleteTitle} subtitle={T.deleteSubtitle} busy={busy} message={message} submitLabel={T.submitDelete} onSubmit={() => void submit()} onClose={() => ops.closeDialog()}>
      <OrderSelect snapshot={snapshot} digits={digits} value={orderId} onChange={setOrderId} />
      <p className="text-xs text-muted-foreground">{T.deleteNote}</p>
    </Frame>
  );
}

function BatchDialog({ ops, form, digits }: DialogProps) {
  const [f, setF] = useState({
    side: form.side,
    kind: (form.kind === "stop" ? "stop" : "limit") as "limit" | "stop",
    start: form.price,
    end: "",
    count: "3",
    volume: form.volume,
  });
  const set = (p: Partial<typeof f>) => setF((x) => ({ ...x, ...p }));
  const { busy, message, run } = useSubmit(ops);
  const submit = () =>
    run(
      () => checkBatch(f),
      () =>
        ops.placeBatch({
          side: f.side,
          kind: f.kind,
          volume: parseField(f.volume),
          prices: spreadPrices(parseField(f.start), parseField(f.end), parseField(f.count), digits),
        }),
    );
  return (
    <Frame name="batch-orders" title={T.batchTitle} subtitle={T.batchSubtitle} busy={busy} message={message} submitLabel={T.submitBatch} onSubmit={() => void submit()} onClose={() => ops.closeDialog()}>
      <div className="grid grid-cols-2 gap-2">
        <Field label={T.direction}>
          <SideSelect value={f.side} onChange={(side) => set({ side })} />
        </Field>
        <Field label={T.type}>
          <select className={inputClass} value={f.kind} onChange={(e) => set({ kind: e.target.value as "limit" | "stop" })}>
            <option value="limit">{T.batchLimit}</option>
            <option value="stop">{T.batchStop}</option>
          </select>
        </Field>
        <Field label={T.startPrice}>
          <TextInput name="start" value={f.start} placeholder="1.10000" onChange={(start) => set({ start })} />
        </Field>
        <Field label={T.endPrice}>
          <TextInput name="end" value={f.end} placeholder="1.09500" onChange={(end) => set({ end })} />
        </Field>
        <Field label={T.batchCount}>
          <TextInput name="count" value={f.count} onChange={(count) => set({ count })} />
        </Field>
        <Field label={T.batchVolume}>
          <TextInput name="volume" value={f.volume} onChange={(volume) => set({ volume })} />
        </Field>
      </div>
      <p className="text-xs text-muted-foreground">{T.batchNote}</p>
    </Frame>
  );
}

/** A leg's side, kind, price and volume; the entry of a protection after fill names its kind and price as an entry. */
function LegFields({
  leg,
  onChange,
  kindLabels,
  labels = { kind: T.type, price: T.price },
}: {
  leg: Leg;
  onChange: (p: Partial<Leg>) => void;
  kindLabels: [string, string];
  labels?: { kind: string; price: string };
}) {
  return (
    <div className="grid grid-cols-2 gap-2">
      <Field label={T.direction}>
        <SideSelect value={leg.side} onChange={(side) => onChange({ side })} />
      </Field>
      <Field label={labels.kind}>
        <select className={inputClass} value={leg.kind} onChange={(e) => onChange({ kind: e.target.value as "limit" | "stop" })}>
          <option value="limit">{kindLabels[0]}</option>
          <option value="stop">{kindLabels[1]}</option>
        </select>
      </Field>
      <Field label={labels.price}>
        <TextInput name="price" value={leg.price} onChange={(price) => onChange({ price })} />
      </Field>
      <Field label={t("replay.tradingVolume")}>
        <TextInput name="volume" value={leg.volume} onChange={(volume) => onChange({ volume })} />
      </Field>
    </div>
  );
}

const legRequest = (leg: Leg) => ({ side: leg.side, kind: leg.kind, price: parseField(leg.price), volume: parseField(leg.volume) });

/** The panel's price, or the mid of the quote when it is empty or invalid. */
function presetPrice(form: PanelForm, snapshot: TradingSnapshot | null, digits: number): string {
  if (isPositive(parseField(form.price))) return form.price;
  const q = quoteOf(snapshot);
  return q ? roundTo((q.bid + q.ask) / 2, digits).toFixed(digits) : "";
}

function OcoDialog({ ops, form, snapshot, digits }: DialogProps) {
  const price = presetPrice(form, snapshot, digits);
  const [one, setOne] = useState<Leg>({ side: form.side, kind: form.kind === "stop" ? "stop" : "limit", price, volume: form.volume });
  const [two, setTwo] = useState<Leg>({ side: opposite(form.side), kind: "stop", price, volume: form.volume });
  const { busy, message, run } = useSubmit(ops);
  const submit = () => run(() => checkOcoLegs(one, two, digits), () => ops.createOco(legRequest(one), legRequest(two)));
  const labels: [string, string] = [t("replay.tradingLimit"), t("replay.tradingStop")];
  return (
    <Frame name="oco-orders" title={T.ocoTitle} subtitle={T.ocoSubtitle} busy={busy} message={message} submitLabel={T.submitOco} onSubmit={() => void submit()} onClose={() => ops.closeDialog()}>
      <div data-leg="one" className="space-y-1">
        <div className="text-xs font-semibold">{T.legOne}</div>
        <LegFields leg={one} kindLabels={labels} onChange={(p) => setOne((l) => ({ ...l, ...p }))} />
      </div>
      <div data-leg="two" className="space-y-1">
        <div className="text-xs font-semibold">{T.legTwo}</div>
        <LegFields leg={two} kindLabels={labels} onChange={(p) => setTwo((l) => ({ ...l, ...p }))} />
      </div>
      <p className="text-xs text-muted-foreground">{T.ocoNote}</p>
    </Frame>
  );
}

function ProtectionAfterFillDialog({ ops, form, snapshot, digits }: DialogProps) {
  const [entry, setEntry] = useState<Leg>({
    side: form.side,
    kind: form.kind === "stop" ? "stop" : "limit",
    price: presetPrice(form, snapshot, digits),
    volume: form.volume,
  });
  const [sl, setSl] = useState("");
  const [tp, setTp] = useState("");
  const { busy, message, run } = useSubmit(ops);
  const submit = () =>
    run(
      () => checkProtectionAfterFill(entry, sl, tp),
      () => ops.placeWithProtectionAfterFill(legRequest(entry), sl.trim() ? parseField(sl) : null, tp.trim() ? parseField(tp) : null),
    );
  return (
    <Frame name="protection-after-fill" title={T.ifdTitle} subtitle={T.ifdSubtitle} busy={busy} message={message} submitLabel={T.submitIfd} onSubmit={() => void submit()} onClose={() => ops.closeDialog()}>
      <LegFields
        leg={entry}
        kindLabels={[T.entryLimit, T.entryStop]}
        labels={{ kind: T.entryKind, price: T.entryPrice }}
        onChange={(p) => setEntry((l) => ({ ...l, ...p }))}
      />
      <div className="grid grid-cols-2 gap-2">
        <Field label={T.ifdSl}>
          <TextInput name="sl" value={sl} placeholder={T.optional} onChange={setSl} />
        </Field>
        <Field label={T.ifdTp}>
          <TextInput name="tp" value={tp} placeholder={T.optional} onChange={setTp} />
        </Field>
      </div>
      <p className="text-xs text-muted-foreground">{T.ifdNote}</p>
    </Frame>
  );
}

function ReverseDialog({ ops, snapshot }: DialogProps) {
  const position = currentPosition(snapshot);
  const [volume, setVolume] = useState(position ? formatLots(position.volume) : "");
  const { busy, message, run } = useSubmit(ops);
  const submit = () =>
    run(
      () => (!position ? T.noPositionReverseDialog : !isPositive(parseField(volume)) ? T.reverseVolumeDialog : null),
      () => ops.submitReverse(parseField(volume)),
    );
  return (
    <Frame name="reverse" title={T.reverseTitle} subtitle={T.reverseSubtitle} busy={busy} message={message} submitLabel={T.submitReverse} onSubmit={() => void submit()} onClose={() => ops.closeDialog()}>
      <div className="grid grid-cols-2 gap-2 text-sm">
        <Field label={T.currentSide}>
          <span>{position ? (position.side === "buy" ? T.sideBuy : T.sideSell) : "—"}</span>
        </Field>
        <Field label={T.currentVolume}>
          <span>{position ? formatLots(position.volume) : "—"}</span>
        </Field>
        <Field label={T.reverseSide}>
          <span>{position ? (position.side === "buy" ? T.sideSell : T.sideBuy) : "—"}</span>
        </Field>
        <Field label={T.reverseVolume}>
          <TextInput name="volume" value={volume} onChange={setVolume} />
        </Field>
      </div>
      <p className="text-xs text-muted-foreground">{T.reverseNote}</p>
    </Frame>
  );
}

function LadderDialog({ ops, snapshot, digits }: DialogProps) {
  const position = currentPosition(snapshot);
  const manageable = position ? manageableVolume(snapshot, position) : 0;
  const [f, setF] = useState({ start: "", end: "", count: "3", total: formatLots(Math.max(0.01, manageable)) });
  const set = (p: Partial<typeof f>) => setF((x) => ({ ...x, ...p }));
  const { busy, message, run } = useSubmit(ops);
  const submit = () =>
    run(
      () => checkLadder({ position, manageable, digits, ...f }),
      () => ops.submitLadder(ladderSteps(parseField(f.start), parseField(f.end), parseField(f.count), parseField(f.total), digits)),
    );
  return (
    <Frame name="ladder-tp" title={T.ladderTitle} subtitle={T.ladderSubtitle} busy={busy} message={message} submitLabel={T.submitLadder} onSubmit={() => void submit()} onClose={() => ops.closeDialog()}>
      <div className="grid grid-cols-2 gap-2">
        <Field label={T.ladderStart}>
          <TextInput name="start" value={f.start} onChange={(start) => set({ start })} />
        </Field>
        <Field label={T.ladderEnd}>
          <TextInput name="end" value={f.end} onChange={(end) => set({ end })} />
        </Field>
        <Field label={T.ladderCount}>
          <TextInput name="count" value={f.count} onChange={(count) => set({ count })} />
        </Field>
        <Field label={T.ladderTotal}>
          <TextInput name="total" value={f.total} onChange={(total) => set({ total })} />
        </Field>
      </div>
      <div className="text-xs">
        {T.ladderManageable}: {formatLots(manageable)}
      </div>
      <p className="text-xs text-muted-foreground">{position?.side === "sell" ? T.ladderNoteSell : T.ladderNoteBuy}</p>
    </Frame>
  );
}

function PriceChangeDialog({ ops, digits }: { ops: TradingOps; digits: number }) {
  const ui = useTradingUi(ops);
  const [reason, setReason] = useState("");
  const change = ui.priceChange;
  if (!change) return null;
  const running = ui.priceChangeRunning;
  return (
    <Dialog
      name="price-change"
      title={T.reasonTitle}
      subtitle={T.reasonSummary(change.order.id, change.order.kind, change.order.side, formatPrice(change.price, digits))}
      closeLabel={T.close}
      onClose={() => ops.cancelPriceChange()}
      footer={
        <>
          <Button disabled={running} onClick={() => ops.cancelPriceChange()}>
            {T.cancel}
          </Button>
          <Button tone="primary" data-price-change-confirm disabled={running || !reason.trim()} onClick={() => void ops.confirmPriceChange(reason)}>
            {running ? T.reasonRunning : T.reasonConfirm}
          </Button>
        </>
      }
    >
      <Field label={T.reasonField}>
        <textarea data-field="reason" className={`${inputClass} h-20 py-1`} placeholder={T.reasonPlaceholder} value={reason} onChange={(e) => setReason(e.target.value)} />
      </Field>
      <p className="text-xs text-muted-foreground">{T.reasonNote}</p>
      {ui.priceChangeError && <div className="text-xs text-destructive">{ui.priceChangeError}</div>}
    </Dialog>
  );
}
