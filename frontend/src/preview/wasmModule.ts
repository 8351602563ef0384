// Loading of the page's standalone WebAssembly modules and the text passing
// they share: the page writes a UTF-8 argument into a block from the module's
// malloc, calls the export, and reads a text answer from result_ptr and
// result_len. The modules import only a few system calls, which they reach
// only on a fatal fault; those imports answer by throwing.

export interface TextModuleExports {
  memory: WebAssembly.Memory;
  malloc(size: number): number;
  free(ptr: number): void;
  result_ptr(): number;
  result_len(): number;
  [name: string]: unknown;
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();

function stubImports(module: WebAssembly.Module): WebAssembly.Imports {
  const imports: Record<string, Record<string, WebAssembly.ImportValue>> = {};
  for (const entry of WebAssembly.Module.imports(module)) {
    if (entry.kind !== "function") continue;
    const fail = () => {
      if (entry.name === "emscripten_notify_memory_growth") return;
      throw new Error(`WebAssembly module called ${entry.module}.${entry.name}`);
    };
    (imports[entry.module] ??= {})[entry.name] = fail;
  }
  return imports;
}

/** Compiles and instantiates a module from its bytes or its address. */
export async function instantiate(source: BufferSource | string): Promise<TextModuleExports> {
  let bytes: BufferSource;
  if (typeof source === "string") {
    const response = await fetch(source);
    if (!response.ok) throw new Error(`${source}: HTTP ${response.status}`);
    bytes = await response.arrayBuffer();
  } else {
    bytes = source;
  }
  const module = await WebAssembly.compile(bytes);
  const instance = await WebAssembly.instantiate(module, stubImports(module));
  return instance.exports as unknown as TextModuleExports;
}

/** A module the page loads once, by its file name in the build. */
export interface LoadedModule<T extends TextModuleExports> {
  /** Loads the module once; concurrent callers share the loading. A failed load may be tried again. */
  load(source: BufferSource | string | null): Promise<void>;
  ready(): boolean;
  /** The module's exports, or null before it loaded. */
  current(): T | null;
}

export function loadedOnce<T extends TextModuleExports>(fileName: string): LoadedModule<T> {
  let exportsReady: T | null = null;
  let loading: Promise<void> | null = null;
  return {
    load(source) {
      if (exportsReady) return Promise.resolve();
      if (!loading) {
        loading = (async () => {
          if (source === null) throw new Error(`${fileName} is not part of this build`);
          exportsReady = (await instantiate(source)) as T;
        })().catch((error) => {
          loading = null;
          throw error;
        });
      }
      return loading;
    },
    ready: () => exportsReady !== null,
    current: () => exportsReady,
  };
}

/** A text argument in the module's memory; free it with the module's free. */
export function putText(m: TextModuleExports, text: string): [number, number] {
  const bytes = encoder.encode(text);
  const ptr = m.malloc(Math.max(1, bytes.length));
  new Uint8Array(m.memory.buffer, ptr, bytes.length).set(bytes);
  return [ptr, bytes.length];
}

export function readText(m: TextModuleExports, ptr: number, len: number): string {
  return decoder.decode(new Uint8Array(m.memory.buffer, ptr, len));
}

export function resultText(m: TextModuleExports): string {
  return readText(m, m.result_ptr(), m.result_len());
}

/** Calls an export with text arguments (and plain numbers), freeing the texts after. */
export function callWithTexts<T>(m: TextModuleExports, texts: string[], call: (...args: number[]) => T): T {
  const blocks = texts.map((t) => putText(m, t));
  try {
    return call(...blocks.flat());
  } finally {
    for (const [ptr] of blocks) m.free(ptr);
  }
}
