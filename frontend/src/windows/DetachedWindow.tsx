// The content of a detached window; its views land with their own parts.
import { EmptyPane } from "../components/ui/EmptyPane";
import type { WindowKind } from "../app/routes";

export function DetachedWindow({ kind }: { kind: Exclude<WindowKind, "main"> }) {
  return (
    <div className="h-full w-full" data-window={kind}>
      <EmptyPane name={`${kind}-window`} />
    </div>
  );
}
