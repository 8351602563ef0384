// The detached review analysis: a read-only summary of the main window's
// replay, account, report figures and journal, refreshed by its snapshots.
import { useEffect, useState } from "react";
import type { AnalysisTab } from "../i18n/analysis";
import { detachedTabs, detachedTexts as T } from "../i18n/detached";
import { ageText, syncBadge, type AnalysisSnapshot } from "../desk/detached/detachedModel";
import { analysisSections, count, snapshotTime, type Tone } from "../desk/detached/analysisSections";
import { useDetachedLink } from "./useDetachedLink";
import { DetachedHeader } from "./DetachedHeader";

const toneClass = (t: Tone) => (t === "positive" ? "text-emerald-600" : t === "negative" ? "text-red-600" : t === "warning" ? "text-amber-600" : "");
const dateOf = (ms: number) => new Date(ms).toLocaleDateString("zh-CN");

export function AnalysisWindow() {
  const link = useDetachedLink<AnalysisSnapshot>("analysis");
  const s = link.snapshot;
  const [chosen, setChosen] = useState<{ tab: AnalysisTab; at: AnalysisSnapshot | null } | null>(null);
  // A new snapshot sets the active tab to its own; a choice holds until the next one arrives.
  const tab: AnalysisTab = chosen && chosen.at === s ? chosen.tab : ((s?.activeTab as AnalysisTab | undefined) ?? "report");
  const label = detachedTabs.flatMap((g) => g.tabs).find((t) => t.id === tab)?.label ?? "";
  const p = s?.project;
  const title = p ? `${T.analysisTitle} · ${p.symbol} · ${p.firstMs && p.lastMs ? `${dateOf(p.firstMs)} - ${dateOf(p.lastMs)}` : T.noRange}` : T.waitingMain;
  // Escape closes it, as it closes the analysis dialog in the main window.
  const close = link.close;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      e.preventDefault();
      close();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [close]);
  const choose = (t: AnalysisTab) => {
    setChosen({ tab: t, at: s });
    link.send({ type: "tab", tab: t });
  };
  return (
    <div data-window="analysis" className="flex h-screen w-screen flex-col bg-background text-foreground">
      <DetachedHeader
        title={title}
        badge={syncBadge(s, link.ageMs)}
        age={ageText(link.ageMs)}
        onPointerDown={link.onHeaderPointerDown}
        onRecall={() => link.recall({ tab })}
        onClose={link.close}
      />
      <div className="flex min-h-0 flex-1">
        <nav className="w-40 shrink-0 overflow-y-auto border-r border-border p-2">
          {detachedTabs.map((g) => (
            <div key={g.group} className="mb-2">
              <div className="px-2 text-xs text-muted-foreground">{g.group}</div>
              {g.tabs.map((t) => {
                const n = s?.counts[t.id as keyof AnalysisSnapshot["counts"]] ?? 0;
                return (
                  <button
                    key={t.id}
                    type="button"
                    data-window-tab={t.id}
                    aria-selected={t.id === tab}
                    onClick={() => choose(t.id)}
                    className={`flex w-full items-center justify-between rounded px-2 py-1 text-left text-sm ${t.id === tab ? "bg-primary/10 text-primary" : "hover:bg-accent"}`}
                  >
                    {t.label}
                    {n > 0 && <span className="rounded-full bg-muted px-1.5 text-xs">{count(n)}</span>}
                  </button>
                );
              })}
            </div>
          ))}
        </nav>
        <main data-window-body={tab} className="min-w-0 flex-1 overflow-y-auto p-4">
          <div className="mb-3 flex items-baseline gap-2">
            <span className="text-xs text-muted-foreground">{T.currentModule}</span>
            <span data-window-module className="font-semibold">{label}</span>
            <span className="ml-auto text-xs text-muted-foreground">{T.readOnlyNote}</span>
          </div>
          {!s?.project ? (
            <div data-window-empty className="rounded-lg border border-border p-6 text-center">
              <div className="font-semibold">{T.noProjectTitle}</div>
              <p className="mt-1 text-sm text-muted-foreground">{T.noProjectBody}</p>
            </div>
          ) : (
            <div className="space-y-3">
              <section data-playback-card className="rounded-lg border border-border p-3">
                <div className="flex items-center gap-3 text-sm">
                  <span className="font-mono">{snapshotTime(s.playback.timeMs)}</span>
                  <span>{s.playback.playing ? T.playing(s.playback.speed) : T.paused}</span>
                  <span className="ml-auto text-xs text-muted-foreground">{T.played((s.playback.progress * 100).toFixed(1))}</span>
                </div>
                <div className="mt-2 h-1.5 rounded bg-muted">
                  <div className="h-1.5 rounded bg-primary" style={{ width: `${s.playback.progress * 100}%` }} />
                </div>
              </section>
              {tab === "journal" ? (
                <section data-window-section="journal" className="rounded-lg border border-border p-3">
                  <h3 className="font-semibold">{T.journalTitle}</h3>
                  <p className="mb-2 text-xs text-muted-foreground">{T.journalSubtitle(count(s.counts.journal))}</p>
                  {s.journalPreview.length ? (
                    s.journalPreview.map((e) => (
                      <div key={e.id} data-journal-preview className="mb-2 rounded bg-muted/40 p-2 text-sm">
                        <div className="flex gap-2">
                          <span className="font-semibold">{e.title || T.untitled}</span>
                          <span className="ml-auto font-mono text-xs text-muted-foreground">{snapshotTime(e.timeMs)}</span>
                        </div>
                        {e.note && <p className="text-xs">{e.note}</p>}
                        {e.tags.length > 0 && <div className="text-[11px] text-muted-foreground">{e.tags.join(" · ")}</div>}
                      </div>
                    ))
                  ) : (
                    <p className="text-sm text-muted-foreground">{T.journalEmpty}</p>
                  )}
                </section>
              ) : (
                analysisSections(s, tab).map((sec) => (
                  <section key={sec.name} data-window-section={sec.name} className="rounded-lg border border-border p-3">
                    <h3 className="font-semibold">{sec.title}</h3>
                    {sec.subtitle && <p className="mb-2 text-xs text-muted-foreground">{sec.subtitle}</p>}
                    <dl className="grid grid-cols-2 gap-2 sm:grid-cols-4">
                      {sec.cells.map((c) => (
                        <div key={c.label} data-window-cell={c.label} className="rounded bg-muted/40 p-2">
                          <dt className="text-xs text-muted-foreground">{c.label}</dt>
                          <dd className={`font-mono text-sm ${toneClass(c.tone)}`}>{c.value}</dd>
                        </div>
                      ))}
                    </dl>
                  </section>
                ))
              )}
            </div>
          )}
        </main>
      </div>
    </div>
  );
}
