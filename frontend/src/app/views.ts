// The view loaders: each lazily loaded route's chunk. The replay desk's chunk
// exports its view by name, the others as their default export.
import { lazy, type ComponentType } from "react";
import type { LazyRoute } from "./routes";

export const viewLoaders: Record<LazyRoute, () => Promise<{ default: ComponentType }>> = {
  "/replay": () => import("../views/Replay").then((m) => ({ default: m.Replay })),
  "/my-data": () => import("../views/MyData"),
  "/projects": () => import("../views/Projects"),
  "/data-center": () => import("../views/DataCenter"),
  "/settings": () => import("../views/Settings"),
  "/learning": () => import("../views/LearningCenter"),
};

export const lazyViews = Object.fromEntries(
  Object.entries(viewLoaders).map(([route, loader]) => [route, lazy(loader)]),
) as unknown as Record<LazyRoute, ComponentType>;
