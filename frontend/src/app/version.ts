// The backend's version text, read once at start; the update flow reads it.
let version: string | null = null;
const listeners = new Set<(v: string) => void>();

export function appVersionText(): string | null {
  return version;
}

export function setAppVersionText(v: string): void {
  version = v;
  for (const l of [...listeners]) l(v);
}

export function subscribeAppVersion(listener: (v: string) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
