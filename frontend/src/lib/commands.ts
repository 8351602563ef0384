// The command layer: the page reaches the backend only through here. Inside
// the desktop shell calls go over the shell connection; in a plain browser the
// preview backend answers them. Every failed command in the shell is reported
// once to the diagnostics and then passed on to the caller unchanged.

import { buildReport, type DiagnosticClientErrorReport } from "./errors";
import { shellConnection, type ShellEvent } from "./ipc";
import { previewAnswer, previewSubscribe } from "./preview";
import { offThreadWaveDecoder } from "./waveReplyDecoder";

export interface CommandTransport {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  /** The same with the arguments and the reply value as JSON text. */
  invokeText?(name: string, argsText: string): Promise<string>;
  listen(event: string, handler: (event: ShellEvent) => void): Promise<() => void>;
}

let transportOverride: CommandTransport | null = null;

/** Unit tests stand in for the shell connection with this. */
export function setShellTransportForTests(transport: CommandTransport | null): void {
  transportOverride = transport;
}

function desktopTransport(): CommandTransport | null {
  return transportOverride ?? shellConnection();
}

/** Whether the page runs inside the desktop shell; asked anew at every call. */
export function inDesktopShell(): boolean {
  return desktopTransport() !== null;
}

/** The word that names the shell in the context of command-failure reports. */
export const SHELL_CONTEXT_PREFIX = "shell";

export function reportClientError(report: DiagnosticClientErrorReport): Promise<void> {
  const transport = desktopTransport();
  if (!transport) return Promise.resolve();
  return transport.invoke("jvr_record_diagnostic_error", { report }).then(() => undefined);
}

async function reportingFailure<T>(name: string, call: Promise<T>): Promise<T> {
  try {
    return await call;
  } catch (reason) {
    reportClientError(buildReport(`${SHELL_CONTEXT_PREFIX}.command.${name}`, reason)).catch(() => {});
    throw reason;
  }
}

export async function callCommand<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  const transport = desktopTransport();
  if (!transport) return (await previewAnswer(name, args ?? {})) as T;
  return reportingFailure(name, transport.invoke(name, args ?? {}) as Promise<T>);
}

/**
 * A command whose arguments and reply value travel as JSON text, for large values the page passes through
 * without reading them all. Outside the shell, and over a transport without text calls, they are parsed.
 */
export async function callCommandText(name: string, argsText: string): Promise<string> {
  const transport = desktopTransport();
  const asText = (value: unknown) => JSON.stringify(value ?? null);
  if (!transport) return asText(await previewAnswer(name, JSON.parse(argsText) as Record<string, unknown>));
  const call = transport.invokeText ? transport.invokeText(name, argsText) : transport.invoke(name, JSON.parse(argsText) as Record<string, unknown>).then(asText);
  return reportingFailure(name, call);
}

export async function listenEvent<T = unknown>(name: string, handler: (payload: T) => void): Promise<() => void> {
  const transport = desktopTransport();
  const unpack = (event: ShellEvent) => handler(event.payload as T);
  if (!transport) return previewSubscribe(name, unpack);
  return transport.listen(name, unpack);
}

// ---- wave replies: gzip-compressed JSON bytes ----

function asBytes(value: unknown): Uint8Array | null {
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  if (Array.isArray(value) && value.every((n) => Number.isInteger(n) && n >= 0 && n <= 255)) {
    return Uint8Array.from(value as number[]);
  }
  return null;
}

export async function decodeWaveResponse<T = unknown>(value: unknown): Promise<T> {
  const bytes = asBytes(value);
  if (!bytes) throw new Error("Wave response is not a binary IPC payload");
  if (bytes.length < 2 || bytes[0] !== 31 || bytes[1] !== 139) {
    throw new Error("Wave response has an invalid gzip header");
  }
  if (typeof DecompressionStream === "undefined") {
    throw new Error("This web view does not support gzip decompression");
  }
  const copy = new Uint8Array(bytes.length);
  copy.set(bytes);
  const stream = new Blob([copy]).stream().pipeThrough(new DecompressionStream("gzip"));
  const text = await new Response(stream).text();
  return JSON.parse(text) as T;
}

// ---- events the page listens to ----

export const EVENTS = {
  tickBatch: "jvr://tick_batch",
  tick: "jvr://tick",
  accountTick: "jvr://account_tick",
  finished: "jvr://finished",
  csvImportProgress: "jvr://csv_import_progress",
  localDataChanged: "jvr://local_data_changed",
  dataCenterDownloadProgress: "jvr://data_center_download_progress",
  updateDownloadProgress: "jvr://update_download_progress",
} as const;

// ---- wrappers (one line each; the views add theirs as they land) ----

export const appVersion = () => callCommand<string>("app_version");
export const recordDiagnosticError = (report: DiagnosticClientErrorReport) =>
  callCommand<void>("jvr_record_diagnostic_error", { report });
// Analysis replies are large: they are decoded off the page's frames.
const decodeWaveReply = offThreadWaveDecoder(decodeWaveResponse);
export const waveAnalyze = (request: unknown) =>
  callCommand<unknown>("jvr_wave_analyze", { request }).then((r) => decodeWaveReply(r));
export const waveAnalyzeConstrained = (request: unknown) =>
  callCommand<unknown>("jvr_wave_analyze_constrained", { request }).then((r) => decodeWaveReply(r));
export const waveValidateManualCount = (request: unknown) => callCommand<unknown>("jvr_wave_validate_manual_count", { request });
export const waveGlobalStructure = (requestText: string) => callCommandText("jvr_wave_global_structure", `{"request":${requestText}}`);
export const waveEvaluateTeachingAttempt = (request: unknown) => callCommand<unknown>("jvr_wave_evaluate_teaching_attempt", { request });
