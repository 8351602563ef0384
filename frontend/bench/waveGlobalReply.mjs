// Global-structure replies for the page benchmarks, written as the backend
// writes them: compact, members in the backend's order, floats in its
// spelling (an integral price as "1000.0", strengths in all their digits) and
// its Chinese labels, so the text is as large and as non-ASCII as a real one.
//
// The counts per chunk are those of the backend's own scan of ten years of
// hourly bars (bench_wave_global, BM_WholeHistoryTenYearsOfHours): 6,000-bar
// chunks with 512 bars of overlap; the 11th reply has the fast scale cut at
// 4,097 pivots, says truncated and ends the page's scan. Reply sizes 0.46 MB
// for the first chunk to 4.55 MB for the 10th and 5.0 MB for the 11th.
// `AT_THE_CAP` is the largest reply there can be (every scale at 4,097); it is
// always truncated, so it can only be the last of a scan.
export const TEN_YEARS_OF_HOURS = [
  [422, 230, 92, 48, 182], [827, 419, 171, 120, 340], [1206, 607, 256, 194, 510], [1588, 808, 338, 254, 674],
  [1961, 1012, 416, 376, 830], [2354, 1222, 486, 512, 970], [2734, 1431, 563, 604, 1124], [3108, 1602, 648, 806, 1294],
  [3477, 1788, 729, 924, 1456], [3855, 1991, 811, 1048, 1620], [4097, 2179, 898, 1244, 1794],
].map(([fast, standard, slow, nodes, assignments]) => ({ fast, standard, slow, nodes, assignments }));
export const AT_THE_CAP = { fast: 4097, standard: 4097, slow: 4097, nodes: 8206, assignments: 8192 };

const HOUR = 3_600_000;
const q = JSON.stringify;
// The backend's spelling of a float: shortest digits, ".0" on an integral value.
const f = (x) => (Number.isInteger(x) ? `${x}.0` : String(x));

/** A deterministic stream of numbers in [0, 1). */
function random(seed) {
  let s = seed >>> 0;
  return () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
}

/**
 * The reply text of chunk `chunkCount` (1 for the newest) with `counts` pivots per scale, structure nodes and
 * segment assignments, for a history ending at `endMs`.
 */
export function globalReplyText(counts, { chunkCount = 1, truncated = false, endMs = 100_000 * HOUR, projectId = 7, cursorIndex = 1, dataRevision = "7:BENCH:1:0:1", symbol = "BENCH" } = {}) {
  const rnd = random(chunkCount * 7919 + counts.fast);
  const scales = [["fast", counts.fast, 7], ["standard", counts.standard, 13], ["slow", counts.slow, 31]];
  const pivots = [];
  const byScale = {};
  for (const [scale, n, step] of scales) {
    const list = (byScale[scale] = []);
    let price = 1000;
    const start = endMs - n * step * HOUR;
    for (let i = 0; i < n; i++) {
      const high = i % 2 === 1;
      price = Math.round((price + (high ? 1 : -1) * (2 + rnd() * 4)) * 100) / 100;
      if (i % 40 === 0) price = Math.round(price);
      const timeMs = start + i * step * HOUR;
      const developing = scale === "fast" && i === n - 1;
      const p = { id: `global:${scale}:${timeMs}:${high ? "h" : "l"}`, scale, timeMs, price, high, developing };
      list.push(p);
      pivots.push(
        `{"id":${q(p.id)},"scale":"${scale}","timeMs":${timeMs},"price":${f(price)},"kind":"${high ? "high" : "low"}","state":"${developing ? "developing" : "confirmed"}",` +
          `"confirmedAtMs":${developing ? "null" : timeMs + 2 * HOUR},"strengthAtr":${f(0.5 + rnd() * 3)}}`,
      );
    }
  }
  const segments = [];
  for (const scale of ["slow", "standard", "fast"]) {
    const list = byScale[scale];
    for (let i = 1; i < list.length; i++) {
      const [a, b] = [list[i - 1], list[i]];
      segments.push(
        `{"id":${q(`global:${a.id}>${b.id}`)},"scale":"${scale}","startPivotId":${q(a.id)},"endPivotId":${q(b.id)},"startTimeMs":${a.timeMs},"endTimeMs":${b.timeMs},` +
          `"startPrice":${f(a.price)},"endPrice":${f(b.price)},"direction":"${b.price > a.price ? "up" : "down"}","provisional":${b.developing}}`,
      );
    }
  }
  const slow = byScale.slow;
  const hypothesisIds = ["global-hypothesis-1-72719477a3645ae0", "global-hypothesis-2-8c910890556be5f5"];
  const labels = [["推动浪", "1", "2", "3", "4", "5"], ["锯齿形调整", "A", "B", "C"]];
  const nodes = [];
  const rootIds = [[], []];
  // Roots of six legs' span with their legs as children, alternately in the two hypotheses, until the count is made.
  for (let r = 0; nodes.length < counts.nodes; r++) {
    const h = r % 2;
    const kind = labels[(r >> 1) % 2];
    const legs = kind.length - 1;
    const at = ((r >> 1) * 7) % Math.max(1, slow.length - legs - 1);
    const rootId = `${hypothesisIds[h]}:root:${r >> 1}:${at}:${at + legs}`;
    rootIds[h].push(rootId);
    const node = (id, parentId, childIds, from, to, role, label, path) =>
      `{"id":${q(id)},"hypothesisId":"${hypothesisIds[h]}","parentId":${parentId === null ? "null" : q(parentId)},"childIds":${q(childIds)},` +
      `"startPivotId":${q(slow[from].id)},"endPivotId":${q(slow[to].id)},"startTimeMs":${slow[from].timeMs},"endTimeMs":${slow[to].timeMs},` +
      `"startPrice":${f(slow[from].price)},"endPrice":${f(slow[to].price)},"startLineage":null,"endLineage":null,"degreeDepth":0,"subtreeRank":1,` +
      `"sourceGranularity":null,"role":"${role}","displayLabel":"${label}","patternType":"${legs === 5 ? "impulse" : "zigzag"}","direction":"up","state":"confirmed",` +
      `"evidenceRuleIds":["IMP-H-001","IMP-H-002","IMP-H-003","IMP-H-004","IMP-H-005"],"pathText":"${path}"}`;
    const children = Array.from({ length: legs }, (_, k) => `${rootId}:d0:${k + 1}`);
    nodes.push(node(rootId, null, children, at, at + legs, "root", kind[0], kind[0]));
    for (let k = 0; k < legs && nodes.length < counts.nodes; k++) nodes.push(node(children[k], rootId, [], at + k, at + k + 1, "leg", kind[k + 1], `主浪 ${kind[k + 1]}`));
  }
  const assignments = Array.from({ length: counts.assignments }, (_, i) => {
    const k = i % Math.max(1, slow.length - 1);
    return (
      `{"segmentId":${q(`global:${slow[k].id}>${slow[k + 1]?.id ?? slow[k].id}`)},"hypothesisId":"${hypothesisIds[i % 2]}","nodeId":"${hypothesisIds[i % 2]}:root:${k}:${k}:${k + 5}:d0:${(k % 5) + 1}",` +
      `"scale":"slow","degreeDepth":0,"displayLabel":"${(k % 5) + 1}","pathText":"主浪 ${(k % 5) + 1}","state":"confirmed"}`
    );
  });
  const hypothesis = (h) =>
    `{"id":"${hypothesisIds[h]}","rank":${h + 1},"role":"${h ? "alternative" : "primary"}","state":"partial","rootNodeIds":${q(rootIds[h])},` +
    `"coveredSegmentCount":${slow.length - 14},"unresolvedSegmentCount":14,"totalSegmentCount":${slow.length},"coverageRatio":${f((slow.length - 14) / Math.max(1, slow.length))},` +
    `"unresolvedReasons":["unresolvedSlowSegments"],"v5Variants":[]}`;
  const scanned = 6000 + (chunkCount - 1) * 5488;
  const sourceStartMs = endMs - scanned * HOUR;
  return (
    `{"schemaVersion":2,"projectId":${projectId},"symbol":${q(symbol)},"dataRevision":${q(dataRevision)},"cursorIndex":${cursorIndex},"cursorTimeMs":${endMs - 1},` +
    `"visibleEndExclusiveMs":${endMs},"granularity":"1h","ruleSet":"classic-v1","maxDegreeDepth":0,"sourceStartMs":${sourceStartMs},"sourceEndExclusiveMs":${endMs},` +
    `"scannedBarCount":${scanned},"chunkCount":${chunkCount},"overlapBarCount":512,"truncated":${truncated},"pivots":[${pivots.join(",")}],` +
    `"segments":[${segments.join(",")}],"hypotheses":[${hypothesis(0)},${hypothesis(1)}],"nodes":[${nodes.join(",")}],"segmentAssignments":[${assignments.join(",")}]}`
  );
}
