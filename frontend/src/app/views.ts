// The view loaders: each lazily loaded route's chunk. The replay desk's chunk
// exports its view by name, the others as their default export.
import { lazy, type ComponentType, type LazyExoticComponent } from "react";
import type { LazyRoute } from "../lib/routes";

export const viewLoaders: Record<LazyRoute, () => Promise<{ default: ComponentType }>> = {
  "/replay": () => import("../views/Replay").then((m) => ({ default: m.Replay })),
  "/my-data": () => import("../views/MyData"),
  "/projects": () => import("../views/Projects"),
  "/data-center": () => import("../views/DataCenter"),
  "/settings": () => import("../views/Settings"),
  "/learning": () => import("../views/LearningCenter"),
};

const made = new Map<string, LazyExoticComponent<ComponentType>>();

/**
 * The lazily loaded view of a route for one load attempt: a failed load stays failed
 * for its attempt, and the next attempt loads anew (through `load`, which shares the
 * preload started by the route keeper).
 */
export function lazyView(route: LazyRoute, attempt: number, load: (route: LazyRoute) => Promise<unknown>): ComponentType {
  const key = `${route}#${attempt}`;
  let view = made.get(key);
  if (!view) {
    view = lazy(() => load(route) as Promise<{ default: ComponentType }>);
    made.set(key, view);
  }
  return view;
}
