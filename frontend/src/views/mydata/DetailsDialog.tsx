// The details dialog of one local data entry: state, completeness, bar caches,
// note, path, problems and the data-quality report with its deep check.
import { Button } from "../../components/ui/Button";
import { Dialog } from "../../components/ui/Dialog";
import type { LocalDataFile } from "../../lib/localData/entry";
import { localDetailsTexts as D } from "../../i18n/localDetails";
import { barCacheSets, completenessText, rebuildOffered, stateExplanation, tickBarText } from "../../desk/mydata/details";
import {
  assetState, BAR_TIMEFRAMES, formatCount, formatDateTime, formatLabel, isFreePractice, isImportedColumnar, issueText, rangeText, tickCountText, sourceLabel, stateLabel, T, type Tone,
} from "../../desk/mydata/model";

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
    : { text: cache?.status === "fresh" ? D.cacheFresh : cache?.status === "stale" ? D.cacheStale : D.cacheNone, tone: undefined };
  const checkingThis = props.checkingPath === e.tickbinPath;
  const checkLabel = state === "failed" ? D.checkFailed : checkingThis ? D.checkingThis : props.checkingPath ? D.checkingOther : D.check;
  const pending = e.pendingChunks ?? 0;
  const failed = e.failedChunks ?? 0;
  const gapText = e.dataFormat !== "tickpack" || (pending <= 0 && failed <= 0) ? D.none : D.gapsLine(pending, failed);
  const gapTone: Tone | undefined = e.dataFormat === "tickpack" ? (failed > 0 ? "danger" : pending > 0 ? "warning" : undefined) : undefined;
  const mainLabel = e.missingTickbin ? D.openMissing : state === "failed" ? D.openFailed : D.openNew;
  const issues = (e.warehouseIssues ?? []).slice(0, 3).map(issueText).join("；");
  const sets = barCacheSets(e);
  const counters: Array<[string, number | undefined]> = report
    ? [
        [D.counters.outOfOrder, report.tickOutOfOrderCount], [D.counters.duplicates, report.tickDuplicateCount], [D.counters.gaps, report.tickGapCount],
        [D.counters.invalid, report.invalidQuoteCount], [D.counters.negativeSpread, report.negativeSpreadCount], [D.counters.largeSpread, report.largeSpreadCount],
      ]
    : [];

  return (
    <Dialog
      name="local-data-details"
      title={D.title(e.symbol || T.unknownSymbol)}
      subtitle={D.subtitle(rangeText(e))}
      closeLabel={D.close}
      onClose={props.onClose}
      footer={
        <>
          <Button onClick={props.onClose}>{D.close}</Button>
          {rebuildOffered(e) && (
            <Button data-details-rebuild title={D.rebuildTip} disabled={props.disabled} onClick={props.onRebuild}>
              {props.rebuilding ? D.rebuilding : D.rebuild}
            </Button>
          )}
          {e.dataFormat === "tickpack" && !e.missingTickbin && (
            <Button data-details-repair title={D.repairTip} disabled={props.disabled} onClick={props.onRepair}>
              {props.repairing ? D.repairing : D.repair}
            </Button>
          )}
          <Button
            data-details-open
            tone="primary"
            title={state === "failed" ? D.openFailedTip : undefined}
            disabled={props.disabled || state === "failed"}
            onClick={props.onOpen}
          >
            {mainLabel}
          </Button>
        </>
      }
    >
      {e.missingTickbin ? (
        <p className="text-destructive">{D.missingFile}</p>
      ) : props.loadingCache ? (
        <div data-details-loading className="h-24 animate-pulse rounded bg-muted" />
      ) : (
        <>
          <div className="grid grid-cols-3 gap-2 text-xs">
            <Cell label={D.cellRows} value={tickCountText(e)} />
            <Cell label={D.cellFormat} value={T.digits(formatLabel(e), e.digits == null ? "-" : String(e.digits))} />
            <Cell label={D.cellQuality} value={qualityCell.text} tone={qualityCell.tone} />
            <Cell label={D.cellInstall} value={label} tone={tone} />
            <Cell label={D.cellCompleteness} value={completenessText(e)} />
            <Cell label={D.cellChecked} value={formatDateTime(e.lastCheckedAtMs ?? e.catalogUpdatedAtMs ?? e.updatedAtMs)} />
            <Cell label={isFreePractice(e) ? D.cellSource : D.cellPackage} value={sourceLabel(e)} />
            <Cell label={D.cellGaps} value={gapText} tone={gapTone} />
            <Cell label={D.cellTickBar} value={tickBarText(e)} />
            <Cell label={D.cellRange} value={rangeText(e)} />
          </div>
          {isImportedColumnar(e) && (
            <div data-details-bars className="text-xs">
              <span className="font-medium">{D.barCache}</span>
              <span className={sets.failed.size > 0 ? TONE.danger : sets.available.size >= 9 ? TONE.success : TONE.warning}>
                {sets.failed.size > 0
                  ? D.barsFailed(sets.failed.size)
                  : sets.available.size >= 9
                    ? D.barsReady
                    : sets.building.size > 0
                      ? D.barsBuilding(sets.available.size)
                      : D.barsWaiting(sets.available.size)}
              </span>
              <div className="mt-1 flex flex-wrap gap-1">
                {BAR_TIMEFRAMES.map((tf) => {
                  const [cls, tip] = sets.available.has(tf)
                    ? [TONE.success, D.tfReady(tf)]
                    : sets.failed.has(tf)
                      ? [TONE.danger, D.tfFailed(tf)]
                      : sets.building.has(tf)
                        ? [TONE.warning, D.tfBuilding(tf)]
                        : [TONE.warning, D.tfWaiting(tf)];
                  return <span key={tf} title={tip} className={`rounded border border-border px-1 ${cls}`}>{tf}</span>;
                })}
              </div>
            </div>
          )}
          <div className="flex items-start justify-between gap-2 text-xs">
            <div>
              <div className="text-muted-foreground">{T.noteLabel}</div>
              <div>{props.note || D.noteEmpty}</div>
            </div>
            <Button disabled={props.disabled} onClick={props.onNote}>{props.note ? D.noteEdit : D.noteAdd}</Button>
          </div>
          <div className="text-xs">
            <div className="text-muted-foreground">{D.path}</div>
            <div className="font-mono break-all">{e.tickbinPath}</div>
          </div>
          <div data-details-state className={`rounded-md border border-border px-2 py-1 text-xs ${TONE[tone]}`}>{stateExplanation(e, state)}</div>
          {issues && <div className="text-xs text-destructive">{issues}</div>}
          {cache?.status === "fresh" && report ? (
            <div data-details-counters className="grid grid-cols-3 gap-2 text-xs">
              {counters.map(([name, v]) => (
                <Cell key={name} label={name} value={D.places(formatCount(v ?? 0))} />
              ))}
            </div>
          ) : (
            <div data-details-generate className="rounded-md border border-dashed border-border p-2 text-xs">
              <div className="font-medium">{state === "failed" ? D.generateTitleFailed : D.generateTitle}</div>
              <p className="mt-1 text-muted-foreground">
                {state === "failed"
                  ? D.generateTextFailed
                  : D.generateText}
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
          {report && <div className="text-xs text-muted-foreground">{(report.quality?.notes ?? []).slice(0, 2).join(" ") || D.noIssues}</div>}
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
