// Building blocks shared by the report's sections.
import type { ReactNode } from "react";
import { isNum } from "../../../desk/report/reportModel";

export const signClass = (v: number | null | undefined) => (isNum(v) ? (v >= 0 ? "text-bull" : "text-bear") : "");
export const sevClass = { high: "bg-destructive/15 text-destructive", medium: "bg-amber-500/15 text-amber-600", low: "bg-muted text-muted-foreground" };

export function Section({ title, extra, children, name }: { title: string; extra?: ReactNode; children: ReactNode; name: string }) {
  return (
    <section data-report-section={name} className="rounded-md border border-border p-3">
      <h3 className="mb-2 flex items-center gap-2 font-semibold">
        {title}
        {extra !== undefined && <span className="text-xs font-normal text-muted-foreground">{extra}</span>}
      </h3>
      {children}
    </section>
  );
}

export function Cells({ cells }: { cells: [string, ReactNode, string?][] }) {
  return (
    <dl className="grid grid-cols-2 gap-2 sm:grid-cols-4">
      {cells.map(([label, value, cls], i) => (
        <div key={i} data-cell={label} className="rounded bg-muted/40 p-2">
          <dt className="text-xs text-muted-foreground">{label}</dt>
          <dd className={`font-mono text-sm ${cls ?? ""}`}>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

