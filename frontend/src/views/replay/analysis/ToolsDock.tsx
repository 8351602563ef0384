// The tools overview (a lazily loaded chunk): data health with located
// anomalies, quick tools, imported trade histories, bookmarks and the closed
// trades to revisit.
import { analysisTexts as T, historyZones } from "../../../i18n/analysis";
import { Button } from "../../../components/ui/Button";
import type { TradingSnapshot } from "../../../desk/deskPorts";
import type { OpenProject } from "../../../desk/types";
import { closedPositions, closedVolume, formatLots, formatSignedMoney, isNum } from "../../../desk/terminal/figures";
import { terminalTexts } from "../../../i18n/terminal";
import { chartDeskTexts as CD } from "../../../i18n/chartDesk";
import { formatDeskTime } from "../../../desk/time";
import { healthKind, importRowsText, zoneText, type HealthReport, type TradeHistoryImport } from "../../../desk/analysis/analysisModel";
import type { DiagnosticsResult } from "../../../desk/analysis/analysisDesk";
import { severityClass } from "./AuditDock";

const MAX_ANOMALIES = 12;

export interface ToolsDockProps {
  bookmarks: unknown[];
  imports: TradeHistoryImport[];
  zone: number;
  health: HealthReport | null;
  healthLoading: boolean;
  healthNotice: string | null;
  diagnostics: DiagnosticsResult | null;
  project: OpenProject | null;
  account: TradingSnapshot | null;
  busy: boolean;
  onImport(): void;
  onZone(minutes: number): void;
  onRefreshHealth(): void;
  onExportDiagnostics(): void;
  onOpenDiagnostics(): void;
  onRemoveImport(index: number): void;
  onRandomPosition(): void;
  onAddBookmark(): void;
  onRemoveBookmark(id: number): void;
  onJumpToBookmark(cursor: number): void;
  onExportTrades(): void;
  onLocate(timeMs: number): void;
}

interface Bookmark {
  id: number;
  cursor: number;
  label: string;
}

const asBookmark = (v: unknown): Bookmark | null => {
  const b = v as Partial<Bookmark> | null;
  return b && isNum(b.id) && isNum(b.cursor) ? { id: b.id, cursor: b.cursor, label: typeof b.label === "string" ? b.label : "" } : null;
};

const signClass = (v: number) => (v > 0 ? "text-bull" : v < 0 ? "text-bear" : "");
const side = (s: string) => (s === "sell" ? terminalTexts.sell : terminalTexts.buy);

function Card({ title, extra, children, name }: { title: string; extra?: React.ReactNode; children: React.ReactNode; name: string }) {
  return (
    <section data-tools-card={name} className="rounded-md border border-border p-3">
      <h3 className="mb-2 flex items-center gap-2 font-semibold">
        {title}
        {extra}
      </h3>
      {children}
    </section>
  );
}

function HealthCard(p: ToolsDockProps) {
  const q = p.health?.quality;
  const score = isNum(q?.score) ? q!.score! : null;
  const notes = (q?.notes?.length ? q.notes : p.healthNotice ? [p.healthNotice] : [T.waitingHealth]).slice(0, 2);
  return (
    <Card name="health" title={T.healthTitle} extra={
      <Button className="ml-auto" disabled={p.healthLoading} onClick={p.onRefreshHealth} data-health-refresh>
        {p.healthLoading ? T.checking : T.refresh}
      </Button>
    }>
      <dl className="grid grid-cols-2 gap-1 text-sm">
        <dt className="text-muted-foreground">{T.score}</dt>
        <dd data-health-score className={score !== null && score < 70 ? "text-bear" : ""}>
          {p.health && score !== null ? `${q?.label ?? ""} ${score}` : "-"}
        </dd>
        <dt className="text-muted-foreground">{T.bars}</dt>
        <dd data-health-bars>{isNum(p.health?.barCount) ? p.health!.barCount : "-"}</dd>
      </dl>
      {notes.map((n, i) => (
        <p key={i} data-health-note className="mt-1 text-xs text-muted-foreground">
          {n}
        </p>
      ))}
    </Card>
  );
}

function AnomalyCard(p: ToolsDockProps) {
  const issues = p.health?.issues ?? [];
  const digits = p.project?.digits ?? 5;
  const one = (v: number) => v.toFixed(1);
  return (
    <Card name="anomalies" title={T.anomalies} extra={<span className="text-xs text-muted-foreground">{issues.length}</span>}>
      {issues.length === 0 ? (
        <p className="text-sm text-muted-foreground">{p.health || p.healthNotice ? T.noAnomalies : T.refreshForAnomalies}</p>
      ) : (
        <ul className="space-y-1 text-xs">
          {issues.slice(0, MAX_ANOMALIES).map((issue, i) => {
            const kind = healthKind(issue.kind);
            return (
              <li key={i} data-anomaly={issue.kind} className="flex flex-wrap items-center gap-2">
                <span className={`rounded px-1.5 ${severityClass[kind.severity]}`}>{kind.label}</span>
                <span>{issue.message}</span>
                {isNum(issue.idx) && <span className="font-mono">#{issue.idx}</span>}
                {isNum(issue.deltaMs) && <span>Δ {one(Math.abs(issue.deltaMs))} ms</span>}
                {isNum(issue.spreadPoints) && <span>{CD.spreadPrefix}{one(issue.spreadPoints)} pt</span>}
                {isNum(issue.bid) && isNum(issue.ask) && (
                  <span className="font-mono">
                    {issue.bid.toFixed(digits)} / {issue.ask.toFixed(digits)}
                  </span>
                )}
                {isNum(issue.timeMs) && (
                  <button type="button" className="text-primary hover:underline" onClick={() => p.onLocate(issue.timeMs!)}>
                    {T.locateAt(formatDeskTime(issue.timeMs))}
                  </button>
                )}
              </li>
            );
          })}
          {issues.length > MAX_ANOMALIES && <li className="text-muted-foreground">{T.moreAnomalies(issues.length - MAX_ANOMALIES)}</li>}
        </ul>
      )}
    </Card>
  );
}

function QuickTools(p: ToolsDockProps) {
  const hasClosed = closedPositions(p.account).length > 0;
  return (
    <Card name="quick" title={T.toolsTitle}>
      <div className="flex flex-wrap gap-2">
        <Button data-export-trades disabled={!hasClosed} onClick={p.onExportTrades}>
          {T.exportCsv}
        </Button>
        <Button disabled={p.busy} onClick={p.onRandomPosition}>
          {T.randomPosition}
        </Button>
        <Button data-add-bookmark onClick={p.onAddBookmark}>
          {T.addBookmark}
        </Button>
        <Button data-import-history disabled={p.busy} onClick={p.onImport}>
          {T.importHistory}
        </Button>
        <select
          aria-label={historyZones[0]!.label}
          data-history-zone
          className="h-8 rounded-md border border-border bg-background px-1 text-sm"
          value={p.zone}
          onChange={(e) => p.onZone(Number(e.target.value))}
        >
          {historyZones.map((z) => (
            <option key={z.minutes} value={z.minutes}>
              {z.label}
            </option>
          ))}
        </select>
        <Button data-export-diagnostics disabled={p.busy} onClick={p.onExportDiagnostics}>
          {T.exportDiagnostics}
        </Button>
        <Button disabled={p.busy} onClick={p.onOpenDiagnostics}>
          {T.openDiagnostics}
        </Button>
      </div>
      <p className="mt-2 text-xs text-muted-foreground">{T.diagnosticsNote}</p>
      {p.diagnostics && (
        <div data-diagnostics className="mt-1 text-xs">
          <div>{T.diagnosticsPath(p.diagnostics.path)}</div>
          <div>{T.diagnosticsCounts(p.diagnostics.recentErrorCount, p.diagnostics.recentLogCount, p.diagnostics.quarantinedFileCount)}</div>
        </div>
      )}
    </Card>
  );
}

function HistoryCard(p: ToolsDockProps) {
  const trades = p.imports.reduce((sum, i) => sum + i.summary.tradeCount, 0);
  const net = p.imports.reduce((sum, i) => sum + i.summary.netProfit, 0);
  return (
    <Card name="history" title={T.historyTitle} extra={<span className="text-xs text-muted-foreground">{T.trades(trades)}</span>}>
      <dl className="mb-2 grid grid-cols-2 gap-1 text-sm">
        <dt className="text-muted-foreground">{T.importedNet}</dt>
        <dd className={signClass(net)}>{formatSignedMoney(net)}</dd>
        <dt className="text-muted-foreground">{T.fileCount}</dt>
        <dd>{p.imports.length}</dd>
      </dl>
      {p.imports.length === 0 ? (
        <p className="text-sm text-muted-foreground">{T.historyEmpty}</p>
      ) : (
        <ul className="space-y-1 text-xs">
          {p.imports.map((i, index) => {
            const hints = i.issues.length + i.issuesOmitted;
            return (
              <li key={`${i.importedAtMs}-${index}`} data-import={i.fileName} className="flex flex-wrap items-center gap-2 border-t border-border/60 pt-1">
                <span className="font-medium">{i.platform}</span>
                <span>{i.fileName}</span>
                <button type="button" aria-label={`${T.remove} ${i.fileName}`} className="text-muted-foreground hover:text-destructive" onClick={() => p.onRemoveImport(index)}>
                  {T.remove}
                </button>
                <span>{T.trades(i.summary.tradeCount)}</span>
                <span>{importRowsText(i)}</span>
                <span>{zoneText(i.timezoneOffsetMinutes)}</span>
                <span className={signClass(i.summary.netProfit)}>{formatSignedMoney(i.summary.netProfit)}</span>
                <span>
                  {i.summary.quality.label} {i.summary.quality.score}
                </span>
                <span>
                  {formatDeskTime(i.summary.firstMs)} → {formatDeskTime(i.summary.lastMs)}
                </span>
                {hints > 0 && <span className="text-amber-600">{T.hints(hints)}</span>}
              </li>
            );
          })}
        </ul>
      )}
    </Card>
  );
}

function BookmarkCard(p: ToolsDockProps) {
  const marks = p.bookmarks.map(asBookmark).filter((b): b is Bookmark => b !== null);
  const positions = p.account?.positions ?? [];
  const orders = p.account?.orders ?? [];
  return (
    <Card name="bookmarks" title={T.bookmarksTitle} extra={<span className="text-xs text-muted-foreground">{marks.length}</span>}>
      <ul className="space-y-1 text-xs">
        {marks.map((b) => (
          <li key={b.id} data-bookmark={b.id} className="flex items-center gap-2">
            <button type="button" className="font-mono text-primary hover:underline" onClick={() => p.onJumpToBookmark(b.cursor)}>
              #{b.cursor}
            </button>
            <span>{b.label}</span>
            <button type="button" aria-label={`${T.remove} ${b.label}`} className="text-muted-foreground hover:text-destructive" onClick={() => p.onRemoveBookmark(b.id)}>
              {T.remove}
            </button>
          </li>
        ))}
        {closedPositions(p.account).map((pos) => {
          const pnl = isNum(pos.realizedPnl) ? pos.realizedPnl : 0;
          return (
            <li key={`pos-${pos.id}`} data-closed-trade={pos.id} className="flex items-center gap-2">
              <span>
                {side(pos.side)} {formatLots(closedVolume(pos, positions, orders))}
              </span>
              <span className={signClass(pnl)}>{formatSignedMoney(pnl)}</span>
              <Button tone="ghost" onClick={() => p.onLocate(pos.openedAtMs)}>
                {T.entry}
              </Button>
              <Button tone="ghost" disabled={!isNum(pos.closedAtMs)} onClick={() => p.onLocate(pos.closedAtMs!)}>
                {T.exit}
              </Button>
            </li>
          );
        })}
      </ul>
    </Card>
  );
}

export default function ToolsDock(props: ToolsDockProps) {
  return (
    <div data-tools className="grid gap-3 lg:grid-cols-2">
      <HealthCard {...props} />
      <AnomalyCard {...props} />
      <QuickTools {...props} />
      <HistoryCard {...props} />
      <BookmarkCard {...props} />
    </div>
  );
}
