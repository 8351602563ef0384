// The details dialog of one local data entry: state, completeness, bar caches,
// note, path, problems and the data-quality report with its deep check.
import { Button } from "../../components/ui/Button";
import { Dialog } from "../../components/ui/Dialog";
import type { LocalDataFile } from "../../lib/localData/entry";
import { barCacheSets, completenessText, rebuildOffered, stateExplanation, tickBarText } from "./details";
import {
  assetState, BAR_TIMEFRAMES, formatCount, formatDateTime, formatLabel, isFreePractice, isImportedColumnar, issueText, rangeText, sourceLabel, stateLabel, T, type Tone,
} from "./model";

export interface HealthCache {
  status?: string;
  report?: {
    quality?: { score?: number; label?: string; notes?: string[] };
    tickOutOfOrderCount?: number;
    tickDuplicateCount?: number;
    tickGapCount?: number;
    invalidQuoteCount?: number;
    negativeSpreadCount?: number;
    largeSpreadCount?: number;
  } | null;
}

const TONE: Record<Tone, string> = { success: "text-success", warning: "text-warning", danger: "text-destructive" };

export function DetailsDialog(props: {
  entry: LocalDataFile;
  note: string;
  cache: HealthCache | null;
  loadingCache: boolean;
  checkingPath: string | null;
  repairing: boolean;
  rebuilding: boolean;
  disabled: boolean;
  onClose: () => void;
  onCheck: () => void;
  onRepair: () => void;
  onRebuild: () => void;
  onOpen: () => void;
  onNote: () => void;
}) {
  const { entry: e, cache } = props;
  const state = assetState(e);
  const { label, tone } = stateLabel(state);
  const report = cache?.report ?? null;
  const score = report?.quality?.score;
  const qualityCell = report
    ? { text: `${score ?? "-"} ${report.quality?.label ?? ""}`, tone: ((score ?? 0) >= 90 ? "success" : (score ?? 0) >= 70 ? "warning" : "danger") as Tone }
    : { text: cache?.status === "fresh" ? "已缓存" : cache?.status === "stale" ? "缓存过期" : "未生成", tone: undefined };
  const checkingThis = props.checkingPath === e.tickbinPath;
  const checkLabel = state === "failed" ? "修复后再质检" : checkingThis ? "正在生成深度报告" : props.checkingPath ? "其它数据正在质检" : "生成深度质检报告";
  const pending = e.pendingChunks ?? 0;
  const failed = e.failedChunks ?? 0;
  const gapText = e.dataFormat !== "tickpack" || (pending <= 0 && failed <= 0) ? "无" : `未完成 ${pending}${failed > 0 ? ` · 失败 ${failed}` : ""}`;
  const gapTone: Tone | undefined = e.dataFormat === "tickpack" ? (failed > 0 ? "danger" : pending > 0 ? "warning" : undefined) : undefined;
  const mainLabel = e.missingTickbin ? "下载该品种数据" : state === "failed" ? "需先修复" : "在此数据上新建复盘";
  const issues = (e.warehouseIssues ?? []).slice(0, 3).map(issueText).join("；");
  const sets = barCacheSets(e);
  const counters: Array<[string, number | undefined]> = report
    ? [
        ["时间倒序", report.tickOutOfOrderCount], ["重复时间戳", report.tickDuplicateCount], ["数据缺口", report.tickGapCount],
        ["异常价格", report.invalidQuoteCount], ["负点差", report.negativeSpreadCount], ["异常点差", report.largeSpreadCount],
      ]
    : [];

  return (
    <Dialog
      name="local-data-details"
      title={`${e.symbol || T.unknownSymbol} 数据质量`}
      subtitle={`数据质量 · ${rangeText(e)}`}
      closeLabel="关闭"
      onClose={props.onClose}
      footer={
        <>
          <Button onClick={props.onClose}>关闭</Button>
          {rebuildOffered(e) && (
            <Button data-details-rebuild title="只从 M1 K线缓存重建高周期，不扫描 CSV 或 tick chunk" disabled={props.disabled} onClick={props.onRebuild}>
              {props.rebuilding ? "正在重建K线" : "重建K线缓存"}
            </Button>
          )}
          {e.dataFormat === "tickpack" && !e.missingTickbin && (
            <Button data-details-repair title="仅重扫本地清单、数据文件和本地记录，不会联网下载" disabled={props.disabled} onClick={props.onRepair}>
              {props.repairing ? "正在修复" : "重扫修复"}
            </Button>
          )}
          <Button
            data-details-open
            tone="primary"
            title={state === "failed" ? "请先重扫修复，或重新安装当前品种" : undefined}
            disabled={props.disabled || state === "failed"}
            onClick={props.onOpen}
          >
            {mainLabel}
          </Button>
        </>
      }
    >
      {e.missingTickbin ? (
        <p className="text-destructive">本地文件已经不在原路径，无法读取质量报告。请去数据中心重新安装当前品种，或重新导入你的本地文件。</p>
      ) : props.loadingCache ? (
        <div data-details-loading className="h-24 animate-pulse rounded bg-muted" />
      ) : (
        <>
          <div className="grid grid-cols-3 gap-2 text-xs">
            <Cell label="数据量" value={T.rows(formatCount(e.tickCount))} />
            <Cell label="格式/精度" value={T.digits(formatLabel(e), e.digits == null ? "-" : String(e.digits))} />
            <Cell label="质量评分" value={qualityCell.text} tone={qualityCell.tone} />
            <Cell label="安装状态" value={label} tone={tone} />
            <Cell label="数据完整度" value={completenessText(e)} />
            <Cell label="最近检查" value={formatDateTime(e.lastCheckedAtMs ?? e.catalogUpdatedAtMs ?? e.updatedAtMs)} />
            <Cell label={isFreePractice(e) ? "来源" : "包名"} value={sourceLabel(e)} />
            <Cell label="断点/失败" value={gapText} tone={gapTone} />
            <Cell label="tick/bar" value={tickBarText(e)} />
            <Cell label="时间段" value={rangeText(e)} />
          </div>
          {isImportedColumnar(e) && (
            <div data-details-bars className="text-xs">
              <span className="font-medium">K线缓存 </span>
              <span className={sets.failed.size > 0 ? TONE.danger : sets.available.size >= 9 ? TONE.success : TONE.warning}>
                {sets.failed.size > 0
                  ? `高周期生成失败 ${sets.failed.size}`
                  : sets.available.size >= 9
                    ? "全周期已就绪"
                    : sets.building.size > 0
                      ? `后台生成中 ${sets.available.size}/9`
                      : `等待生成 ${sets.available.size}/9`}
              </span>
              <div className="mt-1 flex flex-wrap gap-1">
                {BAR_TIMEFRAMES.map((tf) => {
                  const [cls, tip] = sets.available.has(tf)
                    ? [TONE.success, `${tf} K线缓存已生成`]
                    : sets.failed.has(tf)
                      ? [TONE.danger, `${tf} K线缓存生成失败，可重扫修复或重新打开数据后再试`]
                      : sets.building.has(tf)
                        ? [TONE.warning, `${tf} K线缓存正在后台生成`]
                        : [TONE.warning, `${tf} K线缓存等待后台生成`];
                  return <span key={tf} title={tip} className={`rounded border border-border px-1 ${cls}`}>{tf}</span>;
                })}
              </div>
            </div>
          )}
          <div className="flex items-start justify-between gap-2 text-xs">
            <div>
              <div className="text-muted-foreground">{T.noteLabel}</div>
              <div>{props.note || "未填写，用来区分官方下载包、导入数据或不同来源。"}</div>
            </div>
            <Button disabled={props.disabled} onClick={props.onNote}>{props.note ? "编辑" : "添加"}</Button>
          </div>
          <div className="text-xs">
            <div className="text-muted-foreground">本地路径</div>
            <div className="font-mono break-all">{e.tickbinPath}</div>
          </div>
          <div data-details-state className={`rounded-md border border-border px-2 py-1 text-xs ${TONE[tone]}`}>{stateExplanation(e, state)}</div>
          {issues && <div className="text-xs text-destructive">{issues}</div>}
          {cache?.status === "fresh" && report ? (
            <div data-details-counters className="grid grid-cols-3 gap-2 text-xs">
              {counters.map(([name, v]) => (
                <Cell key={name} label={name} value={`${formatCount(v ?? 0)} 处`} />
              ))}
            </div>
          ) : (
            <div data-details-generate className="rounded-md border border-dashed border-border p-2 text-xs">
              <div className="font-medium">{state === "failed" ? "修复后再生成质检报告" : "深度质检报告尚未生成"}</div>
              <p className="mt-1 text-muted-foreground">
                {state === "failed"
                  ? "当前数据包清单或本地文件状态不一致。请先重扫修复；如果仍无法恢复，再重新安装当前品种或从备份恢复。"
                  : "这份数据会先按文件头和本地记录秒开。10GB 以上文件的完整质量扫描可能耗时较长， 建议在空闲时生成一次；结果会写入本地缓存，下次直接秒读。"}
              </p>
              <Button
                data-details-check
                className="mt-2"
                disabled={state === "failed" || props.checkingPath !== null || props.disabled}
                onClick={props.onCheck}
              >
                {checkLabel}
              </Button>
            </div>
          )}
          {report && <div className="text-xs text-muted-foreground">{(report.quality?.notes ?? []).slice(0, 2).join(" ") || "未发现明显异常。"}</div>}
        </>
      )}
    </Dialog>
  );
}

/** A labelled value of an asset row or of the dialog, in the tone of its state. */
export function Cell({ label, value, tone }: { label: string; value: string; tone?: Tone }) {
  return (
    <div>
      <div className="text-muted-foreground">{label}</div>
      <div className={tone ? TONE[tone] : ""}>{value}</div>
    </div>
  );
}
