// The dialog "导入 CSV 行情数据": shows what the preview detected and the
// running import, and reports the user's input to the controller.
import { useSyncExternalStore } from "react";
import { Button } from "../../../components/ui/Button";
import { Dialog, Field, inputClass } from "../../../components/ui/Dialog";
import type { CsvImportController } from "./controller";
import { ENCODINGS, encodingLabel, importable, mappingLine, phaseNote, progressPercent, statusLine } from "./rules";

export default function CsvImportDialog({ controller }: { controller: CsvImportController }) {
  const s = useSyncExternalStore(controller.subscribe, controller.getState);
  const p = s.preview;
  if (!p) return null;
  const busy = s.importing;
  const lowConfidence = p.encodingAmbiguous || p.encodingConfidence < 75;
  const label = encodingLabel(p.encoding);
  const submitLabel = s.encodingRefreshing ? "刷新预览中" : s.importing ? "导入中" : "导入并打开";
  const pct = progressPercent(s.progress);
  return (
    <Dialog
      name="csv-import"
      title="导入 CSV 行情数据"
      subtitle={p.path}
      closeLabel="关闭 CSV 导入"
      onClose={() => controller.close()}
      footer={
        <div className="flex w-full items-center justify-between gap-3">
          <span className="text-xs text-muted-foreground">导入会生成统一的本地行情文件；原 CSV 不会被修改，Tick 与完整 OHLC 几何会按识别结果保留。</span>
          <div className="flex shrink-0 gap-2">
            {busy ? (
              <Button data-csv-stop disabled={s.cancelling} onClick={() => void controller.stop()}>{s.cancelling ? "停止中" : "停止导入"}</Button>
            ) : (
              <Button onClick={() => controller.close()}>取消</Button>
            )}
            <Button data-csv-submit tone="primary" disabled={!controller.canSubmit()} onClick={() => void controller.submit()}>{submitLabel}</Button>
          </div>
        </div>
      }
    >
      <section className="space-y-2">
        <div className="flex items-center gap-2 font-medium">
          基础信息
          <span className="rounded border border-border px-1.5 text-xs text-muted-foreground">{`分隔符 ${p.delimiter === "\t" ? "Tab" : p.delimiter}`}</span>
          <span className="rounded border border-border px-1.5 text-xs text-muted-foreground">{p.hasHeaders ? "有表头" : "无表头"}</span>
        </div>
        <div className="grid grid-cols-2 gap-2">
          <Field label="品种代码">
            <input data-csv-symbol className={inputClass} disabled={busy} value={s.symbol} onChange={(e) => controller.setSymbol(e.target.value)} />
          </Field>
          <Field label="价格位数">
            <input data-csv-digits className={inputClass} disabled={busy} inputMode="numeric" defaultValue={s.digits} key={`d${s.digits}-${s.refusals}`} onBlur={(e) => controller.typeDigits(e.target.value)} />
          </Field>
          <Field label="时区分钟">
            <input data-csv-offset className={inputClass} disabled={busy} inputMode="numeric" step={60} defaultValue={s.offsetMinutes} key={`o${s.offsetMinutes}-${s.refusals}`} onBlur={(e) => controller.typeOffset(e.target.value)} />
          </Field>
          <Field label="源文件编码">
            <select data-csv-encoding className={inputClass} disabled={busy || s.encodingRefreshing} value={s.encoding} onChange={(e) => void controller.switchEncoding(e.target.value)}>
              {!ENCODINGS.some(([v]) => v === s.encoding) && <option value={s.encoding}>{encodingLabel(s.encoding)}</option>}
              {ENCODINGS.map(([v, l]) => (
                <option key={v} value={v}>{l}</option>
              ))}
            </select>
          </Field>
        </div>
        {s.encodingRefreshing && <div className="text-xs text-muted-foreground">正在按新编码刷新预览…</div>}
        <p className="text-xs text-muted-foreground">
          {p.hasHeaders
            ? "当前按有表头 CSV 读取。系统会识别 MT4/MT5、Dukascopy、TradingView、QDM 及常见中英文 Tick/OHLC 表头。"
            : "已识别为无表头 CSV，第一行行情会参与导入；无表头文件仅在固定 DateTime, Bid, Ask, Volume 列序下自动回退。"}
        </p>
        <p className={`text-xs ${lowConfidence ? "text-warning" : "text-muted-foreground"}`}>
          {lowConfidence
            ? `自动检测到 ${label}，置信度 ${p.encodingConfidence}%。 当前文件编码存在歧义，请核对预览中的中文、表头和首行数据；如有乱码，请手动切换编码。`
            : `已按 ${label} 读取${p.encodingBom ? "（检测到 BOM）" : ""}，置信度 ${p.encodingConfidence}%。`}
        </p>
      </section>

      <section className="space-y-1">
        <div className="font-medium">识别格式</div>
        <p className="text-xs text-muted-foreground">Tick 会校验 Bid ≤ Ask；OHLC(V) 会完整校验 Open/High/Low/Close，并以确定性 O-H-L-C 路径写入，避免波浪与结构指标丢失高低点。</p>
        <div data-csv-mapping className="text-xs">{mappingLine(p)}</div>
        {!importable(p) && (
          <div role="alert" className="rounded-md border border-destructive/40 bg-destructive/10 px-2 py-1 text-xs text-destructive">
            当前文件既未识别出完整 Tick/OHLC 列，也不满足固定 QDM 四列回退格式。请先补齐日期时间与 Bid/Ask，或完整 Open/High/Low/Close 列。
          </div>
        )}
      </section>

      <section className="space-y-1">
        <div className="flex flex-wrap items-center gap-2 font-medium">
          预览与识别
          <span className="rounded border border-border px-1.5 text-xs">{`样本 ${p.sampleRows}`}</span>
          <span className="rounded border border-border px-1.5 text-xs">{`可读 ${p.validSampleRows}`}</span>
          <span className="rounded border border-border px-1.5 text-xs">{`异常 ${p.badSampleRows}`}</span>
        </div>
        <p className="text-xs text-muted-foreground">
          {p.detectedLayout
            ? `已识别为 ${p.detectedLayout.label ?? p.detectedLayout.kind}`
            : "未自动识别为常见表头。当前仅在前四列确为 DateTime, Bid, Ask, Volume 时使用固定 QDM 回退；否则请先转换数据。"}
        </p>
        <div className="overflow-x-auto">
          <table data-csv-sample className="w-full text-xs">
            <thead>
              <tr>
                {p.headers.map((h, i) => (
                  <th key={i} className="px-1 text-left font-medium whitespace-nowrap">{h.trim() ? `${i + 1}. ${h.trim()}` : `列 ${i + 1}`}</th>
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
        <div className="font-medium">导入进度</div>
        <div data-csv-status-line className="text-xs">{statusLine(s.progress)}</div>
        <div className="h-1.5 w-full rounded bg-muted">
          <div className="h-1.5 rounded bg-primary" style={{ width: `${pct}%` }} />
        </div>
        <p className="text-xs text-muted-foreground">{phaseNote(s.progress)}</p>
        <div className="flex gap-3 text-xs">
          <span>{`已读 ${Math.floor(s.progress?.rowsRead ?? 0)}`}</span>
          <span>{`写入 ${Math.floor(s.progress?.rowsWritten ?? 0)}`}</span>
          <span className={(s.progress?.rowsSkipped ?? 0) > 0 ? "text-destructive" : ""}>{`跳过 ${Math.floor(s.progress?.rowsSkipped ?? 0)}`}</span>
        </div>
      </section>

      {s.status && (
        <div data-csv-status role="alert" className="rounded-md border border-destructive/40 bg-destructive/10 px-2 py-1 text-xs text-destructive">{s.status}</div>
      )}
    </Dialog>
  );
}
