import { Suspense, useEffect, useState } from "react";
import { Route as RouterRoute, Routes, useLocation } from "react-router";
import { appVersion, reportClientError } from "../lib/commands";
import { buildReport } from "../lib/errors";
import { Home } from "../views/Home";
import { runWhenIdle } from "./idle";
import { normalizeRoute, preloadRegistry, setCurrentRoute, type LazyRoute, type Route } from "./routes";
import { Sidebar } from "./Sidebar";
import { setAppVersionText } from "./version";
import { lazyViews } from "./views";

const loadingPanel = <div className="h-full w-full bg-background" />;

function ViewOf({ route }: { route: Route }) {
  if (route === "/") return <Home />;
  const View = lazyViews[route as LazyRoute];
  return (
    <Suspense fallback={loadingPanel}>
      <View />
    </Suspense>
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
          <ViewOf route={r} />
        </div>
      ))}
    </>
  );
}

export function AppFrame() {
  useEffect(() => {
    const cancels = [
      runWhenIdle(250, () => {
        appVersion().then(setAppVersionText, () => {});
      }),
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
      </main>
    </div>
  );
}
