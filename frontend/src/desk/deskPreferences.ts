// The replay desk's preferences: layout, view mode, timeframes, wave settings,
// markers and bookmarks (what is kept per project or in browser storage).
import { nextViewMode, TERMINAL_COLLAPSED_KEY, TRADE_PANEL_COLLAPSED_KEY, writeCollapsed, type ViewMode } from "./layoutPrefs";
import type { KeptUi } from "./persist/readUi";
import { evictionNotice } from "./wave/waveCheckpointCapture";
import { applyWaveEdit, normalizeWaveSettings, type WaveProjectSettings, type WaveSettingsEdit } from "./wave/waveSettings";
import type { Granularity, ViewTimeframe } from "./types";
import { type DeskState, BAR_MODE_TIMEFRAMES } from "./deskState";
import { DeskBase } from "./deskBase";

export abstract class DeskPreferences extends DeskBase {
  // ---- layout, view and kept settings ----

  /** Folding the order panel open also returns to the workbench. */
  setTradePanelCollapsed(collapsed: boolean): void {
    writeCollapsed(this.deps.storage, TRADE_PANEL_COLLAPSED_KEY, collapsed);
    this.set(collapsed ? { tradePanelCollapsed: true } : { tradePanelCollapsed: false, viewMode: "workbench" });
  }

  setTerminalCollapsed(collapsed: boolean): void {
    writeCollapsed(this.deps.storage, TERMINAL_COLLAPSED_KEY, collapsed);
    this.set({ terminalCollapsed: collapsed });
  }

  setViewMode(mode: ViewMode): void {
    if (mode !== this.state.viewMode) this.set({ viewMode: mode });
  }

  cycleViewMode(): void {
    this.setViewMode(nextViewMode(this.state.viewMode));
  }

  /** The chart's timeframe menu and the timeframe keys: the chosen timeframe becomes the base one. */
  chooseTimeframe(tf: Granularity): void {
    if (!this.state.project) return;
    this.set({ baseTimeframe: tf });
    this.setViewTimeframe(tf);
  }

  /** The tick view, when it is offered for the open file; leaving it returns to the base timeframe. */
  setTickView(on: boolean): void {
    if (!this.state.project) return;
    if (on && this.state.tickTraceEnabled) this.setViewTimeframe("tick");
    else if (!on && this.state.viewTimeframe === "tick") this.setViewTimeframe(this.state.baseTimeframe);
  }

  protected setViewTimeframe(view: ViewTimeframe): void {
    const playing = this.state.playState?.playing ?? false;
    const patch: Partial<DeskState> = { viewTimeframe: view };
    if (!playing) patch.advanceMode = BAR_MODE_TIMEFRAMES.includes(view) ? "bar" : "tick";
    this.set(patch);
  }

  /** The two-chart view's timeframe (null: one chart), kept with the project's ui. */
  setSecondaryTimeframe(tf: Granularity | null): void {
    if (!this.state.project || this.state.keptUi.secondaryGranularity === tf) return;
    this.set({ keptUi: { ...this.state.keptUi, secondaryGranularity: tf } });
  }

  /** The drawing objects and indicator entries of the open project (the drawing part's writes). */
  setKeptLists(patch: Partial<Pick<KeptUi, "shapes" | "indicators" | "structureLayers">>): void {
    if (this.state.project) this.set({ keptUi: { ...this.state.keptUi, ...patch } });
  }

  setShowTradeMarkers(on: boolean): void {
    if (this.state.project) this.set({ showTradeMarkers: on });
  }

  /** Busy while another part of the desk runs a command that must not overlap (an import). */
  setBusy(busy: boolean): void {
    this.set({ busy });
  }

  /** The stored bookmarks, replaced (the tools tab adds and removes them). */
  setBookmarks(bookmarks: unknown[]): void {
    if (this.state.project) this.set({ bookmarks });
  }

  /** The open project's wave settings, normalised (the defaults without a project). */
  waveSettings(): WaveProjectSettings {
    return normalizeWaveSettings(this.state.project ? this.state.keptUi.wave : undefined);
  }

  /**
   * Applies one wave settings edit. Until the first edit the stored value is
   * kept exactly as read; from then on the normalised record is written. A
   * refused edit shows its message (or hands it to `onError`) and changes
   * nothing; items removed to stay within 64 KiB are named in the notice line.
   */
  editWave(edit: WaveSettingsEdit, onError?: (error: string) => void): boolean {
    if (!this.state.project) return false;
    const r = applyWaveEdit(this.waveSettings(), edit);
    if (!r.ok) {
      if (onError) onError(r.error);
      else this.setNotice(r.error);
      return false;
    }
    this.set({ keptUi: { ...this.state.keptUi, wave: r.settings } });
    const notice = evictionNotice(r.evicted);
    if (notice) this.setNotice(notice);
    return true;
  }

  /** After the backend refused the stored wave value as read: keeps its normalised record instead (once). */
  useNormalisedWave(): boolean {
    const raw = this.state.keptUi.wave;
    if (!this.state.project || raw === undefined) return false;
    const normalised = normalizeWaveSettings(raw);
    if (JSON.stringify(normalised) === JSON.stringify(raw)) return false;
    this.set({ keptUi: { ...this.state.keptUi, wave: normalised } });
    return true;
  }

  /** The imported trade histories, kept with the project's ui. */
  setExternalTradeHistory(list: unknown[]): void {
    if (this.state.project) this.set({ keptUi: { ...this.state.keptUi, externalTradeHistory: list } });
  }
}
