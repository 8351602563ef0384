// The content of a detached window, chosen by the page's path.
import { EmptyPane } from "../components/ui/EmptyPane";
import type { WindowKind } from "../lib/routes";
import { AnalysisWindow } from "./AnalysisWindow";
import { IndicatorWindow } from "./IndicatorWindow";
import { WaveWindow } from "./WaveWindow";

export function DetachedWindow({ kind }: { kind: Exclude<WindowKind, "main"> }) {
  if (kind === "analysis") return <AnalysisWindow />;
  if (kind === "indicators") return <IndicatorWindow />;
  if (kind === "wave") return <WaveWindow />;
  return (
    <div className="h-full w-full" data-window={kind}>
      <EmptyPane name={`${kind}-window`} />
    </div>
  );
}
