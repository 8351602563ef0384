import { Component, Suspense, useEffect, useRef, useState, type ReactNode } from "react";
import { Route as RouterRoute, Routes, useLocation } from "react-router";
import { appVersion, reportClientError } from "../lib/commands";
import { buildReport } from "../lib/errors";
import { frameTexts } from "../i18n/frame";
import { Home } from "../views/Home";
import { runWhenIdle } from "../lib/idle";
import { prefetchLearningPictures } from "../desk/learning/resources";
import { warmUpLocalData } from "../lib/localData/cache";
import { normalizeRoute, preloadRegistry, setCurrentRoute, type LazyRoute, type Route } from "../lib/routes";
import { Sidebar } from "./Sidebar";
import { setAppVersionText } from "./version";
import { UpdateButton } from "./update/UpdateButton";
import { UpdateDialog } from "./update/UpdateDialog";
import { PathPrompt } from "../components/ui/PathPrompt";
import { START_CHECK_DELAY_MS } from "../desk/update/updateFlow";
import { updateFlow } from "../desk/update/updateInstance";
import { lazyView, viewLoaders } from "./views";
import { messageText } from "../lib/errors";

const loadingPanel = <div className="h-full w-full bg-background" />;

/** Catches what a view throws, its failed code load included, so the frame and sidebar stay. */
class ViewBoundary extends Component<{ onError: (error: unknown) => void; children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(error: unknown) {
    this.props.onError(error);
  }
  render() {
    return this.state.failed ? null : this.props.children;
  }
}

function ViewLoadError({ error }: { error: unknown }) {
  return (
    <div data-view-error role="alert" className="m-auto max-w-lg rounded-lg border border-destructive/40 bg-card p-6 text-sm">
      <div className="font-semibold text-destructive">{frameTexts.viewLoadFailed}</div>
      <p className="mt-2 font-mono text-xs break-all text-muted-foreground">{messageText(error)}</p>
      <p className="mt-2 text-muted-foreground">{frameTexts.viewLoadRetry}</p>
    </div>
  );
}

/** One route's view; after a failure it shows the error in its pane and loads anew on the next visit. */
function ViewOf({ route, active }: { route: Route; active: boolean }) {
  const [attempt, setAttempt] = useState(0);
  const [failure, setFailure] = useState<{ error: unknown } | null>(null);
  const wasActive = useRef(active);
  useEffect(() => {
    if (active && !wasActive.current && failure) {
      setFailure(null);
      setAttempt((a) => a + 1);
    }
    wasActive.current = active;
  }, [active, failure]);
  if (route === "/") return <Home />;
  if (failure) return <ViewLoadError error={failure.error} />;
  const View = lazyView(route as LazyRoute, attempt, (r) => preloadRegistry.preload(r).then((m) => m ?? viewLoaders[r]()));
  return (
    <ViewBoundary key={attempt} onError={(error) => setFailure({ error })}>
      <Suspense fallback={loadingPanel}>
        <View />
      </Suspense>
    </ViewBoundary>
  );
}

/** Keeps every visited view mounted; only the active one takes part in the layout. */
function RouteKeeper() {
  const { pathname } = useLocation();
  const route = normalizeRoute(pathname);
  const [visited, setVisited] = useState<Route[]>([route]);

  useEffect(() => {
    setVisited((v) => (v.includes(route) ? v : [...v, route]));
    setCurrentRoute(route);
    preloadRegistry.preload(route).catch((reason: unknown) => {
      reportClientError(buildReport(`frontend.routePreload.${route}`, reason)).catch(() => {});
    });
  }, [route]);

  const shown = visited.includes(route) ? visited : [...visited, route];
  return (
    <>
      {shown.map((r) => (
        <div
          key={r}
          data-route={r}
          className={r === route ? "contents" : "hidden"}
          aria-hidden={r === route ? undefined : "true"}
        >
          <ViewOf route={r} active={r === route} />
        </div>
      ))}
    </>
  );
}

export function AppFrame() {
  useEffect(() => {
    const cancels = [
      runWhenIdle(250, () => {
        appVersion().then((v) => {
          setAppVersionText(v);
          updateFlow().setRunningVersion(v);
        }, () => {});
      }),
      runWhenIdle(900, warmUpLocalData),
      runWhenIdle(START_CHECK_DELAY_MS, () => void updateFlow().start()),
      runWhenIdle(4000, () => prefetchLearningPictures()),
    ];
    return () => cancels.forEach((c) => c());
  }, []);
  return (
    <div data-app-frame className="flex h-full w-full overflow-hidden">
      <Sidebar />
      <main className="flex min-w-0 flex-1 flex-col overflow-hidden">
        <Routes>
          <RouterRoute path="*" element={<RouteKeeper />} />
        </Routes>
        {/* The update button keeps a thin strip of its own so that it never covers a view's controls. */}
        <div data-update-strip className="flex h-6 shrink-0 items-center justify-end border-t border-border bg-card px-2">
          <UpdateButton />
        </div>
      </main>
      <UpdateDialog />
      <PathPrompt />
    </div>
  );
}
