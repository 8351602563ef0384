// The detailed sections of the wave analyzer panel: what each candidate entry
// adds below its header, the structure view of the viewed candidate, the
// classic-v5 variants, the developing states, and the projection and
// comparison tabs. They only read the display state.
import { waveTexts } from "../../../i18n/wave";
import { waveDeskTexts as W } from "../../../i18n/waveDesk";
import { anchorLabel, patternName } from "../../../desk/report/waveReport";
import { isCombination } from "../../../desk/wave/panelCandidates";
import {
  bestRecursiveStructure,
  developingStates,
  divergence,
  endPrice,
  evidenceLayers,
  hypothesisOf,
  listedV5Variants,
  nearestInvalidation,
  nearestTarget,
  nearestTimeWindow,
  priceText,
  recursiveVerdict,
  shortId,
} from "../../../desk/wave/panelSections";
import { formatValue, statusWord } from "../../../desk/wave/ruleTexts";
import type { WaveCandidate, WaveDisplayState, WaveFrame } from "../../../desk/wave/waveDisplay";

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const list = (v: unknown): Obj[] => (Array.isArray(v) ? v.filter(isObj) : []);
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
const word = (table: Record<string, string>, v: unknown, other = "—") => (typeof v === "string" && table[v]) || other;
const S = () => waveTexts.sections;
const one = (n: unknown) => (typeof n === "number" && Number.isFinite(n) ? n.toFixed(1) : "—");
const dirWord = (d: unknown) => (d === "up" ? waveTexts.up : d === "down" ? waveTexts.down : waveTexts.undetermined);
const kRange = (first: unknown, last: unknown) => `K${first ?? "—"}–K${last ?? "—"}`;

const combo = (c: WaveCandidate) => isCombination({ id: c.id, patternType: c.patternType ?? "", kind: typeof c.kind === "string" ? c.kind : undefined });
const anchorsText = (c: WaveCandidate) => (c.anchors?.length ? c.anchors.map((a) => anchorLabel(a.label)).join("-") : waveTexts.anchorsPending);
const componentsText = (c: WaveCandidate) =>
  list(c.components)
    .map((x) => `${String(x.role ?? "").toUpperCase()}·${patternName(String(x.patternType ?? ""))}`)
    .join(" / ");

/** The recursive structure summary of an entry. */
export function recursiveSummary(frame: WaveFrame | null | undefined, c: WaveCandidate): string | null {
  const r = bestRecursiveStructure(frame, c.id);
  if (!r) return null;
  const parts = [
    `${r.subdivision ?? ""} ${S().recursive[recursiveVerdict(r)]}`,
    `Depth ${r.validatedDepth ?? 0}/${r.requestedDepth ?? 0}`,
    texts(r.childRoles).join("-"),
  ];
  const patterns = texts(r.childPatternTypes).map(patternName).join(" / ");
  return parts.join(" · ") + (r.completeFiveThreeFive === true ? W.fiveThreeFiveFound : "") + (patterns ? ` · ${patterns}` : "");
}

/** The lines an entry of the candidate list adds below its header. */
export function CandidateDetails({ c, display }: { c: WaveCandidate; display: WaveDisplayState }) {
  const a = display.analysis;
  const frame = a?.primary;
  const price = endPrice(c, frame);
  const target = nearestTarget(c, price);
  const time = nearestTimeWindow(c);
  const inval = nearestInvalidation(c, price);
  const displayed = frame?.candidates?.find((x) => x.id === display.displayedCandidateId);
  const summary = recursiveSummary(frame, c);
  const synthesis = isObj(a?.synthesis) ? (a!.synthesis as Obj) : {};
  const d = displayed && displayed.id !== c.id ? divergence(displayed, c) : null;
  const divergentLabel = d ? (c.anchors?.[d.prefix]?.label ?? "") : "";
  return (
    <span className="block text-xs text-muted-foreground" data-wave-candidate-details>
      {combo(c) && componentsText(c) && <span className="block">{componentsText(c)}</span>}
      {summary && <span className="block">{summary}</span>}
      <span className="block">
        {S().higher} {word(S().listRelations, synthesis.higherRelation)} · {S().lower} {word(S().listRelations, synthesis.lowerRelation)}
      </span>
      <span className="block">
        {combo(c) ? S().finalTarget : S().nearestTarget} {target ? `${priceText(target.lowerPrice)}–${priceText(target.upperPrice)}` : "—"} · {S().timeWindow}{" "}
        {time ? kRange(time.firstBarIndex, time.lastBarIndex) : "—"} · {S().invalidation} {inval ? priceText(inval.boundaryPrice) : "—"}
      </span>
      {displayed && (
        <span className="block">
          {d ? S().prefix(d.prefix) + S().divergesAt(anchorLabel(divergentLabel)) : S().prefix(displayed.pivotIds?.length ?? 0) + S().preferred}
        </span>
      )}
    </span>
  );
}

const GATE_KEYS = ["terminalPivot", "topLevelGeometry", "childGrammar", "parentPosition", "trendContext", "waveDegree"] as const;

function gateWord(key: string, v: unknown): string {
  if (key === "terminalPivot") return v === "confirmed" ? S().endpointConfirmed : S().endpointDeveloping;
  if (v === "validated") return S().gateValidated;
  if (key === "childGrammar" && v === "partial") return S().gatePartial;
  return S().gateUnresolved;
}

interface ChainRow {
  title: string;
  frame: WaveFrame | null | undefined;
  candidateId: string | null;
  relation: string;
}

function chainRows(display: WaveDisplayState): { rows: ChainRow[]; primaryId: string | null } {
  const a = display.analysis;
  const synthesis = isObj(a?.synthesis) ? (a!.synthesis as Obj) : {};
  const search = list(synthesis.evidence).find((e) => String(e.registryId ?? "").includes("parent-to-child-constraint-search-v1") || e.messageKey === "wave.synthesis.parentChild.constrainedSearch");
  const actual = isObj(search?.actual) ? (search!.actual as Obj) : {};
  const pick = (key: string, frame: WaveFrame | null | undefined) =>
    (typeof actual[key] === "string" ? (actual[key] as string) : null) ?? frame?.currentCandidateId ?? frame?.selectedCandidateId ?? null;
  const primaryId = pick("primaryCandidateId", a?.primary);
  const rows: ChainRow[] = [
    { title: S().chainHigher, frame: a?.higher, candidateId: pick("higherCandidateId", a?.higher), relation: word(S().relations, synthesis.higherRelation) },
    {
      title: S().chainPrimary,
      frame: a?.primary,
      candidateId: primaryId,
      relation: S().coverageRelation(word(S().coverage, synthesis.coverage), word(S().alignment, synthesis.alignment)),
    },
  ];
  if (a?.lower) rows.push({ title: S().chainLower, frame: a.lower, candidateId: pick("lowerCandidateId", a.lower), relation: word(S().relations, synthesis.lowerRelation) });
  return { rows, primaryId };
}

function TreeNodes({ nodes, id, depth }: { nodes: Map<string, Obj>; id: string; depth: number }) {
  const n = nodes.get(id);
  if (!n || depth > 5) return null;
  return (
    <li style={{ paddingLeft: depth * 10 }}>
      {String(n.role ?? "—")} · {patternName(String(n.patternType ?? ""))} · {word(S().recursiveStates, n.state, String(n.state ?? "—"))} · {dirWord(n.direction)} · D{String(n.depth ?? depth)}
      {texts(n.childNodeIds).length > 0 && (
        <ul>
          {texts(n.childNodeIds).map((child) => (
            <TreeNodes key={child} nodes={nodes} id={child} depth={depth + 1} />
          ))}
        </ul>
      )}
    </li>
  );
}

/** The structure view of the candidate in view. */
export function StructureView({ c, display, onSelect }: { c: WaveCandidate; display: WaveDisplayState; onSelect?(id: string): void }) {
  const frame = display.analysis?.primary;
  const { rows, primaryId } = chainRows(display);
  const confirmation = isObj(c.confirmation) ? (c.confirmation as Obj) : null;
  const tree = bestRecursiveStructure(frame, c.id);
  const nodes = new Map(list(tree?.nodes).map((n) => [String(n.id), n]));
  const hyp = hypothesisOf(frame, c);
  const layers = evidenceLayers(c);
  const boundaries = list((c.projection as Obj | undefined)?.hardInvalidationLevels).slice(0, 6);
  const alternatives = [...(frame?.candidates ?? [])]
    .filter((x) => x.id !== c.id)
    .sort((x, y) => Number(y.isCurrent === true) - Number(x.isCurrent === true) || ((x.rank as number) ?? 1e9) - ((y.rank as number) ?? 1e9) || (x.id < y.id ? -1 : 1))
    .slice(0, 4);
  const provisional = c.provisional === true;
  return (
    <section data-wave-structure className="rounded border border-border p-2 text-xs">
      <h3 className="font-medium">{S().structureTitle}</h3>
      <ul>
        {rows.map((r) => {
          const rc = r.frame?.candidates?.find((x) => x.id === r.candidateId);
          return (
            <li key={r.title} data-wave-chain-row>
              {r.title} · {(r.frame?.granularity ?? "—").toUpperCase()} · {r.relation} · {rc ? `${patternName(rc.patternType ?? "")} · ${dirWord(rc.direction)}` : "—"} ·{" "}
              {rc?.isCurrent === false ? S().historicalPool : S().currentPool} · {rc ? word(waveTexts.proof.scope, rc.classificationScope, S().scopeMissing) : S().scopeMissing}
            </li>
          );
        })}
      </ul>
      {primaryId && primaryId !== c.id && <p className="text-muted-foreground">{S().notChainPrimary}</p>}
      <p>
        {S().rank} {typeof c.rank === "number" ? c.rank : "—"} · {S().pivots(c.pivotIds?.length ?? 0)} · {c.isCurrent === false ? S().historicalPool : S().currentPool} ·{" "}
        {provisional ? S().endpointProvisional : S().endpointConfirming}
      </p>
      <p data-wave-gates>
        {confirmation ? GATE_KEYS.map((k) => `${S().gates[k]} ${gateWord(k, confirmation[k])}`).join(" · ") : S().gatesMissing}
      </p>
      {tree && (
        <div data-wave-tree>
          <p className="font-medium">
            {S().treeTitle} · Depth {String(tree.validatedDepth ?? 0)}/{String(tree.requestedDepth ?? 0)} · {S().treeNodes(nodes.size)} · {word(S().recursiveStates, tree.state, String(tree.state ?? "—"))} ·{" "}
            {tree.allTerminalConfirmed === true ? S().treeTerminalsConfirmed : S().treeTerminalsOpen} · {tree.completeFiveThreeFive === true ? S().treeComplete535 : S().treeIncomplete535}
          </p>
          {texts(tree.unresolvedReasons).length > 0 && <p>{texts(tree.unresolvedReasons).map((r) => word(S().unresolved, r, r)).join("、")}</p>}
          {typeof tree.rootNodeId === "string" && (
            <ul>
              <TreeNodes nodes={nodes} id={tree.rootNodeId} depth={0} />
            </ul>
          )}
        </div>
      )}
      {hyp && (
        <p data-wave-hypothesis>
          {S().hypothesisTitle} · {word(S().waveStates, hyp.hypothesis.state, S().waveStateNone)} · {hyp.retired ? S().hypothesisPoolRetired : S().hypothesisPoolCurrent}
          {isObj(hyp.hypothesis.transition) ? ` · ${String((hyp.hypothesis.transition as Obj).fromState ?? "")} → ${String((hyp.hypothesis.transition as Obj).toState ?? "")}` : ""}
        </p>
      )}
      {(
        [
          [S().confirmingEvidence, layers.confirming],
          [S().guidingEvidence, layers.guiding],
          [S().openEvidence, layers.open],
        ] as const
      ).map(([title, items]) =>
        items.length ? (
          <p key={title}>
            {title}: <span className="font-mono">{items.join(" · ")}</span>
          </p>
        ) : null,
      )}
      {boundaries.length > 0 && (
        <p>
          {S().boundaries}: {boundaries.map((b) => `${word(S().invalidRelations, b.invalidRelation)} ${priceText(b.boundaryPrice)}`).join(" · ")}
        </p>
      )}
      {alternatives.length > 0 && (
        <p>
          {S().alternatives}:{" "}
          {alternatives.map((x) => (
            <button key={x.id} type="button" disabled={!onSelect} className="mr-1 underline decoration-dotted" onClick={() => onSelect?.(x.id)}>
              #{String(x.rank ?? "—")} {patternName(x.patternType ?? "")}
            </button>
          ))}
        </p>
      )}
      <p className="font-mono text-muted-foreground">
        {S().lineage} {shortId(c.lineageId ?? "—")} · {S().tree} {shortId(String(tree?.id ?? "—"))}
      </p>
    </section>
  );
}

/** The classic-v5 variants of the primary frame. */
export function V5Variants({ display, pinnedLineageId, onPin, onUnpin }: { display: WaveDisplayState; pinnedLineageId?: string | null; onPin?(entryId: string): void; onUnpin?(): void }) {
  const frame = display.analysis?.primary;
  const variants = listedV5Variants(frame, pinnedLineageId);
  const diag = isObj(frame?.diagnostics) ? (frame!.diagnostics as Obj) : {};
  const v5Search = isObj(diag.v5Search) ? (diag.v5Search as Obj) : {};
  return (
    <section data-wave-v5 className="rounded border border-border p-2 text-xs">
      <h3 className="font-medium">{S().v5Title}</h3>
      <p className="text-muted-foreground">{S().v5Note}</p>
      {diag.truncated === true && <p>{S().v5BaseTruncated}</p>}
      {v5Search.truncated === true && <p>{word(S().v5Limits, v5Search.truncationReason, S().v5LimitOther) + S().v5LimitSuffix}</p>}
      {variants.length === 0 ? (
        <p>{S().v5Empty}</p>
      ) : (
        <ul className="flex flex-col gap-1">
          {variants.map((v) => {
            const ctx = isObj(v.context) && isObj((v.context as Obj).context) ? ((v.context as Obj).context as Obj) : {};
            const ruleIds = list(v.hardRuleEvidence)
              .map((e) => String(e.registryId ?? ""))
              .filter((id) => id.startsWith("TRN-H") || id.startsWith("EXT-H"));
            const open = Object.entries(ctx)
              .filter(([k, val]) => k !== "classificationScope" && val === "unresolved")
              .map(([k]) => word(S().v5Context, k, k));
            const children = texts(v.childPivotIds);
            const pinned = !!pinnedLineageId && v.lineageId === pinnedLineageId;
            return (
              <li key={String(v.id)} data-wave-v5-variant={String(v.variant)} className="rounded bg-muted/40 p-1">
                {word(S().v5Variants, v.variant, String(v.variant))} · {dirWord(v.direction)} · {v.provisional === true ? S().v5Provisional : S().v5Settled} ·{" "}
                {S().v5ParentPivots(texts(v.parentPivotIds).length)} · {children.length ? S().v5ChildPivots(children.length) : S().v5NoChildren} · {ruleIds.length ? ruleIds.join(" / ") : S().v5NoRules} ·{" "}
                {word(S().v5Scope, ctx.classificationScope, S().scopeMissing)} · {open.length ? open.join("、") : S().v5NoContext}
                {(onPin || onUnpin) && typeof v.lineageId === "string" && (
                  <button type="button" className="ml-1 rounded border border-border px-1" onClick={() => (pinned ? onUnpin?.() : onPin?.(String(v.id)))}>
                    {pinned ? S().v5Unpin : S().v5Pin}
                  </button>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

/** The developing states of the primary frame. */
export function DevelopingStates({ display }: { display: WaveDisplayState }) {
  const states = developingStates(display.analysis?.primary);
  if (!states.length) return null;
  return (
    <section data-wave-developing className="rounded border border-border p-2 text-xs">
      <h3 className="font-medium">{S().developingTitle}</h3>
      <p className="text-muted-foreground">{S().developingNote}</p>
      <ul>
        {states.map((s) => (
          <li key={String(s.id)}>
            {patternName(String(s.patternType ?? ""))} · {dirWord(s.direction)} ·{" "}
            {S().developingWave(anchorLabel(String(s.currentLabel ?? "")))} · {S().developingDone}{" "}
            {texts(s.completedLabels).length ? texts(s.completedLabels).map(anchorLabel).join("-") : S().developingNoLabels} · {S().developingFinal}{" "}
            {typeof s.expectedFinalLabel === "string" ? anchorLabel(s.expectedFinalLabel) : S().developingPending} · {S().developingBoundary} {S().developingBoundaryText}
          </li>
        ))}
      </ul>
    </section>
  );
}

function ProjectionSection({ id, title, rows, toggle }: { id: string; title: string; rows: string[]; toggle?: { label: string; on: boolean; onChange?(on: boolean): void } }) {
  return (
    <section data-wave-projection-section={id} className="rounded border border-border p-2 text-xs">
      <h4 className="flex items-center gap-2 font-medium">
        {title}
        {toggle && (
          <label className="ml-auto flex items-center gap-1 font-normal">
            <input type="checkbox" checked={toggle.on} disabled={!toggle.onChange} onChange={(e) => toggle.onChange?.(e.target.checked)} />
            {toggle.label}
          </label>
        )}
      </h4>
      {rows.length ? (
        <ul>
          {rows.map((r, i) => (
            <li key={i}>{r}</li>
          ))}
        </ul>
      ) : (
        <p className="text-muted-foreground">{S().projectionNoData}</p>
      )}
    </section>
  );
}

export interface ProjectionLayers {
  showChannels: boolean;
  showTimeWindows: boolean;
  onToggle?(layer: "showChannels" | "showTimeWindows", on: boolean): void;
}

/** The projection tab of the candidate in view. */
export function ProjectionTab({ c, layers }: { c: WaveCandidate | null; layers: ProjectionLayers }) {
  if (!c) return <p className="text-muted-foreground">{waveTexts.projectionEmpty}</p>;
  const p = isObj(c.projection) ? (c.projection as Obj) : {};
  const comb = combo(c);
  const variant = !!c.v5Variant;
  const titles = comb ? S().projectionCombination : S().projection;
  const cap = (v: unknown) => list(v).slice(0, 64);
  const channel = isObj(p.channel) ? (p.channel as Obj) : null;
  const domain = channel && isObj(channel.domain) ? (channel.domain as Obj) : null;
  const obs = isObj(p.observation) ? (p.observation as Obj) : {};
  const endpoint = isObj(obs.endpoint) ? (obs.endpoint as Obj) : null;
  const evidenceState = c.provisional === true ? "provisional" : (c.confirmation as Obj | undefined)?.childGrammar === "partial" ? "partial" : "confirmed";
  const lastAnchor = c.anchors?.at(-1)?.label ?? "";
  return (
    <div className="flex flex-col gap-2" data-wave-projection={c.id}>
      <p className="font-medium">
        {patternName(c.patternType ?? "")} · {dirWord(c.direction)}
      </p>
      <p className="text-xs">
        {variant ? S().variantProjection : comb ? S().combinationEnd(anchorLabel(lastAnchor)) : S().completionLeg + anchorLabel(String(p.completionLeg ?? "—"))} · {statusWord(String(p.status ?? ""))} ·{" "}
        {S().evidenceStates[evidenceState]}
      </p>
      {!variant && (
        <>
          <ProjectionSection
            id="invalidation"
            title={titles.invalidation}
            rows={cap(p.hardInvalidationLevels).map((x) => `${word(S().invalidRelations, x.invalidRelation)} ${priceText(x.boundaryPrice)} · ${typeof x.messageKey === "string" ? x.messageKey : S().invalidationDetail}`)}
          />
          <ProjectionSection
            id="targets"
            title={titles.targets}
            rows={cap(p.targetZones).map((z) => `${priceText(z.lowerPrice)}–${priceText(z.upperPrice)} · ${typeof z.status === "string" ? statusWord(z.status) : S().targetDetail}`)}
          />
          <ProjectionSection
            id="channel"
            title={titles.channel}
            rows={channel ? [domain && typeof domain.firstBarIndex === "number" ? (typeof domain.apexBarIndex === "number" ? kRange(domain.firstBarIndex, domain.apexBarIndex) : S().channelFrom(domain.firstBarIndex)) : S().channelPending] : []}
            toggle={{ label: S().showChannels, on: layers.showChannels, onChange: layers.onToggle && ((on) => layers.onToggle?.("showChannels", on)) }}
          />
          <ProjectionSection
            id="times"
            title={titles.times}
            rows={cap(p.timeWindows).map((w) => `${kRange(w.firstBarIndex, w.lastBarIndex)} · ${S().timeDetail}`)}
            toggle={{ label: S().showTimeWindows, on: layers.showTimeWindows, onChange: layers.onToggle && ((on) => layers.onToggle?.("showTimeWindows", on)) }}
          />
          <ProjectionSection
            id="intersections"
            title={titles.intersections}
            rows={cap(p.completionIntersections).map((x) => `${kRange(x.firstBarIndex, x.lastBarIndex)} · ${formatValue({ targets: x.sourceTargetIds, channel: x.channelId, times: x.sourceTimeIds })}`)}
          />
          <ProjectionSection
            id="observation"
            title={titles.observation}
            rows={
              endpoint || Object.keys(obs).length
                ? [`${endpoint && isObj(endpoint.pivotId) ? S().observationEndpoint(`${String((endpoint.pivotId as Obj).kind)}@${String((endpoint.pivotId as Obj).timeMs)}`) : S().observationCurrent} · ${String(endpoint?.state ?? "—")}`]
                : []
            }
          />
        </>
      )}
    </div>
  );
}

function ComparisonSide({ c, title, frame }: { c: WaveCandidate; title: string; frame: WaveFrame | null | undefined }) {
  const price = endPrice(c, frame);
  const target = nearestTarget(c, price);
  const inval = nearestInvalidation(c, price);
  const variant = !!c.v5Variant;
  return (
    <div className="rounded border border-border p-2 text-xs" data-wave-comparison-side={c.id}>
      <p className="text-muted-foreground">{title}</p>
      <p className="font-medium">{patternName(c.patternType ?? "")}</p>
      <p>{dirWord(c.direction)}</p>
      <p>{anchorsText(c)}</p>
      <p>{S().evidenceStates[c.provisional === true ? "provisional" : "confirmed"]}</p>
      <p>
        {variant ? S().variantScoresHidden : `${waveTexts.fit} ${one(c.scores?.fit)} · ${waveTexts.stability} ${one(c.scores?.stability)} · ${waveTexts.ranking} ${one(c.scores?.ranking)}`}
      </p>
      {combo(c) && componentsText(c) && <p>{componentsText(c)}</p>}
      <p>
        {combo(c) ? S().finalTarget : S().comparisonTarget} {target ? `${priceText(target.lowerPrice)}–${priceText(target.upperPrice)}` : "—"}
      </p>
      <p>
        {S().invalidation} {inval ? `${word(S().invalidRelations, inval.invalidRelation)} ${priceText(inval.boundaryPrice)}` : "—"}
      </p>
      {combo(c) && <p className="text-muted-foreground">{S().comparisonCombination}</p>}
    </div>
  );
}

/** The comparison of the displayed and the compared candidate. */
export function ComparisonView({ display, onExit }: { display: WaveDisplayState; onExit?(): void }) {
  const frame = display.analysis?.primary;
  const all = frame?.candidates ?? [];
  const left = all.find((c) => c.id === display.displayedCandidateId);
  const right = all.find((c) => c.id === display.comparisonCandidateId);
  if (!left || !right || left.id === right.id) {
    const ended = display.comparisonEnded ? waveTexts.comparisonEnded[display.comparisonEnded] : null;
    return (
      <div className="flex flex-col gap-1">
        {ended && (
          <p data-wave-comparison-ended={display.comparisonEnded} className="text-xs text-amber-600 dark:text-amber-400">
            {ended}
          </p>
        )}
        <p className="text-muted-foreground">{waveTexts.comparisonEmpty}</p>
      </div>
    );
  }
  const d = divergence(left, right);
  const synthesis = isObj(display.analysis?.synthesis) ? (display.analysis!.synthesis as Obj) : {};
  const ids = (xs: string[]) => (xs.length ? xs.map(shortId).join(" · ") : "—");
  return (
    <div className="flex flex-col gap-2" data-wave-comparison>
      <p className="text-xs">{S().comparisonDiverges(d.onlyA[0] ? shortId(d.onlyA[0]) : S().comparisonStart, d.prefix)}</p>
      <div className="grid grid-cols-2 gap-2">
        <ComparisonSide c={left} title={S().comparisonLeft} frame={frame} />
        <ComparisonSide c={right} title={S().comparisonRight} frame={frame} />
      </div>
      <p className="font-mono text-xs">
        {S().comparisonShared} {ids(d.shared)}
      </p>
      <p className="font-mono text-xs">
        {S().comparisonOnlyLeft} {ids(d.onlyA)} / {S().comparisonOnlyRight} {ids(d.onlyB)}
      </p>
      <p className="text-xs">
        {S().higher} {word(S().listRelations, synthesis.higherRelation)} · {S().lower} {word(S().listRelations, synthesis.lowerRelation)}
      </p>
      {onExit && (
        <button type="button" className="rounded border border-border px-2 py-1 text-xs" onClick={onExit}>
          {waveTexts.exitCompare}
        </button>
      )}
    </div>
  );
}
