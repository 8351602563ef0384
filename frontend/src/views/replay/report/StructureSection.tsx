// The report's structure mode: how the trades line up with the confirmed Chan buy/sell points.
import type { ReactNode } from "react";
import { fmt } from "../../../desk/report/reportModel";
import { Cells, Section, signClass } from "./reportParts";
import { structureReportTexts as S } from "../../../i18n/structureReport";
import { conclusionLabels, statusBadges, toneNames, type InsightStatus, type StructureReview, type Tone } from "../../../desk/report/structureReview";

const statusClass: Record<InsightStatus, string> = { stable: "text-bull", mixed: "text-amber-600", deviating: "text-bear", insufficient: "text-muted-foreground" };
const toneDot: Record<Tone, string> = { positive: "bg-bull", warning: "bg-amber-500", danger: "bg-bear", neutral: "bg-muted-foreground" };

function Table({ head, rows, name }: { head: string[]; rows: ReactNode[][]; name: string }) {
  return (
    <table data-structure-table={name} className="mt-2 w-full text-left text-xs">
      <thead className="text-muted-foreground">
        <tr>
          {head.map((h) => (
            <th key={h}>{h}</th>
          ))}
        </tr>
      </thead>
      <tbody>
        {rows.map((r, i) => (
          <tr key={i} className="border-t border-border/60">
            {r.map((c, j) => (
              <td key={j}>{c}</td>
            ))}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function StructureSection({ review, digits }: { review: StructureReview; digits: number }) {
  const { insight } = review;
  return (
    <Section name="structure" title={S.title} extra={S.signalCount(review.signalCount)}>
      <p className="mb-2 text-sm text-muted-foreground">{S.note}</p>
      <Cells
        cells={[
          [S.aligned, review.alignedTrades],
          [S.against, review.againstTrades],
          [S.noMatch, review.noSignalTrades],
          [S.alignmentRate, fmt.rate(review.alignmentRate)],
          [S.coverage, fmt.rate(review.coverageRate)],
        ]}
      />
      <div className="mt-3 grid gap-2 md:grid-cols-2">
        <div data-structure-insight={insight.status} className="rounded border border-border p-2 text-sm">
          <div className="text-xs text-muted-foreground">{S.consistency}</div>
          <div className="flex items-center gap-2">
            <span data-insight-title className={`font-medium ${statusClass[insight.status]}`}>
              {insight.title}
            </span>
            <span className="rounded bg-muted px-1.5 text-xs">{statusBadges[insight.status]}</span>
          </div>
          <div className="text-xs text-muted-foreground">{insight.detail}</div>
          <div className="mt-1 flex gap-4 font-mono text-xs">
            <span>
              {S.edgeR} <span className={signClass(insight.edgeR)}>{fmt.r(insight.edgeR)}</span>
            </span>
            <span>
              {S.edgePnl} <span className={signClass(insight.edgePnl)}>{fmt.signed(insight.edgePnl)}</span>
            </span>
          </div>
        </div>
        <div className="rounded border border-border p-2 text-sm">
          <div className="text-xs text-muted-foreground">{S.training}</div>
          <div data-primary-focus className="font-medium">
            {insight.primaryFocus}
          </div>
          <ul className="mt-1 space-y-1">
            {insight.actions.map((a) => (
              <li key={a.title} data-structure-action={a.tone} className="flex items-start gap-2 text-xs">
                <span className={`mt-1 inline-block size-2 shrink-0 rounded-full ${toneDot[a.tone]}`} title={toneNames[a.tone]} />
                <span>
                  <span className="font-medium">{a.title}</span>
                  <span className="block text-muted-foreground">{a.detail}</span>
                </span>
              </li>
            ))}
          </ul>
        </div>
      </div>
      <h4 className="mt-3 text-sm font-medium">{S.byDirection}</h4>
      <Table
        name="alignment"
        head={S.directionHead}
        rows={review.byAlignment.map((g) => [g.label, fmt.closedOfTotal(g.closedTrades, g.trades), fmt.rate(g.winRate), <span className={signClass(g.netProfit)}>{fmt.signed(g.netProfit)}</span>, fmt.r(g.avgR)])}
      />
      <h4 className="mt-3 text-sm font-medium">{S.bySignal}</h4>
      {review.bySignalKind.length ? (
        <Table
          name="kind"
          head={S.signalHead}
          rows={review.bySignalKind.map((g) => [g.label, fmt.closedOfTotal(g.closedTrades, g.trades), fmt.rate(g.alignedRate), fmt.signed(g.netProfit)])}
        />
      ) : (
        <p className="text-sm text-muted-foreground">{S.noSignalTrades}</p>
      )}
      {review.rows.length ? (
        <Table
          name="rows"
          head={S.tradeHead}
          rows={review.rows.map((r) => [
            `#${r.positionId}`,
            r.side === "buy" ? S.buy : S.sell,
            fmt.time(r.openedAtMs),
            fmt.price(r.entryPrice, digits),
            <>
              <div>{r.signalLabel}</div>
              {r.signalReason && <div className="text-muted-foreground">{r.signalReason}</div>}
            </>,
            fmt.timeDiff(r.timeDeltaMs),
            fmt.price(r.priceDistance, digits),
            fmt.r(r.actualR),
            <span data-structure-conclusion={r.alignment}>{conclusionLabels[r.alignment]}</span>,
          ])}
        />
      ) : (
        <p className="mt-2 text-sm text-muted-foreground">{S.noTrades}</p>
      )}
      <p data-match-window className="mt-2 text-xs text-muted-foreground">
        {S.matchWindow(fmt.duration(review.matchWindowMs))}
      </p>
    </Section>
  );
}
