// The three trade lists of the terminal (positions, orders, closed trades)
// with their shared header: the list title, the position mode, the account
// strip and the closed-trade statistics row.
import type { ReactNode } from "react";
import { Button } from "../../../components/ui/Button";
import { terminalTexts as tx } from "../../../i18n/terminal";
import type { AccountOrder, AccountPosition, TradingPort, TradingSnapshot } from "../../../desk/deskPorts";
import type { DeskState } from "../../../desk/deskStore";
import { formatDeskTime } from "../../../desk/time";
import {
  EPSILON,
  accountStrip,
  closePendingVolume,
  closedPositions,
  closedTradeRow,
  closedVolume,
  closingPrice,
  formatLots,
  formatPrice,
  formatSignedMoney,
  halfCloseVolume,
  manageableVolume,
  newestFirst,
  openPositions,
  orderKindText,
  orderPriceText,
  orderStatusText,
  pendingEntryOrders,
  protectionPrices,
  sideText,
  signTone,
  type Tone,
} from "../../../desk/terminal/figures";

export const TONE_CLASS: Record<Tone, string> = {
  none: "",
  positive: "text-bull",
  negative: "text-bear",
  warning: "text-warning",
};

export const snapshotOf = (state: DeskState): TradingSnapshot | null => state.account as TradingSnapshot | null;

function Figure({ label, value, tone = "none", name }: { label: string; value: string; tone?: Tone; name?: string }) {
  return (
    <span className="flex items-baseline gap-1 whitespace-nowrap">
      <span className="text-muted-foreground">{label}</span>
      <span data-figure={name ?? label} className={`font-mono tabular-nums ${TONE_CLASS[tone]}`}>
        {value}
      </span>
    </span>
  );
}

export function TradeListHeader({ state, title }: { state: DeskState; title: string }) {
  const s = snapshotOf(state);
  const row = closedTradeRow(closedPositions(s), state.equityCurve);
  return (
    <div className="space-y-1 border-b border-border px-3 py-1.5 text-xs">
      <div className="flex flex-wrap items-center gap-x-4 gap-y-1">
        <span data-list-title className="font-semibold">
          {title}
        </span>
        <span className="rounded bg-secondary px-1.5">{s?.positionMode === "netting" ? tx.modeNetting : tx.modeHedging}</span>
        {accountStrip(s).map((item) => (
          <Figure key={item.label} {...item} />
        ))}
      </div>
      {row && (
        <div data-closed-stats className="flex flex-wrap items-center gap-x-4 gap-y-1">
          <Figure label={tx.statNet} value={row.net} tone={row.netTone} />
          <Figure label={tx.statClosed} value={tx.trades(row.count)} />
          <Figure label={tx.statWinRate} value={row.winRate} />
          <Figure label={tx.statPayoff} value={row.payoff} />
          <Figure label={tx.statProfitFactor} value={row.profitFactor} />
          <Figure label={tx.statMaxDrawdown} value={row.maxDrawdown} tone={row.maxDrawdown === "—" ? "none" : "negative"} />
        </div>
      )}
    </div>
  );
}

function Empty({ title, body }: { title: string; body: string }) {
  return (
    <div data-list-empty className="flex h-full flex-col items-center justify-center gap-1 p-4 text-center">
      <div className="text-sm font-semibold">{title}</div>
      <p className="max-w-md text-xs text-muted-foreground">{body}</p>
    </div>
  );
}

function Table({ columns, children }: { columns: { label: string; title?: string }[]; children: ReactNode }) {
  return (
    <table className="w-full border-collapse text-xs">
      <thead className="sticky top-0 bg-muted text-muted-foreground">
        <tr>
          {columns.map((c) => (
            <th key={c.label} title={c.title} className="px-2 py-1 text-left font-normal whitespace-nowrap">
              {c.label}
            </th>
          ))}
        </tr>
      </thead>
      <tbody className="font-mono tabular-nums">{children}</tbody>
    </table>
  );
}

const cell = "px-2 py-1 whitespace-nowrap";
const sideClass = (side: AccountOrder["side"]) => (side === "buy" ? "text-bull" : "text-bear");
const smallButton = "h-6 px-1.5 text-xs";

export interface PositionActions {
  trading: TradingPort | null;
  locate(timeMs: number): void;
}

export function PositionsList({ state, trading, locate }: { state: DeskState } & PositionActions) {
  const s = snapshotOf(state);
  const open = openPositions(s);
  if (open.length === 0) return <Empty title={tx.positionsEmptyTitle} body={tx.positionsEmptyBody} />;
  const orders = s?.orders ?? [];
  const digits = state.project?.digits ?? 5;
  const bid = state.liveTick?.bid ?? s?.lastBid;
  const ask = state.liveTick?.ask ?? s?.lastAsk;
  const closeHalf = (p: AccountPosition, manageable: number) =>
    trading?.closePartial ? trading.closePartial(p.id, halfCloseVolume(manageable)) : trading?.closeHalf(p.id);
  return (
    <Table
      columns={[
        { label: tx.colPosition },
        { label: tx.colSide },
        { label: tx.colVolume },
        { label: tx.colEntry },
        { label: tx.colCurrent },
        { label: tx.colStopLoss },
        { label: tx.colTakeProfit },
        { label: tx.colFloating },
        { label: tx.colPendingManageable, title: tx.pendingManageableTitle },
        { label: tx.colOpenTime },
        { label: tx.colActions },
      ]}
    >
      {open.map((p) => {
        const { sl, tp } = protectionPrices(p, orders);
        const pending = closePendingVolume(p, orders);
        const manageable = manageableVolume(p, orders);
        const floating = p.floatingPnl ?? 0;
        const idle = !trading || manageable <= EPSILON;
        return (
          <tr key={p.id} data-position-row={p.id} className="border-b border-border/60">
            <td className={cell}>#{p.id}</td>
            <td className={`${cell} ${sideClass(p.side)}`}>{sideText(p.side)}</td>
            <td className={cell}>{formatLots(p.volume)}</td>
            <td className={cell}>{formatPrice(p.avgEntryPrice, digits)}</td>
            <td className={cell}>{formatPrice(closingPrice(p.side, bid, ask), digits)}</td>
            <td className={cell}>{formatPrice(sl, digits)}</td>
            <td className={cell}>{formatPrice(tp, digits)}</td>
            <td className={`${cell} ${TONE_CLASS[signTone(floating)]}`}>{formatSignedMoney(floating)}</td>
            <td className={cell} title={tx.pendingManageableTitle}>
              {formatLots(pending)} / {formatLots(manageable)}
            </td>
            <td className={cell}>{formatDeskTime(p.openedAtMs)}</td>
            <td className={`${cell} flex gap-1 font-sans`}>
              <Button tone="ghost" className={smallButton} onClick={() => locate(p.openedAtMs)}>
                {tx.locate}
              </Button>
              <Button className={smallButton} disabled={idle} onClick={() => void closeHalf(p, manageable)}>
                {tx.closeHalf}
              </Button>
              <Button tone="danger" data-close-position className={smallButton} disabled={idle} onClick={() => void trading?.closePosition(p.id)}>
                {tx.close}
              </Button>
            </td>
          </tr>
        );
      })}
    </Table>
  );
}

export function OrdersList({ state, trading }: { state: DeskState; trading: TradingPort | null }) {
  const orders = snapshotOf(state)?.orders ?? [];
  if (orders.length === 0) return <Empty title={tx.ordersEmptyTitle} body={tx.ordersEmptyBody} />;
  const digits = state.project?.digits ?? 5;
  // A protective order shows its own price in its column; an entry order placed with protection shows the
  // stop loss and take profit it carries until its fill attaches them as orders of their own.
  const linkedPrice = (o: AccountOrder, kind: AccountOrder["kind"]) => {
    const carried = kind === "stop" ? o.entryProtection?.sl : o.entryProtection?.tp;
    if (o.linkedPosition == null) return typeof carried === "number" && carried > 0 ? formatPrice(carried, digits) : "";
    if (o.kind !== kind) return "";
    return formatPrice(kind === "stop" ? o.stopPrice : o.limitPrice, digits);
  };
  return (
    <Table
      columns={[
        { label: tx.colId },
        { label: tx.colSide },
        { label: tx.colKind },
        { label: tx.colVolume },
        { label: tx.colOrderPrice },
        { label: tx.colStopLoss },
        { label: tx.colTakeProfit },
        { label: tx.colTime },
        { label: tx.colStatus },
        { label: tx.colActions },
      ]}
    >
      {newestFirst(orders).map((o) => (
        <tr key={o.id} data-order-row={o.id} className="border-b border-border/60">
          <td className={cell}>#{o.id}</td>
          <td className={`${cell} ${sideClass(o.side)}`}>{sideText(o.side)}</td>
          <td className={cell}>{orderKindText(o.kind)}</td>
          <td className={cell}>{formatLots(o.volume)}</td>
          <td className={cell}>{orderPriceText(o, digits)}</td>
          <td className={cell}>{linkedPrice(o, "stop")}</td>
          <td className={cell}>{linkedPrice(o, "limit")}</td>
          <td className={cell}>{formatDeskTime(o.fillAtMs ?? o.createdAtMs)}</td>
          <td className={cell}>{orderStatusText(o.status)}</td>
          <td className={`${cell} font-sans`}>
            {o.status === "pending" && o.kind !== "market" && (
              <Button tone="ghost" className={smallButton} disabled={!trading} onClick={() => void trading?.cancelOrder(o.id)}>
                {tx.cancel}
              </Button>
            )}
          </td>
        </tr>
      ))}
    </Table>
  );
}

export function ClosedList({ state, locate }: { state: DeskState; locate(timeMs: number): void }) {
  const s = snapshotOf(state);
  const closed = closedPositions(s);
  if (closed.length === 0) return <Empty title={tx.closedEmptyTitle} body={tx.closedEmptyBody} />;
  const positions = s?.positions ?? [];
  const orders = s?.orders ?? [];
  const digits = state.project?.digits ?? 5;
  const total = closed.reduce((sum, p) => sum + (p.realizedPnl ?? 0), 0);
  return (
    <div>
      <div className="flex gap-3 px-3 py-1 text-xs">
        <span className="font-semibold">{tx.closedTitle}</span>
        <span>{closed.length}</span>
        <span className={`font-mono ${TONE_CLASS[signTone(total)]}`}>{formatSignedMoney(total)}</span>
      </div>
      <Table
        columns={[
          { label: tx.colPosition },
          { label: tx.colSide },
          { label: tx.colVolume },
          { label: tx.colEntryShort },
          { label: tx.colExit },
          { label: tx.colPnl },
          { label: tx.colOpenTime },
          { label: tx.locate },
        ]}
      >
        {newestFirst(closed).map((p) => (
          <tr key={p.id} data-closed-row={p.id} className="border-b border-border/60">
            <td className={cell}>#{p.id}</td>
            <td className={`${cell} ${sideClass(p.side)}`}>{sideText(p.side)}</td>
            <td data-closed-volume className={cell}>
              {formatLots(closedVolume(p, positions, orders))}
            </td>
            <td className={cell}>{formatPrice(p.avgEntryPrice, digits)}</td>
            <td className={cell}>{formatPrice(p.closePrice, digits)}</td>
            <td className={`${cell} ${TONE_CLASS[signTone(p.realizedPnl ?? 0)]}`}>{formatSignedMoney(p.realizedPnl ?? 0)}</td>
            <td className={cell}>{formatDeskTime(p.openedAtMs)}</td>
            <td className={`${cell} font-sans`}>
              <Button tone="ghost" className={smallButton} onClick={() => locate(p.openedAtMs)}>
                {tx.locate}
              </Button>
            </td>
          </tr>
        ))}
      </Table>
    </div>
  );
}

/** Title of the trade-list header for each list tab. */
export function tradeListTitle(state: DeskState, tab: "positions" | "orders" | "closedTrades"): string {
  const s = snapshotOf(state);
  if (tab === "positions") return tx.positionsHeader(openPositions(s).length);
  if (tab === "closedTrades") return tx.closedHeader(closedPositions(s).length);
  const orders = s?.orders ?? [];
  return tx.ordersHeader(pendingEntryOrders(orders), orders.length);
}
