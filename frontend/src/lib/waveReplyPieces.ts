// A decoded wave reply cut into JSON texts of bounded size, and put back
// together. An analysis reply is well over a megabyte of JSON: parsed in one
// go it holds the page's thread for longer than a frame. The reply worker
// parses it and cuts it into pieces; the page parses piece after piece and
// lets frames run between slices of them. Most of a reply repeats the one
// before it (the same candidates at the next cursor), so an entry whose text
// is unchanged is not sent again: the page takes the value it already built.
// The rebuilt value equals the parsed one, key order included. The same
// steps carry an analysis from the desk to the detached wave window as a
// delta against the one the window holds (`deltaPieces`, `readPieces`,
// `rebuildReply`).

type Place = (string | number)[];

/**
 * One step of rebuilding, applied in order:
 * - "root": the whole value, or an empty container that the steps after it fill;
 * - "add": the piece's object adds its keys, in order, to the container at the
 *   place (an array piece appends its elements);
 * - "keep": the entries named by `keys` of the container at the same place (or
 *   at `from`, when given) in the value the pieces were cut against are added,
 *   in order, to the container at the place. In an array the keys are indices
 *   of that earlier array: an element that moved is kept from where it was.
 */
export type ReplyPiece = ["root", string] | ["add", Place, string] | ["keep", Place, (string | number)[]] | ["keep", Place, (string | number)[], Place];

/** Characters of JSON in one piece, roughly; a larger value is cut further. */
export const PIECE_CHARS = 32_768;
// Smaller unchanged entries are sent again: a keep step for each would cost more than their text.
const KEPT_CHARS = 512;

type Container = Record<string, unknown> | unknown[];
const isContainer = (v: unknown): v is Container => typeof v === "object" && v !== null;

/** Approximate JSON lengths of every container under `value` (exact for ASCII text without escapes). */
function measure(value: unknown, sizes: Map<object, number>): number {
  if (typeof value === "string") return value.length + 2;
  if (!isContainer(value)) return typeof value === "number" ? 8 : String(value).length;
  let n = 2;
  if (Array.isArray(value)) for (const v of value) n += measure(v, sizes) + 1;
  else for (const k of Object.keys(value)) n += k.length + 4 + measure(value[k], sizes);
  sizes.set(value, n);
  return n;
}

const entryKey = (place: Place, key: string | number) => JSON.stringify(place) + "\u0000" + key;

const emptyOf = (v: Container) => (Array.isArray(v) ? "[]" : "{}");

/**
 * The steps that fill one container, in its key order: runs of entries to add
 * (cut at about `limit` characters) and runs of entries to keep, never mixed.
 */
class ContainerSteps {
  private texts: string[] = [];
  private kept: (string | number)[] = [];
  private chars = 0;

  constructor(
    private readonly out: ReplyPiece[],
    private readonly place: Place,
    private readonly list: boolean,
    private readonly limit: number,
    /** Where kept entries are in the earlier value, when not at the same place. */
    private readonly from: Place | null = null,
  ) {}

  add(key: string | number, text: string): void {
    if (this.kept.length || this.chars + text.length > this.limit) this.flush();
    this.texts.push(this.list ? text : `${JSON.stringify(key)}:${text}`);
    this.chars += text.length;
  }

  /** `key` names the entry in the earlier container (an index there, for an array). */
  keep(key: string | number): void {
    if (this.texts.length) this.flush();
    this.kept.push(key);
  }

  /** An empty container at `key`, keeping its place among the keys; its own steps follow. */
  open(key: string | number, v: Container): void {
    if (this.kept.length) this.flush();
    this.texts.push(this.list ? emptyOf(v) : `${JSON.stringify(key)}:${emptyOf(v)}`);
    this.flush();
  }

  flush(): void {
    if (this.texts.length) this.out.push(["add", this.place, this.list ? `[${this.texts.join(",")}]` : `{${this.texts.join(",")}}`]);
    if (this.kept.length) this.out.push(this.from ? ["keep", this.place, this.kept, this.from] : ["keep", this.place, this.kept]);
    this.texts = [];
    this.kept = [];
    this.chars = 0;
  }
}

/**
 * Cuts replies into pieces, each against the one cut before it: an entry with
 * the same text at the same place (or an array's element with the same id and
 * text, wherever it was) becomes a "keep". `forget` drops the reply
 * held, so that the next one is sent whole.
 */
export class ReplySplitter {
  /** Texts of the reply cut before, by place (an array's element by its id, when it has one), and their keys there. */
  private previous = new Map<string, { text: string; key: string | number }>();

  constructor(private readonly pieceChars = PIECE_CHARS) {}

  forget(): void {
    this.previous.clear();
  }

  /** The pieces of `value` (a JSON value, as JSON.parse gives); with `against`, kept entries may name the reply cut before. */
  split(value: unknown, against: boolean): ReplyPiece[] {
    const before = against ? this.previous : new Map<string, { text: string; key: string | number }>();
    const now = new Map<string, { text: string; key: string | number }>();
    this.previous = now;
    const sizes = new Map<object, number>();
    measure(value, sizes);
    const limit = this.pieceChars;
    if (!isContainer(value) || sizes.get(value)! <= limit) return [["root", JSON.stringify(value)]];
    const out: ReplyPiece[] = [["root", Array.isArray(value) ? "[]" : "{}"]];
    const fill = (container: Container, place: Place) => {
      const list = Array.isArray(container);
      const steps = new ContainerSteps(out, place, list, limit);
      const keys: (string | number)[] = list ? container.map((_, i) => i) : Object.keys(container);
      for (const key of keys) {
        const v = (container as Record<string | number, unknown>)[key];
        if (isContainer(v) && sizes.get(v)! > limit) {
          steps.open(key, v);
          fill(v, [...place, key]);
          continue;
        }
        const text = JSON.stringify(v);
        // An element with an id is looked for by it: candidates move as their ranks change.
        const id = list && isContainer(v) && !Array.isArray(v) && typeof v.id === "string" ? v.id : null;
        const at = entryKey(place, id === null ? key : `#${id}`);
        now.set(at, { text, key });
        const was = before.get(at);
        if (text.length >= KEPT_CHARS && was?.text === text) steps.keep(was.key);
        else steps.add(key, text);
      }
      steps.flush();
    };
    fill(value, []);
    return out;
  }
}

// A changed container smaller than this is compared and sent as one text; a larger one is walked.
const WALKED_CHARS = 2048;
// An unchanged entry shorter than this is sent again: its key in a keep step saves little.
const KEPT_TEXT_CHARS = 48;

/** Whether the JSON of `v` is at most about `budget` characters; stops counting past it. */
function fitsIn(v: unknown, budget: number): boolean {
  let left = budget;
  const walk = (x: unknown): boolean => {
    if (typeof x === "string") left -= x.length + 3;
    else if (!isContainer(x)) left -= 8;
    else if (Array.isArray(x)) {
      left -= 2;
      for (const e of x) if (!walk(e)) return false;
    } else {
      left -= 2;
      for (const k of Object.keys(x)) {
        left -= k.length + 4;
        if (!walk(x[k])) return false;
      }
    }
    return left >= 0;
  };
  return walk(v);
}

/**
 * The pieces that make `value` out of `base`, a value the receiver holds. The
 * reply decoder keeps unchanged entries as the very objects of the reply
 * before, so most of a new analysis is found by identity alone; a changed
 * container is walked, and what is small is compared by its text. An array's
 * element is looked for where it was (by identity, then by its `id`), since
 * candidates move as their ranks change. `texts` keeps the JSON texts made, by
 * object, for the next delta (whose base is this value).
 */
export function deltaPieces(value: unknown, base: unknown, texts: WeakMap<object, string> = new WeakMap(), limit = PIECE_CHARS): ReplyPiece[] {
  const textOf = (v: unknown): string => {
    if (!isContainer(v)) return JSON.stringify(v) ?? "null";
    let t = texts.get(v);
    if (t === undefined) {
      t = JSON.stringify(v);
      texts.set(v, t);
    }
    return t;
  };
  const sameKind = (a: unknown, b: unknown): b is Container => isContainer(a) && isContainer(b) && Array.isArray(a) === Array.isArray(b);
  if (!sameKind(value, base)) return [["root", textOf(value)]];
  const out: ReplyPiece[] = [["root", emptyOf(value as Container)]];
  const fill = (v: Container, b: Container, place: Place, from: Place) => {
    const list = Array.isArray(v);
    const steps = new ContainerSteps(out, place, list, limit, from.length === place.length && from.every((k, i) => k === place[i]) ? null : from);
    let byObject: Map<unknown, number> | null = null;
    let byId: Map<unknown, number> | null = null;
    const keys: (string | number)[] = list ? v.map((_, i) => i) : Object.keys(v);
    for (const key of keys) {
      const x = (v as Record<string | number, unknown>)[key];
      // JSON has no undefined: such a key is left out, as JSON.stringify leaves it.
      if (x === undefined && !list) continue;
      let was: string | number | undefined;
      if (Array.isArray(b)) {
        if (!byObject || !byId) {
          byObject = new Map();
          byId = new Map();
          for (let i = b.length - 1; i >= 0; i--) {
            const e: unknown = b[i];
            if (!isContainer(e)) continue;
            byObject.set(e, i);
            if (!Array.isArray(e) && typeof e.id === "string") byId.set(e.id, i);
          }
        }
        const id = isContainer(x) && !Array.isArray(x) ? x.id : undefined;
        was = byObject.get(x) ?? (typeof id === "string" ? byId.get(id) : undefined) ?? ((key as number) < b.length ? key : undefined);
      } else if (hasOwn(b, key)) was = key;
      const y = was === undefined ? undefined : (b as Record<string | number, unknown>)[was];
      if (isContainer(x) && x === y) {
        steps.keep(was!);
        continue;
      }
      if (sameKind(x, y) && !fitsIn(x, WALKED_CHARS)) {
        steps.open(key, x as Container);
        fill(x as Container, y, [...place, key], [...from, was!]);
        continue;
      }
      const text = textOf(x);
      if (sameKind(x, y) && text.length >= KEPT_TEXT_CHARS && textOf(y) === text) steps.keep(was!);
      else steps.add(key, text);
    }
    steps.flush();
  };
  fill(value as Container, base, [], []);
  return out;
}

/** The pieces of `value` on their own (no reply before it). */
export const splitReply = (value: unknown, pieceChars = PIECE_CHARS): ReplyPiece[] => new ReplySplitter(pieceChars).split(value, false);

const hasOwn = (o: object, key: string | number) => Object.prototype.hasOwnProperty.call(o, key);
// An array is named by indices, an object by texts: anything else names nothing.
const names = (c: Container, key: string | number) => (Array.isArray(c) ? typeof key === "number" : typeof key === "string") && hasOwn(c, key);

const at = (root: unknown, place: Place): Record<string | number, unknown> => {
  let target = root as Record<string | number, unknown>;
  for (const key of place) {
    // Own entries only: a key "__proto__" or "constructor" never leads out of the value.
    if (!isContainer(target) || !names(target, key)) throw new Error("wave reply piece names no container");
    target = target[key] as Record<string | number, unknown>;
  }
  if (!isContainer(target)) throw new Error("wave reply piece names no container");
  return target;
};

// A key "__proto__" is data here, as it is for JSON.parse: never the prototype setter.
function put(target: Record<string | number, unknown>, key: string | number, v: unknown): void {
  if (Array.isArray(target)) target.push(v);
  else if (hasOwn(target, key)) throw new Error("wave reply piece adds a key twice");
  else if (key === "__proto__") Object.defineProperty(target, key, { value: v, enumerable: true, writable: true, configurable: true });
  else target[key] = v;
}

/** Applies one piece to the value built so far and returns the value. */
function applyPiece(root: unknown, piece: ReplyPiece, previous: unknown): unknown {
  if (piece[0] === "root") return JSON.parse(piece[1]) as unknown;
  const target = at(root, piece[1]);
  if (piece[0] === "keep") {
    const source = at(previous, piece[3] ?? piece[1]);
    for (const key of piece[2]) {
      if (!names(source, key)) throw new Error("wave reply piece keeps an entry the reply before lacks");
      put(target, key, source[key]);
    }
    return root;
  }
  const part = JSON.parse(piece[2]) as Container;
  if (!isContainer(part) || Array.isArray(part) !== Array.isArray(target)) throw new Error("wave reply piece does not fit its container");
  if (Array.isArray(part)) for (const v of part) put(target, 0, v);
  else for (const [k, v] of Object.entries(part)) put(target, k, v);
  return root;
}

/** The value `pieces` make, kept entries taken from `previous`, in one go; throws when a piece does not fit. */
export function rebuildReply(pieces: readonly ReplyPiece[], previous: unknown): unknown {
  let root: unknown = undefined;
  for (const piece of pieces) root = applyPiece(root, piece, previous);
  return root;
}

const isKey = (v: unknown) => typeof v === "string" || (typeof v === "number" && Number.isSafeInteger(v) && v >= 0);
const keyList = (v: unknown, most: number): v is (string | number)[] => Array.isArray(v) && v.length <= most && v.every(isKey);

/**
 * Pieces as another page sent them, or null when they are not exactly a list
 * of steps: one "root" first, then "add" and "keep" steps of the shapes above,
 * places at most `depth` deep. Whether they fit a value is found out by
 * `rebuildReply`.
 */
export function readPieces(v: unknown, most = 100_000, depth = 64): ReplyPiece[] | null {
  if (!Array.isArray(v) || v.length === 0 || v.length > most) return null;
  for (let i = 0; i < v.length; i++) {
    const p: unknown = v[i];
    if (!Array.isArray(p)) return null;
    const ok =
      i === 0
        ? p.length === 2 && p[0] === "root" && typeof p[1] === "string"
        : p[0] === "add"
          ? p.length === 3 && keyList(p[1], depth) && typeof p[2] === "string"
          : p[0] === "keep" && (p.length === 3 || p.length === 4) && keyList(p[1], depth) && keyList(p[2], most) && (p.length === 3 || keyList(p[3], depth));
    if (!ok) return null;
  }
  return v as ReplyPiece[];
}

export interface AssemblyPacing {
  now(): number;
  /** Lets the page run (a frame, input) before the next slice. */
  pause(): Promise<void>;
  /** How long one slice may parse before it pauses. */
  sliceMs: number;
}

/**
 * The value the pieces make, parsed in slices of at most about `sliceMs` each;
 * kept entries are taken from `previous` (the reply they were cut against).
 * Throws when a piece does not fit what is built.
 */
export async function assembleReply(pieces: readonly ReplyPiece[], pacing: AssemblyPacing, previous?: unknown): Promise<unknown> {
  let root: unknown = undefined;
  let sliceStart = pacing.now();
  for (const piece of pieces) {
    if (pacing.now() - sliceStart >= pacing.sliceMs) {
      await pacing.pause();
      sliceStart = pacing.now();
    }
    root = applyPiece(root, piece, previous);
  }
  return root;
}
