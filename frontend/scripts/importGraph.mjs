// The page's import graph and the rule it keeps (docs/architecture.md, "The page").
//
// Every module under src/ belongs to one layer, by where it lives:
//   wire     src/wire/**         the backend's records, declared once (types and shared constants)
//   i18n     src/i18n/**         the texts
//   lib      src/lib/**          shared helpers: the command layer, errors, files, routes, idle work
//   preview  src/preview/**      the in-page stand-in backend of a plain browser
//   ui       src/components/**   generic widgets
//   core     src/desk/**         the desk's state and operations
//   view     src/views/**        components and view hooks
//   shell    src/app/**, src/windows/**, src/main.tsx
// An arrow (one module importing another, type-only imports included) runs back up when
// it points to a layer later in that list. The check fails on the arrows the rule forbids
// (core or lib into views, lib into the core, i18n into views), on any import cycle
// between modules, and on a non-component module left under views/.
//
//   node scripts/importGraph.mjs            the check (npm run check runs it)
//   node scripts/importGraph.mjs --report   the figures: arrows, arrows up, cycles, long files
// Test files (*.test.ts[x], *.testkit.ts) are left out: they may reach anywhere.
import { readFileSync, readdirSync, statSync, existsSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const src = join(root, "src");
const LAYERS = ["wire", "i18n", "lib", "preview", "ui", "core", "view", "shell"];
const LONG_FILE = 800;

function walk(dir, out = []) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) walk(path, out);
    else if (/\.tsx?$/.test(name) && !/\.d\.ts$/.test(name)) out.push(path);
  }
  return out;
}

const isTest = (rel) => /\.test\.tsx?$|\.testkit\.ts$/.test(rel);
// Where the page's modules lived before the core had a folder of its own, a module's
// kind says its layer: a component or view hook in views/ is a view, any other module
// there is part of the core.
const isViewKind = (rel) => /\.tsx$/.test(rel) || /(^|\/)use[A-Z][^/]*\.ts$/.test(rel);

function layerOf(rel) {
  if (rel.startsWith("lib/preview/") || rel.startsWith("preview/")) return "preview";
  if (rel.startsWith("wire/")) return "wire";
  if (rel.startsWith("lib/")) return "lib";
  if (rel.startsWith("i18n/")) return "i18n";
  if (rel.startsWith("components/")) return "ui";
  if (rel.startsWith("desk/")) return "core";
  if (rel.startsWith("views/")) return isViewKind(rel) ? "view" : "core";
  return "shell";
}

function resolveSpec(fromAbs, spec) {
  if (!spec.startsWith(".")) return null;
  const base = resolve(dirname(fromAbs), spec);
  for (const cand of [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")]) {
    if (existsSync(cand) && statSync(cand).isFile()) return cand;
  }
  return null;
}

function importsOf(abs) {
  const text = readFileSync(abs, "utf8");
  const file = ts.createSourceFile(abs, text, ts.ScriptTarget.Latest, false, abs.endsWith("x") ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
  const specs = [];
  const visit = (node) => {
    if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      specs.push(node.moduleSpecifier.text);
    } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword && node.arguments[0] && ts.isStringLiteral(node.arguments[0])) {
      specs.push(node.arguments[0].text);
    } else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument) && ts.isStringLiteral(node.argument.literal)) {
      specs.push(node.argument.literal.text);
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return { specs, lines: text.split("\n").length, head: text.slice(0, 1500) };
}

export function buildGraph() {
  const files = walk(src).map((abs) => relative(src, abs).replaceAll("\\", "/")).filter((rel) => !isTest(rel));
  const edges = new Map();
  const info = new Map();
  for (const rel of files) {
    const abs = join(src, rel);
    const { specs, lines, head } = importsOf(abs);
    info.set(rel, { lines, head });
    const targets = new Set();
    for (const spec of specs) {
      const hit = resolveSpec(abs, spec);
      if (!hit || !hit.startsWith(src)) continue;
      const to = relative(src, hit).replaceAll("\\", "/");
      if (!isTest(to)) targets.add(to);
    }
    edges.set(rel, targets);
  }
  return { files, edges, info };
}

// Tarjan's strongly connected components; a component of more than one module is a cycle.
function cycles(nodes, edges) {
  let index = 0;
  const idx = new Map(), low = new Map(), onStack = new Set(), stack = [], out = [];
  const strong = (v) => {
    idx.set(v, index); low.set(v, index); index++;
    stack.push(v); onStack.add(v);
    for (const w of edges.get(v) ?? []) {
      if (!idx.has(w)) { strong(w); low.set(v, Math.min(low.get(v), low.get(w))); }
      else if (onStack.has(w)) low.set(v, Math.min(low.get(v), idx.get(w)));
    }
    if (low.get(v) === idx.get(v)) {
      const comp = [];
      let w;
      do { w = stack.pop(); onStack.delete(w); comp.push(w); } while (w !== v);
      if (comp.length > 1 || (edges.get(v) ?? new Set()).has(v)) out.push(comp.sort());
    }
  };
  for (const v of nodes) if (!idx.has(v)) strong(v);
  return out;
}

function forbidden(from, to) {
  const a = layerOf(from), b = layerOf(to);
  if ((a === "core" || a === "lib" || a === "preview") && b === "view") return `${a} imports a view`;
  if (a === "lib" && b === "core") return "lib imports the core";
  if (a === "i18n" && b === "view") return "i18n imports a view";
  if (a === "wire" && b !== "wire") return "the wire records import nothing of the page";
  return null;
}

const room = (rel) => (rel.includes("/") ? rel.slice(0, rel.lastIndexOf("/")) : ".");

export function analyse() {
  const { files, edges, info } = buildGraph();
  let arrows = 0;
  const up = [], bad = [];
  const roomEdges = new Map();
  for (const [from, tos] of edges) {
    for (const to of tos) {
      arrows++;
      if (LAYERS.indexOf(layerOf(to)) > LAYERS.indexOf(layerOf(from))) up.push([from, to]);
      const why = forbidden(from, to);
      if (why) bad.push(`${from} -> ${to}: ${why}`);
      if (room(from) !== room(to)) {
        if (!roomEdges.has(room(from))) roomEdges.set(room(from), new Set());
        roomEdges.get(room(from)).add(room(to));
      }
    }
  }
  const rooms = new Set(files.map(room));
  const fileCycles = cycles(files, edges);
  const roomCycles = cycles([...rooms], roomEdges);
  const long = files.filter((rel) => info.get(rel).lines > LONG_FILE).map((rel) => ({ rel, lines: info.get(rel).lines, explained: /over 800 lines/i.test(info.get(rel).head) }));
  const misplaced = files.filter((rel) => rel.startsWith("views/") && !isViewKind(rel) && existsSync(join(src, "desk")));
  const roomArrows = [...roomEdges.values()].reduce((n, s) => n + s.size, 0);
  return { files, arrows, up, bad, fileCycles, rooms, roomArrows, roomCycles, long, misplaced };
}

const result = analyse();
if (process.argv.includes("--report")) {
  const byPair = new Map();
  for (const [from, to] of result.up) {
    const key = `${layerOf(from)} -> ${layerOf(to)}`;
    byPair.set(key, (byPair.get(key) ?? 0) + 1);
  }
  console.log(`modules ${result.files.length}, arrows ${result.arrows}, arrows up ${result.up.length}`);
  for (const [key, n] of [...byPair].sort()) console.log(`  ${key}: ${n}`);
  if (process.argv.includes("--up")) for (const [from, to] of result.up) console.log(`    ${from} -> ${to}`);
  console.log(`forbidden arrows ${result.bad.length}`);
  for (const line of result.bad) console.log(`  ${line}`);
  console.log(`module cycles ${result.fileCycles.length}`);
  for (const c of result.fileCycles) console.log(`  ${c.join(" <-> ")}`);
  console.log(`rooms (folders) ${result.rooms.size}, room arrows ${result.roomArrows}, room cycles ${result.roomCycles.length}`);
  for (const c of result.roomCycles) console.log(`  ${c.join(" <-> ")}`);
  console.log(`files over ${LONG_FILE} lines ${result.long.length}`);
  for (const f of result.long) console.log(`  ${f.rel} ${f.lines}${f.explained ? " (header says why)" : ""}`);
  console.log(`non-view modules under views/ ${result.misplaced.length}`);
} else {
  const problems = [
    ...result.bad,
    ...result.fileCycles.map((c) => `import cycle: ${c.join(" <-> ")}`),
    ...result.misplaced.map((rel) => `${rel}: views/ holds components and view hooks only (the core is src/desk/)`),
  ];
  if (problems.length > 0) {
    console.error(`import check: ${problems.length} problem(s)`);
    for (const p of problems) console.error(`  ${p}`);
    process.exit(1);
  }
}
