// Routes of the main window, their normalisation, and the preload registry
// that loads each view's code once (a failed load is dropped so the next
// preload tries again).

export const LAZY_ROUTES = ["/replay", "/my-data", "/projects", "/data-center", "/settings", "/learning"] as const;
export type LazyRoute = (typeof LAZY_ROUTES)[number];
export type Route = "/" | LazyRoute;

export function normalizeRoute(path: string): Route {
  return (LAZY_ROUTES as readonly string[]).includes(path) ? (path as LazyRoute) : "/";
}

export type WindowKind = "main" | "analysis" | "indicators" | "wave";

export function windowKindOf(path: string): WindowKind {
  switch (path) {
    case "/analysis-window":
      return "analysis";
    case "/indicator-window":
      return "indicators";
    case "/wave-window":
      return "wave";
    default:
      return "main";
  }
}

type Loader = () => Promise<unknown>;

export class PreloadRegistry {
  private readonly loaders = new Map<string, Loader>();
  private readonly loads = new Map<string, Promise<unknown>>();

  register(route: string, loader: Loader): void {
    this.loaders.set(route, loader);
  }

  preload(route: string): Promise<unknown> {
    const key = normalizeRoute(route);
    const loader = this.loaders.get(key);
    if (!loader) return Promise.resolve();
    const held = this.loads.get(key);
    if (held) return held;
    const load = loader().catch((reason: unknown) => {
      this.loads.delete(key);
      throw reason;
    });
    this.loads.set(key, load);
    return load;
  }
}

export const preloadRegistry = new PreloadRegistry();

// The current route: one observable value that hidden views read.
type Listener = (route: Route) => void;
let current: Route = "/";
const listeners = new Set<Listener>();

export function currentRoute(): Route {
  return current;
}

export function setCurrentRoute(route: Route): void {
  if (route === current) return;
  current = route;
  for (const l of [...listeners]) l(route);
}

export function subscribeCurrentRoute(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Whether a sidebar item is active for the address path. */
export function isNavActive(itemRoute: string, path: string): boolean {
  return itemRoute === "/" ? path === "/" : path.startsWith(itemRoute);
}
