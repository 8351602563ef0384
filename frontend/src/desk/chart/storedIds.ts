// Ids of stored list items made unique when a project is read back.

/**
 * Each item keeps its stored id when that is a positive integer not taken by
 * an earlier item; the others take the next free ids after the highest kept.
 */
export function giveUniqueIds<T extends { id: number }>(items: readonly { item: T; storedId: unknown }[]): void {
  const used = new Set<number>();
  const missing: T[] = [];
  for (const { item, storedId } of items) {
    if (typeof storedId === "number" && Number.isInteger(storedId) && storedId > 0 && !used.has(storedId)) {
      item.id = storedId;
      used.add(storedId);
    } else missing.push(item);
  }
  let next = Math.max(0, ...used) + 1;
  for (const item of missing) item.id = next++;
}
