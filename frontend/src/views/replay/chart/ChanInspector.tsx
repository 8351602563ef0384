// The read-only Chan inspector: explains the current structure, its rule
// evidence and the multi-timeframe containment tree of the newest results.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { chanInspectorTexts as T } from "../../../i18n/structures";
import { FloatingWindow } from "../FloatingWindow";
import type { KeyValueStore } from "../../../desk/lastTarget";
import type { ChanAnalysis, ChanMtfAnalysis } from "../../../desk/chart/chanLayers";
import type { ChanVariant } from "../../../desk/chart/structureLayers";
import {
  currentOf,
  directionName,
  divergenceName,
  effectiveFilter,
  evidenceOf,
  explainedEvidence,
  HYPOTHESIS_STATE_NAMES,
  inspectorCounts,
  LIFECYCLE_NAMES,
  mtfFilterOptions,
  mtfLinks,
  NODE_KIND_NAMES,
  POINT_NAMES,
  recentHypothesisChanges,
  RULE_DESCRIPTIONS,
  shortLocalTime,
  stateName,
  TREND_NAMES,
  type EvidenceItem,
} from "../../../desk/chart/chanInspectorModel";
import type { ChanFocusTarget } from "../../../desk/chart/chanInspectorModel";

export type { ChanFocusTarget };

export interface ChanInspectorProps {
  response: ChanAnalysis | null;
  mtfResponse: ChanMtfAnalysis | null;
  variant: ChanVariant;
  digits: number;
  focusTarget: ChanFocusTarget;
  /** Raised on every activation so that a repeated one focuses again. */
  focusNonce: number;
  onClose(): void;
  storage: KeyValueStore;
}

export const chanInspectorRectKey = (v: ChanVariant) => `tarvik-chan-${v}-inspector-rect`;
const HIGHLIGHT_MS = 1800;

type Obj = Record<string, unknown>;
const str = (v: unknown) => (typeof v === "string" ? v : "");
const list = (v: unknown) => (Array.isArray(v) ? v.map(String) : []);

function Section(props: { title: string; name: string; children: ReactNode; highlighted?: boolean; sectionRef?: React.Ref<HTMLElement> }) {
  return (
    <section
      ref={props.sectionRef}
      data-chan-section={props.name}
      data-highlighted={props.highlighted ? "true" : undefined}
      className={`rounded-md border p-2 transition-colors ${props.highlighted ? "border-violet-500 bg-violet-500/10" : "border-border"}`}
    >
      <h3 className="mb-1 text-xs font-semibold">{props.title}</h3>
      {props.children}
    </section>
  );
}

function Row({ label, value, detail, tone }: { label: string; value: ReactNode; detail?: ReactNode; tone?: string }) {
  return (
    <div data-chan-row={label} className="flex gap-2 py-0.5 text-xs">
      <span className="w-24 shrink-0 text-muted-foreground">{label}</span>
      <span className={`min-w-0 flex-1 ${tone ?? ""}`}>
        <span>{value}</span>
        {detail !== undefined && <span className="block text-[11px] text-muted-foreground">{detail}</span>}
      </span>
    </div>
  );
}

function Chips({ items }: { items: EvidenceItem[] }) {
  if (!items.length) return null;
  return (
    <div className="mt-1 flex flex-wrap gap-1">
      {items.map((e, i) => (
        <span
          key={`${e.ruleId}-${i}`}
          data-rule-chip={e.ruleId}
          title={RULE_DESCRIPTIONS[e.ruleId] ?? e.ruleId}
          className={`rounded px-1 font-mono text-[10px] ${e.status === "pass" ? "bg-emerald-500/15 text-emerald-700" : "bg-muted text-muted-foreground"}`}
        >
          {e.ruleId}
        </span>
      ))}
    </div>
  );
}

function Card({ label, value, detail }: { label: string; value: number; detail?: string }) {
  return (
    <div data-chan-count={label} className="rounded bg-muted/40 p-1.5">
      <div className="text-[11px] text-muted-foreground">{label}</div>
      <div className="font-mono text-sm">{value}</div>
      {detail && <div className="text-[10px] text-muted-foreground">{detail}</div>}
    </div>
  );
}

function MtfSection({ mtf }: { mtf: ChanMtfAnalysis | null }) {
  const [tf, setTf] = useState("");
  const [kind, setKind] = useState("");
  if (!mtf) {
    return (
      <Section title={T.mtf} name="mtf">
        <p className="text-xs text-muted-foreground">{T.mtfNone}</p>
      </Section>
    );
  }
  const options = mtfFilterOptions(mtf);
  const shownTf = effectiveFilter(tf, options.timeframes);
  const shownKind = effectiveFilter(kind, options.kinds);
  const { links, total } = mtfLinks(mtf, shownTf, shownKind);
  const kindName = (k: unknown) => NODE_KIND_NAMES[str(k)] ?? str(k);
  return (
    <Section title={T.mtf} name="mtf">
      <p className="text-[11px] text-muted-foreground">{T.mtfNote}</p>
      <div className="my-1 grid grid-cols-3 gap-1">
        <Card label={T.frames} value={mtf.frames.length} />
        <Card label={T.roots} value={mtf.rootNodeIds.length} />
        <Card label={T.nodes} value={mtf.nodes.length} />
      </div>
      <div className="flex gap-2 text-xs">
        <label className="flex items-center gap-1">
          {T.tfFilter}
          <select data-mtf-filter="timeframe" className="rounded border border-border bg-background px-1" value={shownTf} onChange={(e) => setTf(e.target.value)}>
            <option value="">{T.allFrames}</option>
            {options.timeframes.map((t) => (
              <option key={t} value={t}>
                {t}
              </option>
            ))}
          </select>
        </label>
        <label className="flex items-center gap-1">
          {T.kindFilter}
          <select data-mtf-filter="kind" className="rounded border border-border bg-background px-1" value={shownKind} onChange={(e) => setKind(e.target.value)}>
            <option value="">{T.allKinds}</option>
            {options.kinds.map((k) => (
              <option key={k} value={k}>
                {kindName(k)}
              </option>
            ))}
          </select>
        </label>
      </div>
      <div className="mt-1 space-y-1">
        {links.map((l) => (
          <div key={String(l.child.id)} data-mtf-link className="rounded bg-muted/30 px-1.5 py-1 text-[11px]">
            <span>
              {str(l.parent.timeframe)} {kindName(l.parent.kind)}
            </span>{" "}
            →{" "}
            <span>
              {str(l.child.timeframe)} {kindName(l.child.kind)}
            </span>{" "}
            <span className={l.invalidated ? "text-red-600" : "text-emerald-700"}>{l.invalidated ? T.parentInvalid : T.linkValid}</span>
            <div className="font-mono text-[10px] text-muted-foreground">{l.ranges}</div>
          </div>
        ))}
        {!links.length && <p className="text-xs text-muted-foreground">{total ? T.noFilteredLinks : T.noLinks}</p>}
      </div>
    </Section>
  );
}

function InspectorBody(props: ChanInspectorProps & { hypothesisRef: React.Ref<HTMLElement>; highlighted: boolean }) {
  const a = props.response!;
  const v2 = props.variant === "v2";
  const price = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v.toFixed(props.digits) : "--");
  const counts = inspectorCounts(a, props.variant);
  const stroke = currentOf(a.bis);
  const segment = currentOf(a.segments);
  const centre = currentOf(a.zhongshus);
  const trend = currentOf(a.trends);
  const h = v2 ? a.currentSegmentHypothesis : null;
  const lastPoint = a.buySellPoints[a.buySellPoints.length - 1] as Obj | undefined;
  const lastDivergence = a.divergences[a.divergences.length - 1] as Obj | undefined;
  const missing = h ? list(h.missingConfirmation) : [];
  const changes = v2 ? recentHypothesisChanges(a) : [];
  return (
    <div className="space-y-2 p-3">
      <Section title={v2 ? T.version.v2 : T.version.v1} name="version">
        {v2 && <span className="rounded bg-amber-500/15 px-1 text-[10px] text-amber-600">{T.beta}</span>}
        <p className="text-xs">{T.versionText[props.variant]}</p>
        <p className="text-xs text-muted-foreground">{T.ruleDriven}</p>
        <p className="font-mono text-[11px] text-muted-foreground">
          {a.algorithmVersion} · {a.ruleProfile}
        </p>
      </Section>
      <div data-chan-counts className="grid grid-cols-3 gap-1">
        <Card label={T.formalCount} value={counts.formal} detail={counts.formalDetail} />
        <Card label={T.hypothesisCount} value={counts.hypotheses} detail={counts.hypothesisDetail} />
        <Card label={T.strokes} value={counts.strokes} />
        <Card label={T.formalSegments} value={counts.segments} />
        <Card label={T.centres} value={counts.centres} />
        <Card label={T.points} value={counts.points} />
      </div>
      <Section title={T.current} name="current">
        <Row
          label={T.currentStroke}
          value={stroke ? `${directionName(stroke.direction)} · ${stateName(stroke.state)}` : T.notFormed}
          detail={stroke ? `${price(stroke.startPrice)} → ${price(stroke.endPrice)}` : undefined}
        />
        <Row
          label={T.formalSegments}
          value={segment ? `${directionName(segment.direction)} · ${stateName(segment.state)}` : T.notFormed}
          detail={segment ? `${T.strokesOf(list(segment.biIds).length)}${T.destruction[str(segment.destructionKind)] ?? ""}` : undefined}
        />
        {v2 && (
          <Row
            label={T.segmentHypothesis}
            value={h ? `${directionName(h.direction)} · ${HYPOTHESIS_STATE_NAMES[str(h.state)] ?? str(h.state)}` : T.notBuilt}
            detail={h ? `${price(h.startPrice)} → ${price(h.currentEndPrice)} · ${missing[0] ?? T.notPromoted}${T.notCounted}` : undefined}
          />
        )}
        <Row
          label={T.currentCentre}
          value={centre ? `${LIFECYCLE_NAMES[str(centre.lifecycle)] ?? str(centre.lifecycle)} · ${stateName(centre.state)}` : T.notFormed}
          detail={centre ? `ZG ${price(centre.zg)} / ZD ${price(centre.zd)}` : undefined}
        />
        <Row
          label={T.trendType}
          value={trend ? `${TREND_NAMES[str(trend.kind)] ?? str(trend.kind)} · ${stateName(trend.state)}` : T.notFormed}
          detail={trend ? T.segmentsInRow(list(trend.segmentIds).length) : undefined}
        />
      </Section>
      {v2 && (
        <Section title={T.hypothesisEvidence} name="currentHypothesis" sectionRef={props.hypothesisRef} highlighted={props.highlighted}>
          {h ? (
            <>
              <Row label={T.featureSequence} value={T.elements(Array.isArray(h.featureElements) ? h.featureElements.length : 0)} />
              <Row label={T.innerStrokes} value={T.strokeCount(list(h.biIds).length)} />
              <Row label={T.invalidation} value={price(h.invalidationPrice)} tone="text-red-600" />
              <Row label={T.revisions} value={typeof h.revision === "number" ? h.revision : 0} />
              <Row
                label={T.missing}
                value={
                  <ul className="list-disc pl-4">
                    {missing.map((m, i) => (
                      <li key={i}>{m}</li>
                    ))}
                  </ul>
                }
              />
              <Chips items={evidenceOf(h)} />
            </>
          ) : (
            <p className="text-xs text-muted-foreground">{T.noHypothesis}</p>
          )}
          {changes.length > 0 && (
            <div className="mt-2">
              <div className="text-[11px] font-semibold">{T.recentChanges}</div>
              {changes.map((c, i) => (
                <div key={i} data-hypothesis-change className={`mt-1 rounded px-1.5 py-1 text-[11px] ${c.promoted ? "bg-emerald-500/10 text-emerald-700" : "bg-red-500/10 text-red-700"}`}>
                  <div>
                    {c.heading} · {price(c.endPrice)}
                  </div>
                  {c.outcome && <div>{c.outcome}</div>}
                  <div className="font-mono text-[10px]">{c.lineage}</div>
                </div>
              ))}
            </div>
          )}
        </Section>
      )}
      <Section title={T.causal} name="causal">
        <Row label={T.structurallyCompleted} value={shortLocalTime(segment?.structurallyCompletedAtTimeMs) ?? T.notConfirmed} />
        <Row label={T.confirmed} value={shortLocalTime(segment?.confirmedAtTimeMs) ?? T.notConfirmed} />
        <Row label={T.latestDivergence} value={lastDivergence ? divergenceName(lastDivergence, props.variant) : T.noSignal} />
        <Row label={T.latestPoint} value={lastPoint ? (POINT_NAMES[str(lastPoint.kind)] ?? str(lastPoint.kind)) : T.noSignal} />
        <Chips items={explainedEvidence(a, props.variant)} />
      </Section>
      <MtfSection mtf={props.mtfResponse} />
      <Section title={T.latestPoints} name="points">
        {lastPoint ? (
          <>
            <Row label={POINT_NAMES[str(lastPoint.kind)] ?? str(lastPoint.kind)} value={price(lastPoint.price)} />
            <Row label={T.invalidationPrice} value={price(lastPoint.invalidationPrice)} tone="text-red-600" />
            <Row label={T.departure} value={lastPoint.departureSegmentId != null ? String(lastPoint.departureSegmentId) : T.notApplicable} />
            <Row label={T.pullback} value={lastPoint.pullbackSegmentId != null ? String(lastPoint.pullbackSegmentId) : T.notApplicable} />
            <Row label={T.confirmation} value={lastPoint.confirmationSegmentId != null ? String(lastPoint.confirmationSegmentId) : T.notApplicable} />
          </>
        ) : (
          <p className="text-xs text-muted-foreground">{T.noPoints}</p>
        )}
      </Section>
      <Section title={T.bounds} name="bounds">
        {T.boundsText.map((t) => (
          <p key={t} className="text-[11px] text-muted-foreground">
            {t}
          </p>
        ))}
      </Section>
    </div>
  );
}

export function ChanInspector(props: ChanInspectorProps) {
  const hypothesisRef = useRef<HTMLElement>(null);
  const [highlighted, setHighlighted] = useState(false);
  const { focusTarget, focusNonce } = props;
  // Each activation scrolls the hypothesis section into view on the next frame and highlights it.
  useEffect(() => {
    if (focusTarget !== "currentHypothesis") return;
    const frame = requestAnimationFrame(() => {
      hypothesisRef.current?.scrollIntoView({ block: "start", behavior: "smooth" });
      setHighlighted(true);
    });
    const timer = window.setTimeout(() => setHighlighted(false), HIGHLIGHT_MS);
    return () => {
      cancelAnimationFrame(frame);
      window.clearTimeout(timer);
    };
  }, [focusTarget, focusNonce]);
  const tf = props.response?.timeframe ?? "";
  return (
    <FloatingWindow
      key={props.variant}
      storage={props.storage}
      rectKey={chanInspectorRectKey(props.variant)}
      defaultSize={{ width: 500, height: 760 }}
      label={T.title}
      name="chan-inspector"
      closeLabel={T.close}
      onClose={props.onClose}
      header={
        <>
          <div className="flex items-center gap-2 font-semibold">
            {T.title}
            <span data-chan-badge className="rounded bg-muted px-1.5 text-[10px]">{T.badge[props.variant]}</span>
          </div>
          <div className="text-xs text-muted-foreground">{T.subtitle(tf)}</div>
        </>
      }
    >
      <div data-chan-inspector className="h-full overflow-y-auto">
        {props.response ? <InspectorBody {...props} hypothesisRef={hypothesisRef} highlighted={highlighted} /> : <div className="p-6 text-center text-sm text-muted-foreground">{T.waiting}</div>}
      </div>
    </FloatingWindow>
  );
}
