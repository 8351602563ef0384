// Error reporting of the page: every uncaught error, unhandled rejection,
// failed view load and failed command becomes one report for the backend's
// diagnostics. Reporting is fire and forget and never reports itself.

export interface DiagnosticClientErrorReport {
  context: string;
  message: string;
  stack: string | null;
  url: string | null;
  userAgent: string | null;
}

/** The message text of any thrown or rejected value. */
export function messageText(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (typeof value === "string") return value;
  try {
    const json = JSON.stringify(value);
    if (json !== undefined) return json;
  } catch {
    // fall through to the plain conversion
  }
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

export function stackOf(value: unknown): string | null {
  return value instanceof Error && typeof value.stack === "string" ? value.stack : null;
}

export function pageUrl(): string | null {
  const href = globalThis.location?.href;
  return typeof href === "string" ? href : null;
}

export function userAgent(): string | null {
  const ua = globalThis.navigator?.userAgent;
  return typeof ua === "string" ? ua : null;
}

export function buildReport(context: string, reason: unknown, url: string | null = pageUrl()): DiagnosticClientErrorReport {
  return { context, message: messageText(reason), stack: stackOf(reason), url, userAgent: userAgent() };
}

interface ErrorEventLike {
  message?: string;
  error?: unknown;
  filename?: string;
  lineno?: number;
  colno?: number;
}

export function reportFromErrorEvent(event: ErrorEventLike): DiagnosticClientErrorReport {
  const message = event.message ? event.message : messageText(event.error);
  const file = event.filename ? event.filename : (pageUrl() ?? "");
  return {
    context: "frontend.error",
    message,
    stack: stackOf(event.error),
    url: `${file}:${event.lineno ?? 0}:${event.colno ?? 0}`,
    userAgent: userAgent(),
  };
}

type Reporter = (report: DiagnosticClientErrorReport) => Promise<void>;

/** Installs the window's two listeners; they leave the default handling alone. */
export function installErrorListeners(target: Window, report: Reporter): void {
  target.addEventListener("error", (event: ErrorEvent) => {
    report(reportFromErrorEvent(event)).catch(() => {});
  });
  target.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    report(buildReport("frontend.unhandledRejection", event.reason)).catch(() => {});
  });
}

/**
 * A reporter for failures that can repeat many times a second (during
 * playback): at most one report per context within `intervalMs`; the ones in
 * between are dropped here (the caller logs them to the console).
 */
export function throttledReporter(send: Reporter, now: () => number, intervalMs = 60_000): (context: string, reason: unknown) => void {
  const last = new Map<string, number>();
  return (context, reason) => {
    const t = now();
    const previous = last.get(context);
    if (previous !== undefined && t - previous < intervalMs) return;
    last.set(context, t);
    send(buildReport(context, reason)).catch(() => {});
  };
}
