// Where the journal shows on the desk: a header button, a side window with
// the panel, and the close-review dialog whenever a review waits.
import { lazy, Suspense } from "react";
import { NotebookPen, X } from "lucide-react";
import { Button } from "../../../components/ui/Button";
import { journalTexts as T } from "../../../i18n/journal";
import { deskJournal, useJournalUi } from "../deskInstance";
import type { DeskState } from "../deskStore";
import { captureMainChart } from "./screenshot";

const JournalPanel = lazy(() => import("./JournalPanel"));
const CloseReviewModal = lazy(() => import("./CloseReviewModal"));

export function JournalButton({ state }: { state: DeskState }) {
  const ui = useJournalUi();
  if (!state.project) return null;
  return (
    <Button data-open-journal title={T.openButtonTitle} aria-pressed={ui.panelOpen} onClick={() => deskJournal().setPanelOpen(!ui.panelOpen)}>
      <NotebookPen size={15} />
      {T.openButton}
    </Button>
  );
}

/** The journal panel wired to the desk's journal (lazily loaded; wrap it in Suspense). */
export function DeskJournalPanel({ state }: { state: DeskState }) {
  const journal = deskJournal();
  return (
    <JournalPanel
      entries={state.journal}
      currentTimeMs={state.liveTick?.timeMs ?? state.cursorTimeMs}
      onAdd={(entry) => journal.addEntry(entry)}
      onRemove={(id) => journal.removeEntry(id)}
      takeScreenshot={captureMainChart}
    />
  );
}

export function JournalDock({ state }: { state: DeskState }) {
  const ui = useJournalUi();
  const journal = deskJournal();
  const draft = ui.drafts[0];
  if (!state.project) return null;
  return (
    <Suspense fallback={null}>
      {ui.panelOpen && (
        <aside
          data-journal-window
          className="fixed top-14 right-0 bottom-0 z-40 flex w-[min(440px,96vw)] flex-col border-l border-border bg-card p-3 shadow-xl"
        >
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
      )}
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
