// The dialog "导入 CSV 行情数据": shows what the preview detected and the
// running import, and reports the user's input to the controller.
import { useSyncExternalStore } from "react";
import { Button } from "../../../components/ui/Button";
import { Dialog, Field, inputClass } from "../../../components/ui/Dialog";
import type { CsvImportController } from "../../../desk/csvImport/controller";
import { csvImportTexts as T } from "../../../i18n/csvImport";
import { ENCODINGS, encodingLabel, importable, mappingLine, phaseNote, progressPercent, statusLine } from "../../../desk/csvImport/rules";

export default function CsvImportDialog({ controller }: { controller: CsvImportController }) {
  const s = useSyncExternalStore(controller.subscribe, controller.getState);
  const p = s.preview;
  if (!p) return null;
  const busy = s.importing;
  const lowConfidence = p.encodingAmbiguous || p.encodingConfidence < 75;
  const label = encodingLabel(p.encoding);
  const submitLabel = s.encodingRefreshing ? T.submitRefreshing : s.importing ? T.submitImporting : T.submit;
  const pct = progressPercent(s.progress);
  return (
    <Dialog
      name="csv-import"
      title={T.title}
      subtitle={p.path}
      closeLabel={T.closeLabel}
      onClose={() => controller.close()}
      footer={
        <div className="flex w-full flex-col gap-2">
          {/* In the footer, beside the buttons, so that it is seen however far the form is scrolled. */}
          {s.status && (
            <div data-csv-status role="alert" className="rounded-md border border-destructive/40 bg-destructive/10 px-2 py-1 text-xs text-destructive">{s.status}</div>
          )}
          <div className="flex w-full items-center justify-between gap-3">
            <span className="text-xs text-muted-foreground">{T.footerNote}</span>
            <div className="flex shrink-0 gap-2">
              {busy ? (
                <Button data-csv-stop disabled={s.cancelling} onClick={() => void controller.stop()}>{s.cancelling ? T.stopping : T.stop}</Button>
              ) : (
                <Button onClick={() => controller.close()}>{T.cancel}</Button>
              )}
              <Button data-csv-submit tone="primary" disabled={!controller.canSubmit()} onClick={() => void controller.submit()}>{submitLabel}</Button>
            </div>
          </div>
        </div>
      }
    >
      <section className="space-y-2">
        <div className="flex items-center gap-2 font-medium">
          {T.basics}
          <span className="rounded border border-border px-1.5 text-xs text-muted-foreground">{T.delimiter(p.delimiter === "\t" ? "Tab" : p.delimiter)}</span>
          <span className="rounded border border-border px-1.5 text-xs text-muted-foreground">{p.hasHeaders ? T.withHeaders : T.withoutHeaders}</span>
        </div>
        <div className="grid grid-cols-2 gap-2">
          <Field label={T.symbol}>
            <input data-csv-symbol className={inputClass} disabled={busy} value={s.symbol} onChange={(e) => controller.setSymbol(e.target.value)} />
          </Field>
          <Field label={T.digits}>
            <input data-csv-digits className={inputClass} disabled={busy} inputMode="numeric" defaultValue={s.digits} key={`d${s.digits}-${s.refusals}`} onBlur={(e) => controller.typeDigits(e.target.value)} />
          </Field>
          <Field label={T.offset}>
            <input data-csv-offset className={inputClass} disabled={busy} inputMode="numeric" step={60} defaultValue={s.offsetMinutes} key={`o${s.offsetMinutes}-${s.refusals}`} onBlur={(e) => controller.typeOffset(e.target.value)} />
          </Field>
          <Field label={T.encoding}>
            <select data-csv-encoding className={inputClass} disabled={busy || s.encodingRefreshing} value={s.encoding} onChange={(e) => void controller.switchEncoding(e.target.value)}>
              {!ENCODINGS.some(([v]) => v === s.encoding) && <option value={s.encoding}>{encodingLabel(s.encoding)}</option>}
              {ENCODINGS.map(([v, l]) => (
                <option key={v} value={v}>{l}</option>
              ))}
            </select>
          </Field>
        </div>
        {s.encodingRefreshing && <div className="text-xs text-muted-foreground">{T.encodingRefreshing}</div>}
        <p className="text-xs text-muted-foreground">
          {p.hasHeaders
            ? T.headersNote
            : T.noHeadersNote}
        </p>
        <p className={`text-xs ${lowConfidence ? "text-warning" : "text-muted-foreground"}`}>
          {lowConfidence
            ? T.encodingAmbiguous(label, p.encodingConfidence)
            : T.encodingRead(label, p.encodingBom, p.encodingConfidence)}
        </p>
      </section>

      <section className="space-y-1">
        <div className="font-medium">{T.format}</div>
        <p className="text-xs text-muted-foreground">{T.formatNote}</p>
        <div data-csv-mapping className="text-xs">{mappingLine(p)}</div>
        {!importable(p) && (
          <div role="alert" className="rounded-md border border-destructive/40 bg-destructive/10 px-2 py-1 text-xs text-destructive">
            {T.notImportable}
          </div>
        )}
      </section>

      <section className="space-y-1">
        <div className="flex flex-wrap items-center gap-2 font-medium">
          {T.preview}
          <span className="rounded border border-border px-1.5 text-xs">{T.samples(p.sampleRows)}</span>
          <span className="rounded border border-border px-1.5 text-xs">{T.readable(p.validSampleRows)}</span>
          <span className="rounded border border-border px-1.5 text-xs">{T.bad(p.badSampleRows)}</span>
        </div>
        <p className="text-xs text-muted-foreground">
          {p.detectedLayout
            ? T.detectedAs(p.detectedLayout.label ?? p.detectedLayout.kind)
            : T.notDetected}
        </p>
        <div className="overflow-x-auto">
          <table data-csv-sample className="w-full text-xs">
            <thead>
              <tr>
                {p.headers.map((h, i) => (
                  <th key={i} className="px-1 text-left font-medium whitespace-nowrap">{h.trim() ? `${i + 1}. ${h.trim()}` : T.columnHeader(i + 1)}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {p.rows.slice(0, 8).map((row, r) => (
                <tr key={r}>
                  {p.headers.map((_, i) => (
                    <td key={i} title={row[i] ?? ""} className="px-1 whitespace-nowrap">{row[i] ?? ""}</td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
        {p.issues.slice(0, 8).map((issue, i) => (
          <div key={i} className="text-xs text-warning">{`L${issue.line} ${issue.message}`}</div>
        ))}
      </section>

      <section className="space-y-1">
        <div className="font-medium">{T.progress}</div>
        <div data-csv-status-line className="text-xs">{statusLine(s.progress)}</div>
        <div className="h-1.5 w-full rounded bg-muted">
          <div className="h-1.5 rounded bg-primary" style={{ width: `${pct}%` }} />
        </div>
        <p className="text-xs text-muted-foreground">{phaseNote(s.progress)}</p>
        <div className="flex gap-3 text-xs">
          <span>{T.rowsRead(Math.floor(s.progress?.rowsRead ?? 0))}</span>
          <span>{T.rowsWritten(Math.floor(s.progress?.rowsWritten ?? 0))}</span>
          <span className={(s.progress?.rowsSkipped ?? 0) > 0 ? "text-destructive" : ""}>{T.rowsSkipped(Math.floor(s.progress?.rowsSkipped ?? 0))}</span>
        </div>
      </section>

    </Dialog>
  );
}
