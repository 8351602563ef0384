// The report's structure mode: how the trades line up with the confirmed Chan buy/sell points.
import type { ReactNode } from "react";
import { fmt } from "../../../desk/report/reportModel";
import { Cells, Section, signClass } from "./reportParts";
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
    <Section name="structure" title="Chan V1 买卖点复盘" extra={`${review.signalCount} 个已确认买卖点`}>
      <p className="mb-2 text-sm text-muted-foreground">仅统计本项目交易样本，不代表买卖点胜率或预测概率。</p>
      <Cells
        cells={[
          ["顺势交易", review.alignedTrades],
          ["逆势交易", review.againstTrades],
          ["无匹配", review.noSignalTrades],
          ["顺结构率", fmt.rate(review.alignmentRate)],
          ["买卖点覆盖", fmt.rate(review.coverageRate)],
        ]}
      />
      <div className="mt-3 grid gap-2 md:grid-cols-2">
        <div data-structure-insight={insight.status} className="rounded border border-border p-2 text-sm">
          <div className="text-xs text-muted-foreground">执行一致性诊断</div>
          <div className="flex items-center gap-2">
            <span data-insight-title className={`font-medium ${statusClass[insight.status]}`}>
              {insight.title}
            </span>
            <span className="rounded bg-muted px-1.5 text-xs">{statusBadges[insight.status]}</span>
          </div>
          <div className="text-xs text-muted-foreground">{insight.detail}</div>
          <div className="mt-1 flex gap-4 font-mono text-xs">
            <span>
              顺结构收益差 <span className={signClass(insight.edgeR)}>{fmt.r(insight.edgeR)}</span>
            </span>
            <span>
              单笔执行差 <span className={signClass(insight.edgePnl)}>{fmt.signed(insight.edgePnl)}</span>
            </span>
          </div>
        </div>
        <div className="rounded border border-border p-2 text-sm">
          <div className="text-xs text-muted-foreground">训练诊断</div>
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
      <h4 className="mt-3 text-sm font-medium">结构方向表现</h4>
      <Table
        name="alignment"
        head={["分类", "已平/总数", "样本胜率", "净盈亏", "平均R"]}
        rows={review.byAlignment.map((g) => [g.label, fmt.closedOfTotal(g.closedTrades, g.trades), fmt.rate(g.winRate), <span className={signClass(g.netProfit)}>{fmt.signed(g.netProfit)}</span>, fmt.r(g.avgR)])}
      />
      <h4 className="mt-3 text-sm font-medium">买卖点类型表现</h4>
      {review.bySignalKind.length ? (
        <Table
          name="kind"
          head={["信号", "已平/总数", "顺结构率", "净盈亏"]}
          rows={review.bySignalKind.map((g) => [g.label, fmt.closedOfTotal(g.closedTrades, g.trades), fmt.rate(g.alignedRate), fmt.signed(g.netProfit)])}
        />
      ) : (
        <p className="text-sm text-muted-foreground">暂无匹配到具体缠论买卖点的交易。</p>
      )}
      {review.rows.length ? (
        <Table
          name="rows"
          head={["仓位", "方向", "开仓时间", "入场价", "结构证据", "时差", "价差", "实际风险收益", "结论"]}
          rows={review.rows.map((r) => [
            `#${r.positionId}`,
            r.side === "buy" ? "买入" : "卖出",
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
        <p className="mt-2 text-sm text-muted-foreground">有开仓记录后，会自动判断这笔交易是否顺着最近的缠论买卖点。</p>
      )}
      <p data-match-window className="mt-2 text-xs text-muted-foreground">
        信号查找范围：{fmt.duration(review.matchWindowMs)}；优先匹配开仓前最近信号。
      </p>
    </Section>
  );
}
