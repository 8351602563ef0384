// The terminal's account tabs: overview with the sample statistics, the
// equity curve and the account model (initial balance and cost model).
import type { KeyboardEvent, ReactNode } from "react";
import { t } from "../../../i18n";
import { terminalTexts as tx } from "../../../i18n/terminal";
import type { CostModel } from "../../../desk/deskPorts";
import type { DeskState } from "../../../desk/deskStore";
import type { EquityPoint } from "../../../desk/types";
import type { DeskAccount } from "../../../desk/terminal/account";
import {
  MODEL_FIELDS,
  closedPositions,
  committedNumber,
  costModelOf,
  formatLots,
  formatMoney,
  formatSignedMoney,
  isNum,
  openPositions,
  overviewMarginLevel,
  overviewStats,
  pendingOrders,
  roundReturn,
  signTone,
  spreadText,
  type ModelField,
  type Tone,
} from "../../../desk/terminal/figures";
import { snapshotOf, TONE_CLASS } from "./TradeLists";

function Card({ title, subtitle, children }: { title: string; subtitle?: string; children: ReactNode }) {
  return (
    <section className="min-w-0 flex-1 rounded-md border border-border bg-card p-3">
      <div className="mb-2 flex items-baseline gap-2">
        <h3 className="text-sm font-semibold">{title}</h3>
        {subtitle && <span className="text-xs text-muted-foreground">{subtitle}</span>}
      </div>
      <div className="grid grid-cols-2 gap-x-6 gap-y-1 text-xs">{children}</div>
    </section>
  );
}

function Row({ label, value, tone = "none" }: { label: string; value: string; tone?: Tone }) {
  return (
    <div className="flex justify-between gap-2">
      <span className="text-muted-foreground">{label}</span>
      <span data-overview={label} className={`font-mono tabular-nums ${TONE_CLASS[tone]}`}>
        {value}
      </span>
    </div>
  );
}

export function AccountOverview({ state }: { state: DeskState }) {
  const s = snapshotOf(state);
  const digits = state.project?.digits ?? 5;
  const live = state.liveTick;
  const [bid, ask] = live ? [live.bid, live.ask] : [s?.lastBid, s?.lastAsk];
  const hasQuote = isNum(bid) && isNum(ask) && bid > 0 && ask > 0;
  const open = openPositions(s);
  const lots = open.reduce((sum, p) => sum + p.volume, 0);
  const floating = isNum(s?.equity) && isNum(s?.balance) ? s.equity - s.balance : NaN;
  const result = roundReturn(s);
  const stats = overviewStats(closedPositions(s));
  return (
    <div data-account-overview className="flex h-full gap-3 overflow-auto p-3">
      <Card title={tx.overviewTitle} subtitle={tx.overviewSubtitle}>
        <Row label={tx.price} value={hasQuote ? `${bid.toFixed(digits)} / ${ask.toFixed(digits)}` : "—"} />
        <Row label={tx.spread} value={spreadText(bid, ask, digits)} />
        <Row label={tx.roundReturn} value={formatSignedMoney(result)} tone={signTone(result)} />
        <Row label={tx.balance} value={formatMoney(s?.balance)} />
        <Row
          label={tx.equity}
          value={formatMoney(s?.equity)}
          tone={isNum(s?.equity) && isNum(s?.balance) && s.equity >= s.balance ? "positive" : "none"}
        />
        <Row label={tx.floating} value={formatSignedMoney(floating)} tone={isNum(floating) ? signTone(floating) : "none"} />
        <Row label={tx.holdings} value={open.length ? tx.holdingsValue(open.length, formatLots(lots)) : tx.none} />
        <Row label={tx.pendingOrders} value={String(pendingOrders(s).length)} />
        <Row label={tx.usedMargin} value={formatMoney(s?.usedMargin)} />
        <Row label={tx.freeMargin} value={formatMoney(s?.freeMargin)} />
        <Row label={tx.marginLevel} value={overviewMarginLevel(s)} tone={s?.marginStopOut ? "negative" : "none"} />
        <Row label={tx.swap} value={formatMoney(s?.swapPaid)} />
      </Card>
      <Card title={tx.odds} subtitle={tx.oddsSubtitle}>
        <Row label={tx.closedCount} value={tx.trades(stats.closed)} />
        <Row label={tx.winRate} value={stats.winRate} />
        <Row label={tx.expectancy} value={stats.expectancy} />
        <Row label={tx.profitFactor} value={stats.profitFactor} />
        <Row label={tx.avgWin} value={stats.avgWin} />
        <Row label={tx.avgLoss} value={stats.avgLoss} />
        <Row label={tx.payoff} value={stats.payoff} />
        <Row label={tx.commission} value={formatMoney(s?.commissionPaid)} />
      </Card>
    </div>
  );
}

const CURVE_HEIGHT = 122;
const CURVE_WIDTH = 1000;

/** Polyline points of one series scaled into the chart box. */
function curvePath(points: readonly EquityPoint[], pick: (p: EquityPoint) => number, lo: number, hi: number): string {
  const span = hi - lo || 1;
  // A single point is drawn as a flat line across the box.
  const series = points.length === 1 ? [points[0], points[0]] : points;
  const last = series.length - 1;
  return series
    .map((p, i) => `${((i / last) * CURVE_WIDTH).toFixed(1)},${(CURVE_HEIGHT - 4 - ((pick(p) - lo) / span) * (CURVE_HEIGHT - 8)).toFixed(1)}`)
    .join(" ");
}

export function EquityCurve({ state }: { state: DeskState }) {
  const points = state.equityCurve.filter((p) => isNum(p.equity) && isNum(p.balance));
  const values = points.flatMap((p) => [p.equity, p.balance]);
  const lo = Math.min(...values);
  const hi = Math.max(...values);
  return (
    <div className="flex h-full flex-col p-3">
      <div className="mb-1 flex items-baseline gap-2 text-xs">
        <span className="text-sm font-semibold">{t("replay.equityTitle")}</span>
        <span data-equity-count className="text-muted-foreground">
          {points.length}
        </span>
        {points.length > 0 && (
          <span className="ml-auto font-mono text-muted-foreground">
            {formatMoney(lo)} – {formatMoney(hi)}
          </span>
        )}
      </div>
      {points.length === 0 ? (
        <div className="flex h-[122px] items-center justify-center text-xs text-muted-foreground">{t("replay.equityEmpty")}</div>
      ) : (
        <svg
          data-equity-curve
          viewBox={`0 0 ${CURVE_WIDTH} ${CURVE_HEIGHT}`}
          preserveAspectRatio="none"
          className="h-[122px] w-full rounded border border-border bg-background"
        >
          <polyline points={curvePath(points, (p) => p.balance, lo, hi)} fill="none" className="stroke-muted-foreground" strokeDasharray="6 4" strokeWidth={1} vectorEffect="non-scaling-stroke" />
          <polyline points={curvePath(points, (p) => p.equity, lo, hi)} fill="none" className="stroke-primary" strokeWidth={1.5} vectorEffect="non-scaling-stroke" />
        </svg>
      )}
    </div>
  );
}

export function AccountModel({ state, account }: { state: DeskState; account: DeskAccount }) {
  const s = snapshotOf(state);
  const model = costModelOf(s);
  const digits = state.project?.digits ?? 5;
  const valueOf = (field: ModelField) => (field === "initialBalance" ? state.initialBalance : model[field]);
  const commit = async (field: ModelField, input: HTMLInputElement) => {
    const value = committedNumber(input.value);
    if (value === valueOf(field)) return;
    if (value !== null) {
      if (field === "initialBalance") await account.setInitialBalance(value);
      else await account.changeCostModel({ [field]: value } as Partial<CostModel>);
    }
    // Show what the account holds now: the applied (normalised) value, or the old one after an ignored or refused entry.
    const settings = account.currentSettings();
    if (input.isConnected) input.value = String(field === "initialBalance" ? settings.initialBalance : settings.costModel[field]);
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") e.currentTarget.blur();
  };
  return (
    <div className="h-full overflow-auto p-3">
      <div className="mb-2 flex items-baseline gap-3 text-xs">
        <span className="text-sm font-semibold">{tx.modelTitle}</span>
        <span className="text-muted-foreground">{tx.positionMode}</span>
        <span data-position-mode>{s?.positionMode === "netting" ? tx.modeNettingLong : tx.modeHedgingLong}</span>
      </div>
      <div className="grid grid-cols-[repeat(auto-fill,minmax(170px,1fr))] gap-2 text-xs">
        {MODEL_FIELDS.map((spec) => {
          const value = valueOf(spec.field);
          return (
            <label key={spec.field} className="flex flex-col gap-0.5">
              <span className="text-muted-foreground">{spec.label}</span>
              <input
                key={`${spec.field}:${value}`}
                data-model-field={spec.field}
                type="number"
                className="h-7 rounded border border-border bg-background px-2 font-mono"
                defaultValue={value}
                min={spec.min ?? undefined}
                step={spec.step(digits)}
                disabled={!state.project}
                onBlur={(e) => void commit(spec.field, e.currentTarget)}
                onKeyDown={onKey}
              />
            </label>
          );
        })}
      </div>
    </div>
  );
}
