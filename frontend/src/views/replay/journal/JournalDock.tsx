// Where the journal shows on the desk: a header button, a side window with
// the panel, and the close-review dialog whenever a review waits.
import { lazy, Suspense, useCallback } from "react";
import { NotebookPen, X } from "lucide-react";
import { Button } from "../../../components/ui/Button";
import { journalTexts as T } from "../../../i18n/journal";
import { deskJournal, useJournalUi } from "../../../desk/deskInstance";
import type { DeskState } from "../../../desk/deskStore";
import type { JournalEntry } from "../../../desk/deskPorts";
import { captureMainChart } from "../../../desk/journal/screenshot";

const JournalPanel = lazy(() => import("./JournalPanel"));
const CloseReviewModal = lazy(() => import("./CloseReviewModal"));

export function JournalButton({ state, iconOnly = false }: { state: DeskState; iconOnly?: boolean }) {
  const ui = useJournalUi();
  if (!state.project) return null;
  return (
    <Button data-open-journal title={T.openButtonTitle} aria-label={T.openButton} aria-pressed={ui.panelOpen} onClick={() => deskJournal().setPanelOpen(!ui.panelOpen)}>
      <NotebookPen size={15} />
      {!iconOnly && T.openButton}
    </Button>
  );
}

/** The journal panel wired to the desk's journal (lazily loaded; wrap it in Suspense). */
export function DeskJournalPanel({ state }: { state: DeskState }) {
  const journal = deskJournal();
  // Kept from render to render: the entries' cards redraw only when the entries change, not with each played tick.
  const onAdd = useCallback((entry: Omit<JournalEntry, "id">) => void journal.addEntry(entry), [journal]);
  const onRemove = useCallback((id: number) => journal.removeEntry(id), [journal]);
  return (
    <JournalPanel
      entries={state.journal}
      currentTimeMs={state.liveTick?.timeMs ?? state.cursorTimeMs}
      onAdd={onAdd}
      onRemove={onRemove}
      takeScreenshot={captureMainChart}
    />
  );
}

/**
 * The journal beside the desk, not over it: a column of its own that narrows the
 * chart, the order panel and the terminal instead of covering their axes and columns.
 */
export function JournalSide({ state }: { state: DeskState }) {
  const ui = useJournalUi();
  const journal = deskJournal();
  if (!state.project || !ui.panelOpen) return null;
  return (
    <Suspense fallback={null}>
      <aside data-journal-window className="relative flex w-[min(440px,36vw)] shrink-0 flex-col border-l border-border bg-card p-3">
        <button
          type="button"
          aria-label={T.close}
          title={T.close}
          data-journal-close
          className="absolute top-2 right-2 rounded p-1 text-muted-foreground hover:bg-accent"
          onClick={() => journal.setPanelOpen(false)}
        >
          <X size={16} />
        </button>
        <DeskJournalPanel state={state} />
      </aside>
    </Suspense>
  );
}

/** The close-review dialog whenever a review waits. */
export function JournalDock({ state }: { state: DeskState }) {
  const ui = useJournalUi();
  const journal = deskJournal();
  const draft = ui.drafts[0];
  if (!state.project) return null;
  return (
    <Suspense fallback={null}>
      {draft && (
        <CloseReviewModal
          key={draft.key}
          draft={draft}
          digits={state.project.digits}
          busy={ui.reviewBusy}
          onChange={(patch) => journal.changeDraft(patch)}
          onSubmit={() => journal.saveReview()}
          onClose={() => journal.dismissReview()}
        />
      )}
    </Suspense>
  );
}
