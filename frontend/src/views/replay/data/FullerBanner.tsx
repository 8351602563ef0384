// The offer to switch the open tick-package project to a fuller package
// installed on this machine.
import { Button } from "../../../components/ui/Button";
import { dataMenuTexts as T } from "../../../i18n/dataMenu";
import type { DeskState } from "../../../desk/deskStore";
import { dataSelection, useDataSelection } from "../../../desk/data/dataInstance";
import { fullerTexts } from "../../../desk/data/fullerPackage";

export function FullerBanner({ state }: { state: DeskState }) {
  useDataSelection();
  const row = dataSelection().fullerRow();
  if (!row || !state.project) return null;
  const texts = fullerTexts(row, state.project);
  return (
    <div data-fuller-banner className="flex items-center gap-2 border-b border-border bg-primary/8 px-3 py-1.5 text-xs">
      <span className="min-w-0 flex-1">{T.fullerBanner(texts.current, texts.name, texts.range)}</span>
      <Button data-fuller-switch disabled={state.busy} title={T.fullerSwitchTitle(row.tickbinPath)} onClick={() => void dataSelection().switchToFuller()}>
        {T.fullerSwitch}
      </Button>
    </div>
  );
}

/** The jump dialog's note about the fuller package; null when there is none. */
export function useFullerJumpNote(state: DeskState): string | null {
  useDataSelection();
  const row = dataSelection().fullerRow();
  if (!row || !state.project) return null;
  const texts = fullerTexts(row, state.project);
  return T.fullerJumpNote(texts.current, texts.name, texts.range);
}
