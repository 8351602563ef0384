// The smaller tabs of the analysis dialog: the tick list, the annotations and
// the alerts with the OCO pairs.
import { useState } from "react";
import { Button } from "../../../components/ui/Button";
import { analysisTexts as T } from "../../../i18n/analysis";
import { terminalTexts } from "../../../i18n/terminal";
import type { AccountOrder } from "../../../desk/deskPorts";
import { deskDrawings, replayDesk } from "../../../desk/deskInstance";
import { ShapePanel } from "../chart/ShapePanel";
import type { DeskState } from "../../../desk/deskStore";
import { DeskPriceAlerts } from "../rules/DeskPractice";
import { formatDeskTime } from "../../../desk/time";
import { tradingOps } from "../../../desk/trading/tradingInstance";

const TICK_PAGE = 100;
const grouped = (n: number) => n.toLocaleString("en-US");

export function TickListTab({ state }: { state: DeskState }) {
  const desk = replayDesk();
  const p = state.project!;
  const page = state.tickPage;
  const start = page?.start ?? 0;
  const ticks = page?.ticks ?? [];
  const cursor = state.playState?.cursor ?? 0;
  const lastStart = Math.max(0, Math.floor((p.tickCount - 1) / TICK_PAGE) * TICK_PAGE);
  const timeOfDay = (ms: number) => formatDeskTime(ms).split(" ")[1] ?? "—";
  return (
    <div data-tick-list>
      <div className="mb-2 flex items-center gap-2 text-sm">
        <span className="font-semibold">{T.ticksTitle}</span>
        <span data-tick-range className="font-mono text-xs text-muted-foreground">
          {grouped(start)} – {grouped(start + Math.max(0, ticks.length - 1))} / {grouped(p.tickCount)}
        </span>
        <Button className="ml-auto" disabled={start <= 0 || state.busy} onClick={() => void desk.pageTicks(start - TICK_PAGE)}>
          {T.prevPage}
        </Button>
        <Button disabled={start >= lastStart || state.busy} onClick={() => void desk.pageTicks(start + TICK_PAGE)}>
          {T.nextPage}
        </Button>
      </div>
      {ticks.length === 0 ? (
        <p className="text-sm text-muted-foreground">{T.pageEnd}</p>
      ) : (
        <table className="w-full text-left font-mono text-xs">
          <thead className="text-muted-foreground">
            <tr>
              <th>{T.colIndex}</th>
              <th>{T.colTime}</th>
              <th>{T.colBid}</th>
              <th>{T.colAsk}</th>
              <th>{T.colSpread}</th>
            </tr>
          </thead>
          <tbody>
            {ticks.map((t) => (
              <tr key={t.idx} data-tick={t.idx} className={t.idx === cursor - 1 ? "bg-primary/15" : undefined}>
                <td>{t.idx}</td>
                <td>{timeOfDay(t.timeMs)}</td>
                <td>{t.bid.toFixed(p.digits)}</td>
                <td>{t.ask.toFixed(p.digits)}</td>
                <td>{((t.ask - t.bid) * 10 ** p.digits).toFixed(1)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}

/** The desk's own drawing objects, listed and added by numbers; changes go through the desk's edit history. */
export function AnnotationsTab({ state }: { state: DeskState }) {
  const drawings = deskDrawings();
  const bid = state.liveTick?.bid ?? state.account?.lastBid;
  const time = state.liveTick?.timeMs ?? state.account?.lastTickMs;
  return (
    <ShapePanel
      shapes={state.keptUi.shapes}
      currentPrice={typeof bid === "number" && Number.isFinite(bid) ? bid : null}
      currentTimeMs={typeof time === "number" && Number.isFinite(time) ? time : null}
      digits={state.project?.digits ?? 5}
      onAdd={(shape) => drawings.create(shape)}
      onRemove={(id) => drawings.remove(id)}
    />
  );
}

const kindText = (kind: string): string => ({ market: terminalTexts.kindMarket, limit: terminalTexts.kindLimit, stop: terminalTexts.kindStop })[kind] ?? kind;
const orderOption = (o: AccountOrder) => `#${o.id} ${o.side === "sell" ? terminalTexts.sell : terminalTexts.buy} ${kindText(o.kind)}`;

export function AlertsTab({ state, pending }: { state: DeskState; pending: AccountOrder[] }) {
  const trading = tradingOps(replayDesk());
  const [a, setA] = useState<number | null>(null);
  const [b, setB] = useState<number | null>(null);
  const pick = (v: string) => (v === "" ? null : Number(v));
  return (
    <div className="grid gap-3 lg:grid-cols-2">
      <DeskPriceAlerts state={state} />
      <section data-oco className="rounded-md border border-border p-3 text-sm">
        <h3 className="mb-2 font-semibold">
          {T.ocoTitle} <span className="text-xs text-muted-foreground">{state.ocoPairs.length}</span>
        </h3>
        {pending.length >= 2 ? (
          <div className="flex flex-wrap items-center gap-2">
            {[
              [a, setA],
              [b, setB],
            ].map(([value, set], i) => (
              <select
                key={i}
                aria-label={T.chooseOrder}
                className="h-8 rounded-md border border-border bg-background px-1"
                value={value === null ? "" : String(value)}
                onChange={(e) => (set as (v: number | null) => void)(pick(e.target.value))}
              >
                <option value="">{T.chooseOrder}</option>
                {pending.map((o) => (
                  <option key={o.id} value={o.id}>
                    {orderOption(o)}
                  </option>
                ))}
              </select>
            ))}
            <Button disabled={a === null || b === null || a === b} onClick={() => void trading.pairOrders(a, b)}>
              {T.link}
            </Button>
          </div>
        ) : (
          <p className="text-muted-foreground">{T.needTwoOrders}</p>
        )}
        <ul className="mt-2 space-y-1">
          {state.ocoPairs.map((pair) => (
            <li key={`${pair.a}-${pair.b}`} data-oco-pair className="flex items-center gap-2 font-mono">
              #{pair.a} ↔ #{pair.b}
              <button type="button" aria-label={`${T.remove} #${pair.a} ↔ #${pair.b}`} className="text-muted-foreground hover:text-destructive" onClick={() => void trading.unpairOrders(pair.a, pair.b)}>
                {T.remove}
              </button>
            </li>
          ))}
        </ul>
      </section>
    </div>
  );
}
