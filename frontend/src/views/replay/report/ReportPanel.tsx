// The trade report (a lazily loaded chunk): review statistics of the open
// session in six modes, computed from what the desk already holds.
import { closedVolume, formatRatio } from "../../../desk/terminal/figures";
import { useMemo, type ReactNode } from "react";
import { t } from "../../../i18n";
import { reportPanelTexts as R } from "../../../i18n/reportPanel";
import { Button } from "../../../components/ui/Button";
import { downloadText } from "../../../lib/download";
import { exportBaseName, htmlReport, lifecycleCsv, ordersCsv, structureCsv, waveTrainingCsv } from "../../../desk/report/reportExports";
import { StructureSection } from "./StructureSection";
import { Cells, Section, sevClass, signClass } from "./reportParts";
import { WaveCell, WaveCheckpointsSection, WaveTrainingSection } from "./WaveSections";
import { waveViews, type WaveBookmark, type WaveInputs, type WaveSession } from "../../../desk/report/waveReport";
import type { WaveCheckpointRecord, WaveTeachingRecord } from "../../../desk/wave/waveRecords";
import { structureReview, type ReviewSignal, type StructureReview } from "../../../desk/report/structureReview";
import type { JournalEntry, TradingSnapshot } from "../../../desk/deskPorts";
import type { TradeHistoryImport } from "../../../desk/analysis/analysisModel";
import {
  advancedEvents,
  aiItems,
  aiKindName,
  closedOf,
  disciplineRanking,
  fmt,
  habitMark,
  hourHeat,
  importedTotals,
  isNum,
  mistakeCounts,
  performanceSummary,
  pnlDistribution,
  priorityName,
  qualityScore,
  rowsText,
  sessionStats,
  stageNames,
  tradeRRows,
  tradingHabits,
  typeNames,
} from "../../../desk/report/reportModel";

export type ReportMode = "overview" | "quality" | "structure" | "performance" | "orders" | "export";

export interface ReportPanelProps {
  project: { symbol: string; digits: number; path: string } | null;
  account: TradingSnapshot | null;
  journal: JournalEntry[];
  externalTradeHistory?: TradeHistoryImport[];
  /** The confirmed Chan buy/sell points of the desk's current analysis. */
  structureSignals?: readonly ReviewSignal[];
  digits?: number;
  /** The project's wave teaching and checkpoint records, the desk's bookmarks and practice session. */
  waveTeaching?: WaveTeachingRecord;
  waveCheckpoints?: WaveCheckpointRecord;
  waveBookmarks?: readonly WaveBookmark[];
  waveSession?: WaveSession | null;
  /** Moves the chart to a wave checkpoint; without it the locate buttons are disabled. */
  onNavigateWaveCheckpoint?: (checkpointId: string) => void;
  mode?: ReportMode;
}

function waveInputs(p: ReportPanelProps): WaveInputs | null {
  if (!p.waveTeaching && !p.waveCheckpoints) return null;
  return {
    teaching: p.waveTeaching ?? { enabled: false, hintLevel: "rules", attempts: [] },
    checkpoints: p.waveCheckpoints ?? { items: [] },
    bookmarks: p.waveBookmarks ?? [],
    session: p.waveSession ?? null,
  };
}

function Bars({ bars }: { bars: { height: number; tone: "positive" | "negative" | "neutral"; tip: string }[] }) {
  const tone = { positive: "bg-bull", negative: "bg-bear", neutral: "bg-muted" };
  return (
    <div className="flex h-24 items-end gap-0.5">
      {bars.map((b, i) => (
        <div key={i} title={b.tip} className={`flex-1 rounded-t ${tone[b.tone]}`} style={{ height: `${b.height}%` }} />
      ))}
    </div>
  );
}

const CSV = "text/csv;charset=utf-8";

function ExportRow(props: ReportPanelProps & { imports: TradeHistoryImport[]; structure: StructureReview; digits: number; wave: WaveInputs | null; waveTraining: ReturnType<typeof waveViews>["training"] }) {
  const base = exportBaseName(props.project?.symbol);
  const buttons: [string, () => void, string?][] = [
    [t("report.exportCsv"), () => downloadText(`${base}-orders.csv`, ordersCsv(props.account, props.digits), CSV)],
    [
      R.lifecycleCsv,
      () => downloadText(`${base}-advanced-lifecycle.csv`, lifecycleCsv(props.account, props.journal), CSV),
      R.lifecycleCsvHint,
    ],
    [
      R.structureCsv,
      () => downloadText(`${base}-structure-signals.csv`, structureCsv(props.project, props.structure, props.digits), CSV),
      R.structureCsvHint,
    ],
    [
      R.waveCsv,
      () => downloadText(`${base}-wave-training.csv`, waveTrainingCsv(props.project, props.waveTraining), CSV),
      R.waveCsvHint,
    ],
    [
      t("report.exportHtml"),
      () =>
        downloadText(
          `${base}-report.html`,
          htmlReport({ project: props.project, account: props.account, journal: props.journal, imports: props.imports, signals: props.structureSignals, wave: props.wave, nowMs: Date.now() }),
          "text/html;charset=utf-8",
        ),
    ],
  ];
  return (
    <section data-report-section="export" className="flex flex-wrap items-center gap-2">
      {buttons.map(([label, run, tip]) => (
        <Button key={label} data-report-export={label} title={tip} onClick={run}>
          {label}
        </Button>
      ))}
      <span className="text-xs text-muted-foreground">{t("report.downloadHint")}</span>
    </section>
  );
}

export default function ReportPanel(props: ReportPanelProps) {
  const { account, journal } = props;
  const mode = props.mode ?? "overview";
  const imports = useMemo(() => props.externalTradeHistory ?? [], [props.externalTradeHistory]);
  const perf = useMemo(() => performanceSummary(account, journal), [account, journal]);
  const quality = useMemo(() => qualityScore(account, journal), [account, journal]);
  const issues = useMemo(() => disciplineRanking(account, journal), [account, journal]);
  const mistakes = useMemo(() => mistakeCounts(journal), [journal]);
  const rows = useMemo(() => tradeRRows(account, journal), [account, journal]);
  const advanced = useMemo(() => advancedEvents(account, journal), [account, journal]);
  const ai = useMemo(() => aiItems(journal), [journal]);
  const totals = useMemo(() => importedTotals(imports), [imports]);
  const closed = useMemo(() => closedOf(account), [account]);
  const digits = isNum(props.digits) ? props.digits : (props.project?.digits ?? 5);
  const wave = useMemo(() => waveInputs(props), [props.waveTeaching, props.waveCheckpoints, props.waveBookmarks, props.waveSession]);
  const waveView = useMemo(() => waveViews(wave, account?.positions), [wave, account]);
  const navigate = props.onNavigateWaveCheckpoint;
  const structure = useMemo(() => structureReview(account, journal, props.structureSignals, digits), [account, journal, props.structureSignals, digits]);

  const overview = (
    <>
      <Section name="figures" title={R.figures}>
        <Cells
          cells={[
            [t("report.totalTrades"), perf.filledCount],
            [t("report.winRate"), perf.filledCount ? `${(perf.winRate * 100).toFixed(1)}%` : "—"],
            [t("report.profitFactor"), formatRatio(perf.profitFactor)],
            [t("report.netProfit"), perf.netProfit.toFixed(2), perf.netProfit >= 0 ? "text-bull" : "text-bear"],
            [R.avgR, isNum(perf.avgR) ? perf.avgR.toFixed(2) : "—", signClass(perf.avgR)],
            [R.planned, `${perf.plannedTrades}/${perf.reviewedTrades}`],
            [R.commission, account ? fmt.money(account.commissionPaid) : "—"],
          ]}
        />
      </Section>
      {imports.length > 0 && (
        <Section name="imports" title={R.imports} extra={R.fileCount(imports.length)}>
          <Cells
            cells={[
              [R.trades, totals.trades],
              [R.winRate, `${totals.winRate.toFixed(1)}%`],
              [R.net, fmt.signed(totals.netProfit), signClass(totals.netProfit)],
              [R.commission, fmt.signed(totals.commission)],
              [R.symbols, totals.symbols],
              [R.rows, rowsText(totals)],
              [R.issues, totals.issues],
            ]}
          />
        </Section>
      )}
      {waveView.rows.length > 0 && <WaveCheckpointsSection rows={waveView.rows} onNavigate={navigate} />}
    </>
  );

  const scoreClass = quality.score >= 80 ? "text-bull" : quality.score >= 60 ? "text-amber-600" : "text-bear";
  const issueSum = issues.reduce((a, i) => a + i.count, 0);
  const mistakeSum = mistakes.reduce((a, m) => a + m.count, 0);
  const qualityView = (
    <>
      <Section name="quality" title={R.quality} extra={<span data-quality-score className={scoreClass}>{quality.score}</span>}>
        <Cells
          cells={[
            [R.planComplete, `${quality.planCompleteness}%`],
            [R.withSl, `${quality.slCoverage}%`],
            [R.riskCompliance, `${quality.riskCompliance}%`],
            [R.reviewCoverage, `${quality.reviewCoverage}%`],
            [R.earlyExit, quality.earlyExitCount],
          ]}
        />
      </Section>
      <WaveTrainingSection report={waveView.training} onNavigate={navigate} />
      <Section name="discipline" title={R.discipline} extra={issueSum}>
        <ul className="space-y-1 text-sm">
          {issues.map((i) => (
            <li key={i.title} data-ranked-issue className="flex items-start gap-2">
              <span className={`rounded px-1.5 text-xs ${sevClass[i.severity]}`}>{i.count}</span>
              <div>
                <div className="font-medium">{i.title}</div>
                <div className="text-xs text-muted-foreground">{i.detail}</div>
              </div>
            </li>
          ))}
        </ul>
      </Section>
      {ai.length > 0 && (
        <Section name="ai" title={R.ai} extra={ai.length}>
          <ul className="space-y-2 text-sm">
            {ai.slice(0, 4).map((item) => (
              <li key={item.id}>
                <span className={`rounded px-1.5 text-xs ${item.qualityScore >= 90 ? "text-bull" : item.qualityScore >= 70 ? "text-amber-600" : "text-bear"}`}>
                  {item.qualityLabel} {item.qualityScore}
                </span>{" "}
                <span className="font-medium">{item.title}</span> <span className="text-xs text-muted-foreground">{fmt.time(item.timeMs)} · {aiKindName(item.analysisKind)}</span>
                <div className="text-xs">{item.summary || "—"}</div>
                {item.actionItems.slice(0, 3).map((a, i) => (
                  <div key={i} className="text-xs text-muted-foreground">
                    {priorityName(a.priority)} {a.title}
                  </div>
                ))}
              </li>
            ))}
          </ul>
        </Section>
      )}
      <Section name="mistakes" title={R.mistakes} extra={mistakeSum}>
        {mistakes.length === 0 ? (
          <p className="text-sm text-muted-foreground">{R.noMistakes}</p>
        ) : (
          <ul className="space-y-1 text-sm">
            {mistakes.map((m) => (
              <li key={m.id} data-mistake-count={m.id}>
                <div className="flex justify-between">
                  <span>{m.label}</span>
                  <span>{m.count}</span>
                </div>
                <div className="h-1.5 rounded bg-primary/60" style={{ width: `${Math.max(6, m.percent)}%` }} />
              </li>
            ))}
          </ul>
        )}
      </Section>
    </>
  );

  const heat = hourHeat(closed);
  const maxHeat = Math.max(1, ...heat.map((c) => c.count));
  const dist = pnlDistribution(closed);
  const maxDist = Math.max(1, ...dist.map((b) => b.count));
  const habits = tradingHabits(closed, (p) => closedVolume(p, account?.positions ?? [], account?.orders ?? []));
  const performance = (
    <>
      <Section name="trade-r" title={R.tradeR} extra={rows.length}>
        {rows.length === 0 ? (
          <p className="text-sm text-muted-foreground">{R.noRows}</p>
        ) : (
          <table className="w-full text-left text-xs">
            <thead className="text-muted-foreground">
              <tr>
                {R.tradeRHeads.map((h) => (
                  <th key={h}>{h}</th>
                ))}
              </tr>
            </thead>
            <tbody className="font-mono">
              {rows.map((r) => (
                <tr key={r.positionId} data-r-row={r.positionId} className="border-t border-border/60">
                  <td>{r.positionId}</td>
                  <td>{r.side === "sell" ? R.sell : R.buy}</td>
                  <td>
                    <WaveCell link={waveView.links.find((l) => l.positionId === r.positionId)} onNavigate={navigate} />
                  </td>
                  <td>{fmt.r(r.plannedR)}</td>
                  <td className={signClass(r.actualR)}>{fmt.r(r.actualR)}</td>
                  <td>{fmt.r(r.maxFavorableR)}</td>
                  <td>{fmt.r(r.maxAdverseR)}</td>
                  <td>{fmt.money(r.commission)}</td>
                  <td>{fmt.money(r.swap)}</td>
                  <td className={signClass(r.realizedPnl)}>{fmt.signed(r.realizedPnl)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </Section>
      {closed.length > 0 && (
        <>
          <Section name="heat" title={R.heat}>
            <Bars
              bars={heat.map((c) => ({
                height: Math.max(4, (c.count / maxHeat) * 100),
                tone: c.count === 0 ? "neutral" : c.pnl >= 0 ? "positive" : "negative",
                tip: R.heatTip(c.hour, c.count, c.pnl.toFixed(2)),
              }))}
            />
          </Section>
          <Section name="sessions" title={R.sessions}>
            <Cells
              cells={sessionStats(closed).map((s) => [
                s.name,
                R.sessionCell(s.trades, s.trades ? Math.round((s.wins / s.trades) * 100) : 0, (s.pnl >= 0 ? "+" : "") + s.pnl.toFixed(2)),
                signClass(s.pnl),
              ])}
            />
          </Section>
          <Section name="distribution" title={R.distribution}>
            <Bars
              bars={dist.map((b) => ({
                height: Math.max(2, (b.count / maxDist) * 100),
                tone: b.positive ? "positive" : "negative",
                tip: R.distributionTip(b.lo.toFixed(2), b.hi.toFixed(2), b.count),
              }))}
            />
          </Section>
        </>
      )}
      {habits && (
        <Section name="habits" title={R.habits}>
          <ul className="space-y-1 text-sm">
            {habits.map((h) => (
              <li key={h.title} data-habit={h.level}>
                {habitMark[h.level]} <span className="font-medium">{h.title}</span>
                <div className="text-xs text-muted-foreground">{h.detail}</div>
              </li>
            ))}
          </ul>
        </Section>
      )}
    </>
  );

  const orders = (
    <Section name="orders" title={R.orders} extra={advanced.events.length}>
      <Cells
        cells={[
          [R.oco, advanced.summary.oco],
          [R.ifd, advanced.summary.ifd],
          [R.reverse, advanced.summary.reverse],
          [R.ladderTp, advanced.summary.ladderTp],
          [R.completed, advanced.summary.completed],
        ]}
      />
      {advanced.events.length === 0 ? (
        <p className="mt-2 text-sm text-muted-foreground">{R.noOrders}</p>
      ) : (
        <table className="mt-2 w-full text-left text-xs">
          <thead className="text-muted-foreground">
            <tr>
              {R.orderHeads.map((h) => (
                <th key={h}>{h}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {advanced.events.map((e) => (
              <tr key={e.id} className="border-t border-border/60">
                <td className="font-mono">{fmt.time(e.timeMs) || "—"}</td>
                <td>{typeNames[e.type]}</td>
                <td>{stageNames[e.stage]}</td>
                <td>{e.links || "—"}</td>
                <td>{e.statuses || "—"}</td>
                <td>
                  <div>{e.title || "—"}</div>
                  <div className="text-muted-foreground">{e.detail}</div>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </Section>
  );

  const body: Record<ReportMode, ReactNode> = {
    overview,
    quality: qualityView,
    structure: <StructureSection review={structure} digits={digits} />,
    performance,
    orders,
    export: <ExportRow {...props} imports={imports} structure={structure} digits={digits} wave={wave} waveTraining={waveView.training} />,
  };
  return (
    <div data-report-panel={mode} className="space-y-3">
      <h2 className="text-lg font-semibold">{t("report.title")}</h2>
      {body[mode]}
    </div>
  );
}
