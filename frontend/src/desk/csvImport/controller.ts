// The desk's CSV import: preview, encoding switch, submit, stop, close and
// the progress of the running import task, with the in-progress marker that
// tells the next start of the desk that an import was interrupted.
import { csvImportTexts as T } from "../../i18n/csvImport";
import { messageText } from "../../lib/errors";
import { CSV_IMPORT_MARKER_KEY } from "../lastTarget";
import { cleanSymbol, importLayout, importable, suggestedDigits, typedWholeNumber, type CsvPreview, type CsvProgress } from "./rules";

export interface CsvDeskPort {
  call<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>;
  storage: Pick<Storage, "getItem" | "setItem" | "removeItem">;
  now(): number;
  setBusy(busy: boolean): void;
  /** `error` false: a plain notice that leaves the desk's status as it is. */
  setNotice(text: string | null, error?: boolean): void;
  noticeText(): string;
  clearInterrupted(): void;
  defaultTimeframe(): string;
  /** Opens the meta an import answered; true when the data is now open. */
  openMeta(meta: unknown, timeframe: string): Promise<boolean>;
}

export interface ImportSummary {
  /** Data rows of the source file. */
  rowsRead?: number;
  /** Ticks written (four a row for bar files). */
  rowsWritten?: number;
  firstMs?: number | null;
  lastMs?: number | null;
  outputPath?: string | null;
  tickGapCount?: number;
  quality?: { score?: number; label?: string; notes?: string[] } | null;
}

export interface CsvImportState {
  preview: CsvPreview | null;
  symbol: string;
  digits: number;
  offsetMinutes: number;
  encoding: string;
  encodingRefreshing: boolean;
  importing: boolean;
  cancelling: boolean;
  progress: CsvProgress | null;
  status: string;
  summary: ImportSummary | null;
  /** Advances when typed text is refused, so the fields show the last good value again. */
  refusals: number;
}

/** The import's failure with its prefix once, whether or not the backend's text already carries it. */
export function importFailureText(message: string): string {
  const bare = T.importFailed("").trim().replace(/[:：]$/, "");
  return message.trimStart().startsWith(bare) ? message.trim() : T.importFailed(message);
}

const INITIAL: CsvImportState = {
  preview: null, symbol: "", digits: 5, offsetMinutes: 0, encoding: "auto", encodingRefreshing: false,
  importing: false, cancelling: false, progress: null, status: "", summary: null, refusals: 0,
};

export class CsvImportController {
  private state: CsvImportState = INITIAL;
  private listeners = new Set<() => void>();
  private currentId: string | null = null;
  private stopRequested = false;
  private handedOff = new Set<string>();
  private generation = 0;

  constructor(private readonly desk: CsvDeskPort) {}

  getState = () => this.state;
  subscribe = (l: () => void) => {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  };
  private set(patch: Partial<CsvImportState>) {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }

  async openPath(path: string): Promise<void> {
    const gen = ++this.generation;
    this.desk.setBusy(true);
    this.desk.setNotice(null);
    this.desk.clearInterrupted();
    this.set({ status: "", progress: null, encodingRefreshing: false, summary: null });
    this.currentId = null;
    try {
      const preview = await this.desk.call<CsvPreview>("jvr_preview_csv", { csvPath: path, timezoneOffsetMinutes: this.state.offsetMinutes, encoding: "auto" });
      if (gen !== this.generation) return;
      this.set({ preview, encoding: preview.encoding, symbol: cleanSymbol(preview.suggestedSymbol ?? ""), digits: suggestedDigits(preview.suggestedDigits) });
    } catch (error) {
      // A file that cannot be previewed changes nothing on the desk: a plain notice, not its error state.
      if (gen === this.generation) this.desk.setNotice(T.previewFailed(messageText(error)), false);
    } finally {
      if (gen === this.generation) this.desk.setBusy(false);
    }
  }

  setSymbol(text: string) {
    this.set({ symbol: text });
  }

  /** Letters in a number field are refused with a message; the last good value stays. */
  typeDigits(text: string) {
    const n = typedWholeNumber(text, 0, 10);
    if (n === null) this.set({ status: T.digitsRefused, refusals: this.state.refusals + 1 });
    else this.set({ digits: n, status: "" });
  }

  typeOffset(text: string) {
    const n = typedWholeNumber(text, -720, 840);
    if (n === null) this.set({ status: T.offsetRefused, refusals: this.state.refusals + 1 });
    else this.set({ offsetMinutes: n, status: "" });
  }

  async switchEncoding(encoding: string): Promise<void> {
    const s = this.state;
    if (!s.preview || s.importing || s.encodingRefreshing) return;
    const previous = s.encoding;
    const gen = ++this.generation;
    this.set({ encoding, encodingRefreshing: true, status: "" });
    try {
      const preview = await this.desk.call<CsvPreview>("jvr_preview_csv", {
        csvPath: s.preview.path, timezoneOffsetMinutes: s.offsetMinutes, hasHeaders: s.preview.hasHeaders, encoding,
      });
      if (gen !== this.generation) return;
      this.set({ preview, encoding: preview.encoding, digits: suggestedDigits(preview.suggestedDigits) });
    } catch (error) {
      if (gen === this.generation) this.set({ encoding: previous, status: T.encodingFailed(messageText(error)) });
    } finally {
      if (gen === this.generation) this.set({ encodingRefreshing: false });
    }
  }

  canSubmit(): boolean {
    const s = this.state;
    return !!s.preview && !s.importing && !s.encodingRefreshing && s.symbol.trim() !== "" && s.digits >= 0 && s.digits <= 10 && importable(s.preview);
  }

  async submit(): Promise<void> {
    const s = this.state;
    if (!s.preview || s.importing || s.encodingRefreshing) return;
    const preview = s.preview;
    const symbol = cleanSymbol(s.symbol, cleanSymbol(preview.suggestedSymbol ?? ""));
    const digits = Math.min(10, Math.max(0, Math.round(s.digits)));
    const id = `csv-${this.desk.now()}`;
    this.currentId = id;
    this.stopRequested = false;
    this.set({ status: "", progress: null, cancelling: false, importing: true });
    this.desk.storage.setItem(CSV_IMPORT_MARKER_KEY, JSON.stringify({ path: preview.path, symbol, startedAtMs: this.desk.now() }));
    const live = () => !this.handedOff.has(id) && this.currentId === id;
    try {
      const reply = await this.desk.call<{ meta?: unknown; summary?: ImportSummary }>("jvr_import_csv", {
        csvPath: preview.path, symbol, digits, lenient: false, maxBad: 0, timezoneOffsetMinutes: Math.round(s.offsetMinutes),
        layout: importLayout(preview), hasHeaders: preview.hasHeaders, encoding: this.state.encoding, importId: id,
      });
      if (!live()) return;
      const opened = await this.desk.openMeta(reply?.meta, this.desk.defaultTimeframe());
      if (!live()) return;
      if (opened) {
        this.generation++;
        this.set({ summary: reply?.summary ?? null, preview: null, progress: null });
      } else if (!this.state.status) {
        this.set({ status: this.desk.noticeText() || T.importOrOpenFailed });
      }
    } catch (error) {
      if (!live()) return;
      const message = messageText(error);
      if (this.stopRequested || message.includes(T.stoppedMarker)) {
        this.set({ status: message || T.stoppedStatus });
      } else {
        // Shown in the dialog the user is looking at; the desk behind it keeps its
        // project, chip and notice exactly as they were before the import.
        this.set({ status: importFailureText(message) });
      }
    } finally {
      if (this.handedOff.has(id)) this.handedOff.delete(id);
      else if (this.currentId === id) {
        this.desk.storage.removeItem(CSV_IMPORT_MARKER_KEY);
        this.currentId = null;
        this.set({ importing: false, cancelling: false });
      }
    }
  }

  async stop(): Promise<void> {
    const id = this.currentId;
    if (!id || !this.state.importing || this.state.cancelling) return;
    this.stopRequested = true;
    this.set({ cancelling: true, status: T.stopRequesting });
    try {
      const reply = await this.desk.call<{ lastError?: string | null }>("jvr_cancel_csv_import_task", { importId: id });
      this.handedOff.add(id);
      this.currentId = null;
      this.desk.storage.removeItem(CSV_IMPORT_MARKER_KEY);
      this.set({
        importing: false,
        cancelling: false,
        status: reply?.lastError || T.stopRequested,
      });
    } catch (error) {
      this.stopRequested = false;
      this.set({ cancelling: false, status: T.stopFailed(messageText(error)) });
    }
  }

  close(): void {
    if (this.state.importing) return;
    this.generation++;
    this.currentId = null;
    this.stopRequested = false;
    this.set({ preview: null, status: "", progress: null, encodingRefreshing: false, cancelling: false });
  }

  closeSummary(): void {
    this.set({ summary: null });
  }

  progressEvent(p: CsvProgress): void {
    if (this.currentId !== null && p.importId !== this.currentId) return;
    this.set(p.error ? { progress: p, status: p.error } : { progress: p });
  }
}
