// The floating panel of the download queue, or its reopening button.
import { X } from "lucide-react";
import { dataCenterTexts as T } from "../../i18n/dataCenter";
import { Button } from "../../components/ui/Button";
import { displayPercent, progressText, type DownloadQueue, type QueueState } from "../../desk/dataCenter/downloadQueue";

const WITH_BAR = ["queued", "downloading", "pausing", "paused", "cancelling"];

export function QueuePanel({ queue, state }: { queue: DownloadQueue; state: QueueState }) {
  const listed = state.items.filter((i) => i.status !== "done");
  if (!listed.length) return null;
  if (!state.panelOpen) {
    return (
      <Button tone="primary" data-queue-button className="fixed right-4 bottom-4 z-40 shadow-lg" onClick={() => queue.openPanel(true)}>
        {T.queueButton(listed.length)}
      </Button>
    );
  }
  const active =
    state.items.find((i) => i.id === state.activeId) ?? listed.find((i) => i.status === "downloading") ?? listed.find((i) => i.status === "queued");
  return (
    <section data-download-queue className="fixed right-4 bottom-4 z-40 w-80 rounded-lg border border-border bg-card text-card-foreground shadow-xl">
      <header className="flex items-center gap-2 border-b border-border px-3 py-2 text-sm">
        <span className="font-semibold">{T.queueTitle}</span>
        <span className="text-muted-foreground">{listed.length}</span>
        {active && <span className="truncate text-muted-foreground">{active.product.symbol}</span>}
        <span className="flex-1" />
        {listed.some((i) => i.status === "cancelled") && (
          <Button tone="ghost" className="h-6 text-xs" onClick={() => queue.clearFinished()}>
            {T.clearRecords}
          </Button>
        )}
        <button type="button" aria-label={T.closeQueue} title={T.closeQueue} onClick={() => queue.openPanel(false)} className="rounded p-1 text-muted-foreground hover:bg-accent">
          <X size={14} />
        </button>
      </header>
      <ul className="max-h-80 overflow-y-auto">
        {listed.map((item) => {
          const status = queue.shownStatus(item);
          const symbol = item.product.symbol;
          const result = item.result ?? state.results[symbol] ?? null;
          const progress = queue.shownProgress(symbol);
          const line = progressText(item.product, progress, result);
          const percent = displayPercent(item.product, progress, result);
          return (
            <li key={item.id} data-queue-item={symbol} data-status={status} className="border-b border-border px-3 py-2 text-xs last:border-0">
              <div className="flex items-center gap-2">
                <span className="font-medium">{symbol}</span>
                <span className="rounded bg-muted px-1.5 py-0.5">{T.statusLabels[status]}</span>
                <span className="flex-1" />
                {status === "queued" && <Button tone="ghost" className="h-6 text-xs" onClick={() => void queue.remove(item.id)}>{T.remove}</Button>}
                {status === "downloading" && (
                  <Button tone="ghost" className="h-6 text-xs" title={T.pauseTip} onClick={() => void queue.pause(item.id)}>
                    {T.pause}
                  </Button>
                )}
                {(status === "downloading" || status === "cancelling") && (
                  <Button tone="ghost" className="h-6 text-xs" title={T.stopTip} disabled={status === "cancelling"} onClick={() => void queue.stop(item.id)}>
                    {status === "cancelling" ? T.stopping : T.stop}
                  </Button>
                )}
                {["paused", "cancelled", "error"].includes(status) && (
                  <>
                    <Button tone="ghost" className="h-6 text-xs" onClick={() => queue.resume(item.id)}>{T.resumeShort}</Button>
                    <Button tone="ghost" className="h-6 text-xs" onClick={() => void queue.remove(item.id)}>{T.remove}</Button>
                  </>
                )}
              </div>
              <div className="mt-1 text-muted-foreground" data-queue-line>
                {status === "error" ? T.interruptedLine(line) : line}
              </div>
              {WITH_BAR.includes(status) && (
                <div className="mt-1 h-1 rounded bg-muted">
                  <div className="h-1 rounded bg-primary" style={{ width: `${percent}%` }} />
                </div>
              )}
            </li>
          );
        })}
      </ul>
    </section>
  );
}
