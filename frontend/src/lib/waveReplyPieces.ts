// A decoded wave reply cut into JSON texts of bounded size, and put back
// together. An analysis reply is well over a megabyte of JSON: parsed in one
// go it holds the page's thread for longer than a frame. The reply worker
// parses it and cuts it into pieces; the page parses piece after piece and
// lets frames run between slices of them. Most of a reply repeats the one
// before it (the same candidates at the next cursor), so an entry whose text
// is unchanged is not sent again: the page takes the value it already built.
// The rebuilt value equals the parsed one, key order included.

type Place = (string | number)[];

/**
 * One step of rebuilding, applied in order:
 * - "root": the whole value, or an empty container that the steps after it fill;
 * - "add": the piece's object adds its keys, in order, to the container at the
 *   place (an array piece appends its elements);
 * - "keep": the entries named by `keys` are the values at the same place and keys
 *   in the reply the pieces were cut against.
 */
export type ReplyPiece = ["root", string] | ["add", Place, string] | ["keep", Place, (string | number)[]];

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

/**
 * Cuts replies into pieces, each against the one cut before it: an entry with
 * the same text at the same place becomes a "keep". `forget` drops the reply
 * held, so that the next one is sent whole.
 */
export class ReplySplitter {
  private previous = new Map<string, string>();

  constructor(private readonly pieceChars = PIECE_CHARS) {}

  forget(): void {
    this.previous.clear();
  }

  /** The pieces of `value` (a JSON value, as JSON.parse gives); with `against`, kept entries may name the reply cut before. */
  split(value: unknown, against: boolean): ReplyPiece[] {
    const before = against ? this.previous : new Map<string, string>();
    const now = new Map<string, string>();
    this.previous = now;
    const sizes = new Map<object, number>();
    measure(value, sizes);
    const limit = this.pieceChars;
    if (!isContainer(value) || sizes.get(value)! <= limit) return [["root", JSON.stringify(value)]];
    const out: ReplyPiece[] = [["root", Array.isArray(value) ? "[]" : "{}"]];
    const fill = (container: Container, place: Place) => {
      const list = Array.isArray(container);
      // The open group: texts to add, or keys to keep (never both).
      let texts: string[] = [];
      let kept: (string | number)[] = [];
      let chars = 0;
      const flush = () => {
        if (texts.length) out.push(["add", place, list ? `[${texts.join(",")}]` : `{${texts.join(",")}}`]);
        if (kept.length) out.push(["keep", place, kept]);
        texts = [];
        kept = [];
        chars = 0;
      };
      const keys: (string | number)[] = list ? container.map((_, i) => i) : Object.keys(container);
      for (const key of keys) {
        const v = (container as Record<string | number, unknown>)[key];
        if (isContainer(v) && sizes.get(v)! > limit) {
          // Its empty container keeps its place among the keys; its own pieces follow.
          if (kept.length) flush();
          texts.push(list ? (Array.isArray(v) ? "[]" : "{}") : `${JSON.stringify(key)}:${Array.isArray(v) ? "[]" : "{}"}`);
          flush();
          fill(v, [...place, key]);
          continue;
        }
        const text = JSON.stringify(v);
        const at = entryKey(place, key);
        now.set(at, text);
        if (text.length >= KEPT_CHARS && before.get(at) === text) {
          if (texts.length) flush();
          kept.push(key);
          continue;
        }
        if (kept.length || chars + text.length > limit) flush();
        texts.push(list ? text : `${JSON.stringify(key)}:${text}`);
        chars += text.length;
      }
      flush();
    };
    fill(value, []);
    return out;
  }
}

/** The pieces of `value` on their own (no reply before it). */
export const splitReply = (value: unknown, pieceChars = PIECE_CHARS): ReplyPiece[] => new ReplySplitter(pieceChars).split(value, false);

const at = (root: unknown, place: Place): Record<string | number, unknown> => {
  let target = root as Record<string | number, unknown>;
  for (const key of place) {
    if (!isContainer(target)) throw new Error("wave reply piece names no container");
    target = target[key] as Record<string | number, unknown>;
  }
  if (!isContainer(target)) throw new Error("wave reply piece names no container");
  return target;
};

// A key "__proto__" is data here, as it is for JSON.parse: never the prototype setter.
function put(target: Record<string | number, unknown>, key: string | number, v: unknown): void {
  if (Array.isArray(target)) target.push(v);
  else if (key === "__proto__") Object.defineProperty(target, key, { value: v, enumerable: true, writable: true, configurable: true });
  else target[key] = v;
}

/** Applies one piece to the value built so far and returns the value. */
function applyPiece(root: unknown, piece: ReplyPiece, previous: unknown): unknown {
  if (piece[0] === "root") return JSON.parse(piece[1]) as unknown;
  const target = at(root, piece[1]);
  if (piece[0] === "keep") {
    const source = at(previous, piece[1]);
    for (const key of piece[2]) {
      if (!Object.prototype.hasOwnProperty.call(source, key)) throw new Error("wave reply piece keeps an entry the reply before lacks");
      put(target, key, source[key]);
    }
    return root;
  }
  const part = JSON.parse(piece[2]) as Container;
  if (Array.isArray(part)) for (const v of part) put(target, 0, v);
  else for (const [k, v] of Object.entries(part)) put(target, k, v);
  return root;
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
