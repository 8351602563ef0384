// Lifecycle entries of advanced orders (OCO pairs, protections after fill,
// reversals, ladder take-profits): the writer's rules and the pass that runs
// after every account refresh or event and records fills, cancellations and
// completed groups by comparing two snapshots.
import { advancedTypeLabels, journalTexts as T, stageLabels } from "../../i18n/journal";
import { tradingTexts } from "../../i18n/trading";
import type { AccountOrder, AdvancedType, JournalEntry, LifecycleInput, LifecycleStage, TradingSnapshot } from "../deskPorts";
import { isNum } from "./entries";
import { fmtPrice, fmtVolume, orderWords } from "./trades";

const ADVANCED_TYPES: readonly AdvancedType[] = ["oco", "ifd", "reverse", "ladder-tp"];
const STAGES: readonly string[] = ["create", "trigger", "modify", "filled", "cancelled", "resolved", "unlinked"];

export function lifecycleTags(input: LifecycleInput): string[] {
  const all = ["advanced-order", `advanced:${input.type}`, `lifecycle:${input.stage}`, ...(input.tags ?? [])];
  return [...new Set(all)];
}

/** The stage of the newest entry of a group that records one (highest id, then latest time). */
export function latestLifecycle(entries: readonly JournalEntry[], type: AdvancedType, groupTag: string): LifecycleStage | null {
  const typeTag = `advanced:${type}`;
  const members = entries
    .filter((e) => e.tags.includes("advanced-order") && e.tags.includes(typeTag) && e.tags.includes(groupTag))
    .sort((a, b) => b.id - a.id || b.timeMs - a.timeMs);
  for (const e of members) {
    const tag = e.tags.find((t) => t.startsWith("lifecycle:") && STAGES.includes(t.slice(10)));
    if (tag) return tag.slice(10) as LifecycleStage;
  }
  return null;
}

/** Whether the writer leaves this entry out: a repeated OCO creation, or dedupe tags already present. */
export function lifecycleIsDuplicate(entries: readonly JournalEntry[], input: LifecycleInput, tags: readonly string[]): boolean {
  if (input.type === "oco" && input.stage === "create") {
    const group = tags.find((t) => t.startsWith("oco:"));
    return group !== undefined && latestLifecycle(entries, "oco", group) === "create";
  }
  const dedupe = input.dedupeTags ?? [];
  return dedupe.length > 0 && entries.some((e) => dedupe.every((t) => e.tags.includes(t)));
}

export function lifecycleEntry(input: LifecycleInput, timeMs: number): Omit<JournalEntry, "id"> {
  return {
    timeMs,
    title: input.title.slice(0, 200),
    note: input.lines.filter((l) => l.trim() !== "").join("\n").slice(0, 8000),
    emotion: "calm",
    tags: lifecycleTags(input),
  };
}

// ---- which orders the journal ties to advanced groups ----

const positiveInt = (s: string): number | null => {
  const n = Number(s);
  return Number.isSafeInteger(n) && n > 0 ? n : null;
};

/** Order ids an entry names through its tags. */
export function namedOrders(entry: JournalEntry): number[] {
  const ids: number[] = [];
  const add = (s: string) => {
    const n = positiveInt(s);
    if (n !== null && !ids.includes(n)) ids.push(n);
  };
  for (const tag of entry.tags) {
    const [head, ...rest] = tag.split(":");
    if (head === "order" || head === "ifd") add(rest.join(":"));
    else if (head === "oco" && rest.length === 2) rest.forEach(add);
    else if (head === "ladder" && rest.length === 2) rest[1].split("-").forEach(add);
  }
  return ids;
}

const isAdvanced = (e: JournalEntry, type: AdvancedType) => e.tags.includes("advanced-order") && e.tags.includes(`advanced:${type}`);

function groupTags(entries: readonly JournalEntry[], type: AdvancedType, prefix: string): string[] {
  const groups = new Set<string>();
  for (const e of entries) if (isAdvanced(e, type)) for (const t of e.tags) if (t.startsWith(prefix)) groups.add(t);
  return [...groups];
}

/** Orders of a group: those named by its tag and by its entries' order tags. */
function groupOrders(entries: readonly JournalEntry[], type: AdvancedType, group: string): number[] {
  const ids = new Set<number>();
  for (const id of namedOrders({ id: 0, timeMs: 0, title: "", note: "", tags: [group] })) ids.add(id);
  for (const e of entries) if (isAdvanced(e, type) && e.tags.includes(group)) for (const id of namedOrders(e)) ids.add(id);
  return [...ids];
}

/** Group tags starting with `prefix` of the advanced-order entries that name the order (by tag or group). */
export function groupsOfOrder(entries: readonly JournalEntry[], orderId: number, prefix: "ifd:" | "ladder:"): string[] {
  const groups = new Set<string>();
  for (const e of entries) {
    if (!e.tags.includes("advanced-order") || !namedOrders(e).includes(orderId)) continue;
    for (const t of e.tags) if (t.startsWith(prefix)) groups.add(t);
  }
  return [...groups];
}

/** One protective order placed when an entry filled. */
export interface TriggeredLeg {
  id: number;
  price: number | null | undefined;
}

/**
 * "成交后保护单已触发": names the protective orders as members of the parent's
 * group, so the group completes once they are no longer pending.
 */
export function ifdTriggerInput(
  parentId: number,
  positionId: number,
  legs: { sl: TriggeredLeg | null; tp: TriggeredLeg | null },
  digits: number,
  timeMs?: number,
): LifecycleInput {
  const { sl, tp } = legs;
  return {
    type: "ifd",
    stage: "trigger",
    title: tradingTexts.protectionTriggered(parentId),
    lines: [
      tradingTexts.linkedPositionLine(positionId),
      sl ? tradingTexts.slOrderLine(sl.id, fmtPrice(sl.price, digits)) : "",
      tp ? tradingTexts.tpOrderLine(tp.id, fmtPrice(tp.price, digits)) : "",
    ],
    timeMs,
    tags: [`ifd:${parentId}`, `order:${parentId}`, ...[sl, tp].filter((l) => l !== null).map((l) => `order:${l.id}`), `pos:${positionId}`],
    dedupeTags: ["advanced-order", "advanced:ifd", "lifecycle:trigger", `ifd:${parentId}`],
  };
}

/**
 * The stop loss and take profit the broker attached when `parent` (a pending
 * entry carrying its protection) filled: linked orders created at the fill
 * time at the protection's prices, the first of each kind after the parent.
 */
function attachedProtection(parent: AccountOrder, orders: readonly AccountOrder[]): { positionId: number; sl: AccountOrder | null; tp: AccountOrder | null } | null {
  const protection = parent.entryProtection;
  if (!protection || !isNum(parent.fillAtMs)) return null;
  const near = (a: number | null | undefined, b: number | null | undefined) => isNum(a) && isNum(b) && Math.abs(a - b) <= 1e-9 * Math.max(1, Math.abs(b));
  const candidates = orders
    .filter(
      (o) =>
        o.id > parent.id &&
        o.side !== parent.side &&
        isNum(o.linkedPosition) &&
        isNum(o.createdAtMs) &&
        Math.abs(o.createdAtMs - parent.fillAtMs!) < 1,
    )
    .sort((a, b) => a.id - b.id);
  const sl = isNum(protection.sl) ? (candidates.find((o) => o.kind === "stop" && near(o.stopPrice, protection.sl)) ?? null) : null;
  const tp = isNum(protection.tp) ? (candidates.find((o) => o.kind === "limit" && near(o.limitPrice, protection.tp)) ?? null) : null;
  const first = sl ?? tp;
  if (!first || (sl && tp && sl.linkedPosition !== tp.linkedPosition)) return null;
  return { positionId: first.linkedPosition!, sl, tp };
}

const openGroup = (stage: LifecycleStage | null) => stage !== "unlinked" && stage !== "resolved";

/** Advanced types an order belongs to; an OCO order only while its pair is still live. */
function typesOf(entries: readonly JournalEntry[], orderId: number): AdvancedType[] {
  const orderTag = `order:${orderId}`;
  const types: AdvancedType[] = [];
  for (const type of ADVANCED_TYPES) {
    if (type === "oco") {
      const live = groupTags(entries, "oco", "oco:").some(
        (g) => groupOrders(entries, "oco", g).includes(orderId) && openGroup(latestLifecycle(entries, "oco", g)),
      );
      if (live) types.push(type);
    } else if (entries.some((e) => isAdvanced(e, type) && e.tags.includes(orderTag))) {
      types.push(type);
    }
  }
  return types;
}

export interface LifecyclePassContext {
  prev: TradingSnapshot | null;
  next: TradingSnapshot;
  /** The event's time, used when neither a fill time nor a last tick time is known. */
  eventTimeMs: number | null;
  digits: number;
  /** The journal as it stands now (it grows while the pass writes). */
  entries(): readonly JournalEntry[];
  write(input: LifecycleInput): void;
}

const orderPrice = (o: AccountOrder) => (isNum(o.fillPrice) ? o.fillPrice : isNum(o.limitPrice) ? o.limitPrice : o.stopPrice);

/** Records fills and cancellations of advanced orders and completes OCO, IFD and ladder groups. */
export function lifecyclePass(ctx: LifecyclePassContext): void {
  const { prev, next, digits } = ctx;
  const orders = next.orders ?? [];
  const byId = new Map(orders.map((o) => [o.id, o]));
  const fallbackTime = (): number | undefined =>
    isNum(next.lastTickMs) ? next.lastTickMs : isNum(ctx.eventTimeMs) ? ctx.eventTimeMs : undefined;
  const timeOf = (o: AccountOrder | undefined) => (o && isNum(o.fillAtMs) ? o.fillAtMs : fallbackTime());
  const orderLine = (o: AccountOrder) => T.orderLine(o.id, orderWords(o));

  // 1. Orders that became filled or cancelled.
  if (prev) {
    const before = new Map((prev.orders ?? []).map((o) => [o.id, o.status]));
    for (const o of orders) {
      if ((o.status !== "filled" && o.status !== "cancelled") || before.get(o.id) === o.status) continue;
      const stage: LifecycleStage = o.status;
      const linked = isNum(o.linkedPosition) && o.linkedPosition > 0 ? o.linkedPosition : null;
      for (const type of typesOf(ctx.entries(), o.id)) {
        const what =
          type === "ifd" && linked !== null ? T.whatProtection : type === "reverse" && linked !== null ? T.whatClose : T.whatOrder;
        const tags = [`order:${o.id}`, o.kind, o.side];
        if (linked !== null) tags.push(`pos:${linked}`);
        ctx.write({
          type,
          stage,
          title: T.lifecycleTitle(advancedTypeLabels[type], what, stageLabels[stage], o.id),
          lines: [
            orderLine(o),
            T.statusLine(o.status),
            T.priceLine(fmtPrice(orderPrice(o), digits)),
            linked !== null ? T.linkedLine(linked) : "",
          ],
          timeMs: timeOf(o),
          tags,
          dedupeTags: ["advanced-order", `advanced:${type}`, `lifecycle:${stage}`, `order:${o.id}`],
        });
      }
      if (stage === "filled" && groupTags(ctx.entries(), "ifd", "ifd:").includes(`ifd:${o.id}`)) {
        const attached = attachedProtection(o, orders);
        if (attached) {
          const leg = (x: AccountOrder | null, price: number | null | undefined) => (x ? { id: x.id, price } : null);
          const { sl, tp } = o.entryProtection!;
          ctx.write(ifdTriggerInput(o.id, attached.positionId, { sl: leg(attached.sl, sl), tp: leg(attached.tp, tp) }, digits, timeOf(o)));
        }
      }
    }
  }

  // 2. OCO pairs where one leg filled and the other was cancelled.
  for (const group of groupTags(ctx.entries(), "oco", "oco:")) {
    if (!openGroup(latestLifecycle(ctx.entries(), "oco", group))) continue;
    const legs = group.split(":").slice(1).map(Number).map((id) => byId.get(id));
    if (legs.length !== 2 || !legs[0] || !legs[1]) continue;
    const filled = legs.find((o) => o!.status === "filled");
    const cancelled = legs.find((o) => o!.status === "cancelled");
    if (!filled || !cancelled) continue;
    ctx.write({
      type: "oco",
      stage: "resolved",
      title: T.ocoResolvedTitle(filled.id, cancelled.id),
      lines: [
        T.ocoFilledLeg(filled.id, orderWords({ side: filled.side, volume: filled.volume }), fmtPrice(filled.fillPrice, digits)),
        T.ocoCancelledLeg(cancelled.id, orderWords({ side: cancelled.side, volume: cancelled.volume })),
      ],
      timeMs: timeOf(filled),
      tags: [group],
      dedupeTags: ["advanced-order", "advanced:oco", "lifecycle:resolved", group],
    });
  }

  // 3 and 4. IFD and ladder groups whose orders are all known and none pending.
  const settled = (ids: number[]) => ids.length > 0 && ids.every((id) => byId.has(id) && byId.get(id)!.status !== "pending");
  const latestFill = (ids: number[]) => {
    const fills = ids.map((id) => byId.get(id)?.fillAtMs).filter(isNum);
    return fills.length ? Math.max(...fills) : fallbackTime();
  };
  for (const group of groupTags(ctx.entries(), "ifd", "ifd:")) {
    if (latestLifecycle(ctx.entries(), "ifd", group) === "resolved") continue;
    const parent = positiveInt(group.slice(4));
    const children = groupOrders(ctx.entries(), "ifd", group).filter((id) => id !== parent);
    if (parent === null || !settled(children)) continue;
    ctx.write({
      type: "ifd",
      stage: "resolved",
      title: T.ifdResolvedTitle(parent),
      lines: [T.ifdParentLine(parent), ...children.map((id) => T.ifdChildLine(id, byId.get(id)!.status))],
      timeMs: latestFill(children),
      tags: [group],
      dedupeTags: ["advanced-order", "advanced:ifd", "lifecycle:resolved", group],
    });
  }
  for (const group of groupTags(ctx.entries(), "ladder-tp", "ladder:")) {
    if (latestLifecycle(ctx.entries(), "ladder-tp", group) === "resolved") continue;
    const ids = groupOrders(ctx.entries(), "ladder-tp", group);
    if (!settled(ids)) continue;
    const members = ids.map((id) => byId.get(id)!);
    const total = members.reduce((s, o) => s + o.volume, 0);
    const filled = members.filter((o) => o.status === "filled").reduce((s, o) => s + o.volume, 0);
    ctx.write({
      type: "ladder-tp",
      stage: "resolved",
      title: T.ladderResolvedTitle(ids.map((id) => `#${id}`).join(" / ")),
      lines: [T.ladderVolumeLine(fmtVolume(filled), fmtVolume(total)), ...members.map((o) => T.ladderOrderLine(o.id, o.status))],
      timeMs: latestFill(ids),
      tags: [group],
      dedupeTags: ["advanced-order", "advanced:ladder-tp", "lifecycle:resolved", group],
    });
  }
}
