// The discipline check and the trade action timeline (a lazily loaded chunk).
import { analysisTexts as T } from "../../../i18n/analysis";
import { formatDeskTime } from "../../../desk/time";
import type { DisciplineIssue, TimelineEvent } from "../../../desk/analysis/analysisModel";

const MAX_ISSUES = 24;
const MAX_EVENTS = 80;

export const severityClass: Record<DisciplineIssue["severity"], string> = {
  high: "bg-destructive/15 text-destructive",
  medium: "bg-amber-500/15 text-amber-600",
  low: "bg-muted text-muted-foreground",
};

const toneClass: Record<TimelineEvent["tone"], string> = {
  positive: "text-bull",
  negative: "text-bear",
  warning: "text-amber-600",
  none: "",
  neutral: "",
};

export interface AuditDockProps {
  events: TimelineEvent[];
  issues: DisciplineIssue[];
  digits: number;
  onLocate(timeMs: number): void;
}

export default function AuditDock({ events, issues, digits, onLocate }: AuditDockProps) {
  return (
    <div className="grid gap-3 lg:grid-cols-2">
      <section data-discipline className="rounded-md border border-border p-3">
        <h3 className="mb-2 font-semibold">
          {T.disciplineTitle} <span className="text-xs text-muted-foreground">{issues.length}</span>
        </h3>
        {issues.length === 0 ? (
          <p className="text-sm text-muted-foreground">{T.disciplineNone}</p>
        ) : (
          <ul className="space-y-2">
            {issues.slice(0, MAX_ISSUES).map((issue, i) => (
              <li key={i} data-issue={issue.severity} className="rounded border border-border/60 p-2 text-sm">
                <div className="flex items-center gap-2">
                  <span className={`rounded px-1.5 text-xs ${severityClass[issue.severity]}`}>{T.severity[issue.severity]}</span>
                  <span data-issue-title className="font-medium">{issue.title}</span>
                </div>
                <div className="text-muted-foreground">{issue.detail}</div>
                {issue.timeMs !== null && (
                  <button type="button" className="text-xs text-primary hover:underline" onClick={() => onLocate(issue.timeMs!)}>
                    {T.locateAt(formatDeskTime(issue.timeMs))}
                  </button>
                )}
              </li>
            ))}
          </ul>
        )}
      </section>
      <section data-timeline className="rounded-md border border-border p-3">
        <h3 className="mb-2 font-semibold">
          {T.timelineTitle} <span className="text-xs text-muted-foreground">{events.length}</span>
        </h3>
        {events.length === 0 ? (
          <p className="text-sm text-muted-foreground">{T.timelineNone}</p>
        ) : (
          <table className="w-full text-left text-xs">
            <thead className="text-muted-foreground">
              <tr>
                <th className="py-1">{T.colTime}</th>
                <th>{T.colAction}</th>
                <th>{T.colPrice}</th>
                <th>{T.colLocate}</th>
              </tr>
            </thead>
            <tbody>
              {events.slice(0, MAX_EVENTS).map((e) => (
                <tr key={e.key} data-event={e.key} className="border-t border-border/60">
                  <td className="py-1 font-mono">{formatDeskTime(e.timeMs)}</td>
                  <td className={toneClass[e.tone]}>
                    <div className="font-medium">{e.action}</div>
                    <div className="text-muted-foreground">{e.detail}</div>
                  </td>
                  <td className="font-mono">{e.price === null ? "—" : e.price.toFixed(digits)}</td>
                  <td>
                    <button type="button" className="text-primary hover:underline" onClick={() => onLocate(e.timeMs)}>
                      {T.jump}
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>
    </div>
  );
}
