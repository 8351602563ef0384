// Browser mode: the application prints the page's address with the launch token
// in its fragment ("#token=<hex>"), which a browser never sends to the server.
// The page takes it from there before anything connects, keeps it for its tab
// (session storage: a reload or a new route keeps working, another tab needs
// the printed address) and removes it from the address bar. The desktop window
// injects its bridge itself and never goes through here.
import type { ShellBridge } from "./ipc";

export const LAUNCH_TOKEN_KEY = "vomar.launchToken";
const TOKEN = /^[0-9a-f]{64}$/;

interface PageLocation {
  protocol: string;
  host: string;
  pathname: string;
  search: string;
  hash: string;
}

interface TabStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

/** The token named by the fragment, when it is one. */
export function tokenOfFragment(hash: string): string | null {
  const params = new URLSearchParams(hash.startsWith("#") ? hash.slice(1) : hash);
  const token = params.get("token");
  return token && TOKEN.test(token) ? token : null;
}

/**
 * Takes a token from the fragment into the tab's storage and returns the bridge the
 * page connects with (null when neither the fragment nor the tab holds a token).
 * `clearFragment` gets the address without its fragment.
 */
export function browserModeBridge(location: PageLocation, tab: TabStore | null, clearFragment: (url: string) => void): ShellBridge | null {
  const fromFragment = tokenOfFragment(location.hash);
  if (location.hash) {
    const params = new URLSearchParams(location.hash.slice(1));
    if (params.has("token")) clearFragment(location.pathname + location.search);
  }
  let token = fromFragment;
  try {
    if (fromFragment) tab?.setItem(LAUNCH_TOKEN_KEY, fromFragment);
    else token = tab?.getItem(LAUNCH_TOKEN_KEY) ?? null;
  } catch {
    // storage refused: the token still serves this page
  }
  if (!token || !TOKEN.test(token)) return null;
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  return { token, label: "main", endpoint: `${scheme}//${location.host}/ipc`, browserMode: true };
}

/** Installs the browser-mode bridge unless the desktop window injected one. */
export function adoptLaunchToken(): void {
  const w = window as { __VOMAR_IPC__?: ShellBridge };
  let tab: TabStore | null = null;
  try {
    tab = window.sessionStorage;
  } catch {
    tab = null;
  }
  const bridge = browserModeBridge(window.location, tab, (url) => window.history.replaceState(window.history.state, "", url));
  if (!w.__VOMAR_IPC__ && bridge) w.__VOMAR_IPC__ = bridge;
}

/** The header the application sets on its page; a static copy of the page (the browser preview) has none. */
export const LAUNCH_HEADER = "X-Vomardesk-Launch";

/**
 * Whether this page came from the application (which then needs the token this tab lacks)
 * rather than from a static server of the preview. Any failure counts as the preview.
 */
export async function servedByApplication(fetcher: typeof fetch = fetch, origin = window.location.origin): Promise<boolean> {
  try {
    const response = await fetcher(`${origin}/`, { method: "HEAD", cache: "no-store" });
    return response.headers.get(LAUNCH_HEADER) === "token";
  } catch {
    return false;
  }
}
