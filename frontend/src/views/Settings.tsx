// The settings view: the application's preferences kept by the backend, the
// data repository and its folder, the software update, the diagnostics bundle
// and the main shortcuts. Language and theme apply at once; every other change
// waits for "保存".
import { timeframeLabel } from "../desk/chart/timeframes";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { ChevronDown, ChevronRight, SlidersHorizontal } from "lucide-react";
import { Button } from "../components/ui/Button";
import { currentLang, setLang, t, useLang } from "../i18n";
import { settingsTexts as T } from "../i18n/settingsPage";
import { appVersion, inDesktopShell } from "../lib/commands";
import { exportDiagnosticsFile, getAppSettings, getStorageInfo, openAppFolder, saveAppSettings, type AppFolder } from "../desk/appCommands";
import { choosePath } from "../lib/filePicker";
import { forgivingStore } from "../desk/lastTarget";
import { currentTheme, setTheme } from "../lib/theme";
import { shownVersion, knownUpdate, updateIsKnown } from "../desk/update/updateFlow";
import { updateFlow, useUpdateState } from "../desk/update/updateInstance";
import {
  DEFAULT_SETTINGS,
  FALLBACK_VERSION,
  GRANULARITIES,
  NUMBER_FIELDS,
  REPOSITORY_NAME,
  SETTINGS_CACHE_KEY,
  STORAGE_CACHE_KEY,
  VERSION_CACHE_KEY,
  endsInRepositoryName,
  folderChanged,
  formatBytes,
  joinPath,
  mergeSettings,
  normalizeStorageInfo,
  settingsErrorText,
  shownNumber,
  targetRepositoryDir,
  typedNumber,
  type AppSettings,
  type DiagnosticsResult,
  type NumberField,
  type StorageInfo,
} from "../desk/settings/model";

const store = forgivingStore(() => globalThis.localStorage);

function readJson(key: string): unknown {
  const raw = store.getItem(key);
  if (raw == null) return null;
  try {
    return JSON.parse(raw);
  } catch {
    return null;
  }
}

const writeJson = (key: string, value: unknown) => store.setItem(key, JSON.stringify(value));

function applyLook(s: AppSettings) {
  setLang(s.lang);
  setTheme(s.theme);
}

const QUICK_SPEEDS = [0.5, 1, 5, 50, 100];
const SHORTCUTS = [
  ["Space", "shortcutPlay"],
  ["← / →", "shortcutStep"],
  ["B / S", "shortcutTrade"],
  ["Ctrl + S", "shortcutSave"],
] as const;

const chip = (active: boolean) =>
  `h-8 rounded-md border px-3 text-sm transition-colors ${active ? "border-primary bg-primary/10 text-primary" : "border-border bg-card hover:bg-accent"}`;

function Row({ title, desc, children, name }: { title: string; desc?: ReactNode; children?: ReactNode; name?: string }) {
  return (
    <div data-settings-row={name ?? title} className="flex flex-wrap items-center justify-between gap-3 border-b border-border/60 py-3 last:border-b-0">
      <div className="min-w-0">
        <div className="text-sm font-medium">{title}</div>
        {desc && <div data-settings-desc className="mt-0.5 text-xs text-muted-foreground">{desc}</div>}
      </div>
      <div className="flex flex-wrap items-center gap-2">{children}</div>
    </div>
  );
}

function Section({ title, desc, children }: { title: string; desc: string; children: ReactNode }) {
  return (
    <section data-settings-section={title} className="rounded-lg border border-border bg-card px-4 py-3">
      <h2 className="text-base font-semibold">{title}</h2>
      <p className="text-xs text-muted-foreground">{desc}</p>
      <div className="mt-2">{children}</div>
    </section>
  );
}

function NumberInput({ field, value, onChange, label }: { field: NumberField; value: number; onChange: (v: number) => void; label: string }) {
  return (
    <label className="inline-flex items-center gap-1.5 text-sm">
      <input
        type="number"
        aria-label={label}
        data-settings-number={field.key}
        min={field.min}
        max={field.max}
        step={field.step}
        value={shownNumber(field, value)}
        onChange={(e) => onChange(typedNumber(field, e.target.value))}
        className="h-8 w-28 rounded-md border border-input bg-background px-2 text-right"
      />
      <span className="text-muted-foreground">{field.unit}</span>
    </label>
  );
}

function Card({ title, value, note, warn = false }: { title: string; value: string; note: string; warn?: boolean }) {
  return (
    <div data-settings-card={title} className={`rounded-md border p-3 text-sm ${warn ? "border-warning/60 bg-warning/10" : "border-border bg-background"}`}>
      <div className="text-xs text-muted-foreground">{title}</div>
      <div className="mt-1 break-all font-mono text-xs">{value}</div>
      <div className="mt-1 text-xs text-muted-foreground">{note}</div>
    </div>
  );
}

export default function Settings() {
  useLang();
  const cached = readJson(SETTINGS_CACHE_KEY);
  const [settings, setSettings] = useState<AppSettings>(() =>
    mergeSettings(cached, { ...DEFAULT_SETTINGS, lang: currentLang(), theme: currentTheme() }),
  );
  const [storage, setStorage] = useState<StorageInfo | null>(() => normalizeStorageInfo(readJson(STORAGE_CACHE_KEY)));
  const [version, setVersion] = useState<string>(() => store.getItem(VERSION_CACHE_KEY) || FALLBACK_VERSION);
  const [loading, setLoading] = useState(cached == null);
  const [loaded, setLoaded] = useState(cached != null);
  const [saving, setSaving] = useState(false);
  const [savedAt, setSavedAt] = useState<number | null>(cached != null ? Date.now() : null);
  const [savedDir, setSavedDir] = useState(() => mergeSettings(cached).dataRepositoryDir);
  const [diagnostics, setDiagnostics] = useState<DiagnosticsResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [showFolders, setShowFolders] = useState(false);
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const requestNo = useRef(0);
  const editGen = useRef(0);
  const savedAtRef = useRef(savedAt);
  savedAtRef.current = savedAt;
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const loadedRef = useRef(loaded);
  const update = useUpdateState();
  const unsaved = savedAt == null;

  const readStorage = async () => {
    const info = normalizeStorageInfo(await getStorageInfo());
    setStorage(info);
    writeJson(STORAGE_CACHE_KEY, info);
  };

  const load = async () => {
    const no = ++requestNo.current;
    const gen = editGen.current;
    const wasUnsaved = savedAtRef.current == null && loadedRef.current;
    setLoading(true);
    setError(null);
    try {
      const [raw, info, ver] = await Promise.all([
        getAppSettings(),
        getStorageInfo(),
        appVersion(),
      ]);
      if (no !== requestNo.current) return;
      const loadedSettings = mergeSettings(raw);
      const keepEdits = wasUnsaved || gen !== editGen.current;
      const shown = keepEdits ? settingsRef.current : loadedSettings;
      if (!keepEdits) {
        setSettings(loadedSettings);
        setSavedAt(Date.now());
      }
      const storageInfo = normalizeStorageInfo(info);
      setStorage(storageInfo);
      if (typeof ver === "string" && ver) setVersion(ver);
      writeJson(SETTINGS_CACHE_KEY, loadedSettings);
      writeJson(STORAGE_CACHE_KEY, storageInfo);
      if (typeof ver === "string" && ver) store.setItem(VERSION_CACHE_KEY, ver);
      applyLook(shown);
      setSavedDir(loadedSettings.dataRepositoryDir);
      setLoaded(true);
      loadedRef.current = true;
    } catch (e) {
      if (no === requestNo.current) setError(settingsErrorText(e));
    } finally {
      if (no === requestNo.current) setLoading(false);
    }
  };

  useEffect(() => {
    void load();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const edit = <K extends keyof AppSettings>(key: K, value: AppSettings[K]) => {
    editGen.current += 1;
    setSettings((cur) => ({ ...cur, [key]: value }));
    setSavedAt(null);
    if (key === "lang") setLang(value as AppSettings["lang"]);
    if (key === "theme") setTheme(value as AppSettings["theme"]);
  };

  const save = async () => {
    const gen = editGen.current;
    setSaving(true);
    try {
      const reply = mergeSettings(await saveAppSettings(settingsRef.current));
      if (gen === editGen.current) {
        setSettings(reply);
        applyLook(reply);
        setSavedAt(Date.now());
      }
      writeJson(SETTINGS_CACHE_KEY, reply);
      setSavedDir(reply.dataRepositoryDir);
      await readStorage();
    } catch (e) {
      setError(settingsErrorText(e));
    } finally {
      setSaving(false);
    }
  };

  const reset = () => {
    editGen.current += 1;
    setSettings(DEFAULT_SETTINGS);
    applyLook(DEFAULT_SETTINGS);
    setSavedAt(null);
  };

  const guarded = async (run: () => Promise<void>) => {
    try {
      await run();
    } catch (e) {
      setError(settingsErrorText(e));
    }
  };

  const chooseFolder = () =>
    guarded(async () => {
      if (!inDesktopShell()) {
        setError(T.browserNoFolder);
        return;
      }
      const path = await choosePath({ directory: true, filters: [], title: T.chooseRepositoryTitle });
      if (path) edit("dataRepositoryDir", path);
    });

  const openFolder = (folder: AppFolder) =>
    guarded(async () => {
      await openAppFolder(folder);
      await readStorage();
    });

  const exportDiagnostics = () =>
    guarded(async () => {
      setError(null);
      setDiagnostics((await exportDiagnosticsFile(null)) ?? null);
    });

  // Folder previews: the target of an unsaved folder, else the current one.
  const changed = folderChanged(settings.dataRepositoryDir, savedDir);
  const target = targetRepositoryDir(settings.dataRepositoryDir);
  const current = storage?.replayDataRepositoryDir || "";
  const shownRepo = changed ? target : current;
  const custom = settings.dataRepositoryDir.trim() !== "";
  const newNote = !custom
    ? T.noCustomNote
    : endsInRepositoryName(settings.dataRepositoryDir)
      ? T.repositoryItself(REPOSITORY_NAME)
      : T.repositoryInside(REPOSITORY_NAME);
  const newValue = target ?? (storage ? current : T.defaultRepository(REPOSITORY_NAME));
  const chunksDir = shownRepo ? joinPath(shownRepo, "chunks") : "-";
  const importsDir = changed ? (shownRepo ? joinPath(shownRepo, "imports") : "-") : storage?.importsDir || "-";

  // Update row.
  const known = updateIsKnown(update);
  const latest = knownUpdate(update)?.latestVersion;
  const busyUpdate = update.status === "checking" || update.status === "downloading" || update.status === "installing";
  const versionDesc = known
    ? T.updateKnownDesc(shownVersion(update) ?? "")
    : update.status === "no-update"
      ? T.upToDateDesc
      : update.status === "available" && latest
        ? T.latestSeen(latest)
        : T.checkWhenNeeded;
  const percent = update.progress?.percent;
  const fileName = update.downloaded?.fileName ?? "";

  const fieldsDisabled = loading && !loaded;
  const status = saving ? T.saving : unsaved ? T.unsaved : T.saved;

  return (
    <div data-view="settings" className="flex h-full w-full flex-col overflow-y-auto p-5">
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div>
          <h1 className="flex items-center gap-2 text-xl font-semibold">
            <SlidersHorizontal size={20} />
            {t("nav.settings")}
          </h1>
          <p className="mt-1 text-sm text-muted-foreground">{T.subtitle(version)}</p>
        </div>
        <div className="flex items-center gap-2">
          <span data-settings-status className={`text-xs ${unsaved && !saving ? "text-warning" : "text-muted-foreground"}`}>{status}</span>
          <Button data-settings-refresh disabled={loading || saving} onClick={() => void load()}>{T.refresh}</Button>
          <Button data-settings-save tone={unsaved ? "primary" : "default"} disabled={!loaded || loading || saving || !unsaved} onClick={() => void save()}>
            {saving ? T.saving : T.save}
          </Button>
        </div>
      </div>

      {error && <div data-settings-error role="alert" className="mt-3 rounded-md border border-destructive/40 bg-destructive/5 px-3 py-2 text-sm text-destructive">{error}</div>}

      <fieldset disabled={fieldsDisabled} aria-busy={loading} className="mt-4 flex min-w-0 flex-col gap-4">
        <Section title={T.commonTitle} desc={T.commonDesc}>
          <Row name="language" title={t("settings.language")} desc={T.languageDesc}>
            <select
              aria-label={t("settings.language")}
              data-settings-lang
              value={settings.lang}
              onChange={(e) => edit("lang", e.target.value === "en" ? "en" : "zh")}
              className="h-8 rounded-md border border-input bg-background px-2 text-sm"
            >
              <option value="zh">中文</option>
              <option value="en">English</option>
            </select>
          </Row>
          <Row name="theme" title={t("settings.theme")} desc={T.themeDesc}>
            {([["system", T.themeSystem], ["light", t("settings.themeLight")], ["dark", t("settings.themeDark")]] as const).map(([v, label]) => (
              <button key={v} type="button" data-settings-theme={v} aria-pressed={settings.theme === v} className={chip(settings.theme === v)} onClick={() => edit("theme", v)}>
                {label}
              </button>
            ))}
          </Row>
          <Row title={T.soundTitle} desc={T.soundDesc}>
            <button
              type="button"
              role="switch"
              aria-checked={settings.soundEnabled}
              data-settings-sound
              onClick={() => edit("soundEnabled", !settings.soundEnabled)}
              className="inline-flex items-center gap-2 text-sm"
            >
              <span className={`relative h-5 w-9 rounded-full transition-colors ${settings.soundEnabled ? "bg-primary" : "bg-muted"}`}>
                <span className={`absolute top-0.5 h-4 w-4 rounded-full bg-background shadow transition-all ${settings.soundEnabled ? "left-4.5" : "left-0.5"}`} />
              </span>
              {settings.soundEnabled ? T.soundOn : T.soundOff}
            </button>
          </Row>
          <Row title={T.autosaveTitle} desc={T.autosaveDesc}>
            <NumberInput label={T.autosaveTitle} field={NUMBER_FIELDS.autosaveSeconds} value={settings.autosaveSeconds} onChange={(v) => edit("autosaveSeconds", v)} />
          </Row>
        </Section>

        <Section title={T.tradingTitle} desc={T.tradingDesc}>
          <Row title={T.balanceTitle} desc={T.balanceDesc}>
            <NumberInput label={T.balanceTitle} field={NUMBER_FIELDS.defaultInitialBalance} value={settings.defaultInitialBalance} onChange={(v) => edit("defaultInitialBalance", v)} />
          </Row>
          <Row title={T.volumeTitle} desc={T.volumeDesc}>
            <NumberInput label={T.volumeTitle} field={NUMBER_FIELDS.defaultOrderVolume} value={settings.defaultOrderVolume} onChange={(v) => edit("defaultOrderVolume", v)} />
          </Row>
          <Row title={T.timeframeTitle} desc={T.timeframeDesc}>
            <select
              aria-label={T.timeframeTitle}
              value={settings.defaultGranularity}
              onChange={(e) => edit("defaultGranularity", e.target.value as AppSettings["defaultGranularity"])}
              className="h-8 rounded-md border border-input bg-background px-2 text-sm"
            >
              {GRANULARITIES.map((g) => (
                <option key={g} value={g}>{timeframeLabel(g)}</option>
              ))}
            </select>
          </Row>
          <Row title={T.modeTitle} desc={T.modeDesc}>
            {([["hedging", T.modeHedging], ["netting", T.modeNetting]] as const).map(([v, label]) => (
              <button key={v} type="button" aria-pressed={settings.defaultPositionMode === v} className={chip(settings.defaultPositionMode === v)} onClick={() => edit("defaultPositionMode", v)}>
                {label}
              </button>
            ))}
          </Row>
          <Row title={T.speedTitle} desc={T.speedDesc}>
            <NumberInput label={T.speedTitle} field={NUMBER_FIELDS.defaultPlaybackSpeed} value={settings.defaultPlaybackSpeed} onChange={(v) => edit("defaultPlaybackSpeed", v)} />
            {QUICK_SPEEDS.map((v) => (
              <button key={v} type="button" data-settings-speed={v} aria-pressed={settings.defaultPlaybackSpeed === v} className={chip(settings.defaultPlaybackSpeed === v)} onClick={() => edit("defaultPlaybackSpeed", v)}>
                {`${v}x`}
              </button>
            ))}
          </Row>
          <Row title={T.resetTitle} desc={T.resetDesc}>
            <Button data-settings-reset onClick={reset}>{T.resetButton}</Button>
          </Row>
        </Section>

        <div className="flex items-center gap-3 text-xs text-muted-foreground">
          <span className="h-px flex-1 bg-border" />
          {T.advancedDivider}
          <span className="h-px flex-1 bg-border" />
        </div>

        <section data-settings-section="数据与更新" className="rounded-lg border border-border bg-card px-4 py-3">
          <button type="button" data-settings-advanced aria-expanded={advancedOpen} onClick={() => setAdvancedOpen((o) => !o)} className="flex w-full items-center gap-2 text-left">
            {advancedOpen ? <ChevronDown size={16} /> : <ChevronRight size={16} />}
            <span>
              <span className="block text-base font-semibold">{T.dataTitle}</span>
              <span className="block text-xs text-muted-foreground">{T.dataDesc}</span>
            </span>
          </button>
          {advancedOpen && (
            <div className="mt-2">
              <Row title={T.versionTitle} desc={versionDesc}>
                <span className="font-mono text-sm">{`v${version}`}</span>
                {known && <span className="rounded-full bg-warning/15 px-2 py-0.5 text-xs text-warning">{T.updatable}</span>}
                <Button disabled={busyUpdate} onClick={() => void updateFlow().check({ showDialog: true })}>{T.checkUpdate}</Button>
                <Button tone={known ? "primary" : "default"} onClick={() => updateFlow().openDialog()}>{known ? T.viewUpdate : T.details}</Button>
              </Row>
              {(update.status !== "idle" || known) && (
                <div data-settings-update className="my-2 rounded-md border border-border bg-background p-3 text-sm">
                  {update.status === "checking" && <div>{T.checking}</div>}
                  {(update.status === "available" || known) && update.status !== "downloading" && update.status !== "downloaded" && (
                    <div>{T.foundUpdate(shownVersion(update) ?? "")}</div>
                  )}
                  {update.status === "downloading" && (
                    <div>
                      <div>{T.downloading(Math.round(percent ?? 0))}</div>
                      <div className="mt-1 h-1.5 rounded-full bg-muted">
                        <div className="h-1.5 rounded-full bg-primary" style={{ width: `${Math.max(0, Math.min(100, percent ?? 0))}%` }} />
                      </div>
                    </div>
                  )}
                  {update.status === "downloaded" && (
                    <div>
                      <div>{T.downloaded(fileName)}</div>
                      <div className="text-xs text-muted-foreground">{T.installNote}</div>
                    </div>
                  )}
                  {update.status === "no-update" && <div>{T.noUpdate}</div>}
                  {(update.status === "error" || update.status === "install-error") && update.error && <div className="text-destructive">{update.error}</div>}
                  <div className="mt-2 flex gap-2">
                    <Button disabled={!known || update.status === "downloading" || update.status === "installing"} onClick={() => void updateFlow().downloadAndInstall()}>{T.downloadInstall}</Button>
                    <Button disabled={!update.downloaded || update.status === "installing"} onClick={() => void updateFlow().install()}>{T.install}</Button>
                  </div>
                </div>
              )}

              <Row
                title={T.localTitle}
                desc={
                  storage
                    ? T.localDesc(custom, formatBytes(storage.replayDataBytes), formatBytes(storage.importBytes), storage.projectFiles)
                    : T.localReading
                }
              >
                <Button onClick={() => void openFolder("repository")}>{T.openRepository}</Button>
                <Button onClick={() => void chooseFolder()}>{T.chooseLocation}</Button>
                <Button data-settings-folders onClick={() => setShowFolders((s) => !s)}>{showFolders ? T.hideFolders : T.showFolders}</Button>
              </Row>
              {showFolders && (
                <div data-settings-folder-details className="my-2 flex flex-col gap-3 text-sm">
                  <div className="grid grid-cols-2 gap-2 md:grid-cols-4">
                    {[
                      [T.sizeRepository, formatBytes(storage?.replayDataBytes)],
                      [T.sizeImports, formatBytes(storage?.importBytes)],
                      [T.sizeProjects, T.projectSize(storage?.projectFiles ?? 0, formatBytes(storage?.projectBytes))],
                      [T.sizeTotal, formatBytes(storage?.totalBytes)],
                    ].map(([k, v]) => (
                      <div key={k} className="rounded-md border border-border bg-background px-3 py-2">
                        <div className="text-xs text-muted-foreground">{k}</div>
                        <div className="mt-1 font-semibold">{v}</div>
                      </div>
                    ))}
                  </div>
                  <div className="text-xs">
                    {T.modeNow(custom)}
                    {changed && <span className="ml-2 text-warning">{T.folderNeedsSave}</span>}
                  </div>
                  <div className="flex flex-wrap items-center gap-2">
                    <label className="flex min-w-64 flex-1 items-center gap-2">
                      <span className="whitespace-nowrap text-xs text-muted-foreground">{T.rootLabel}</span>
                      <input
                        aria-label={T.rootLabel}
                        value={settings.dataRepositoryDir}
                        onChange={(e) => edit("dataRepositoryDir", e.target.value)}
                        className="h-8 flex-1 rounded-md border border-input bg-background px-2 font-mono text-xs"
                      />
                    </label>
                    <Button onClick={() => void chooseFolder()}>{T.browse}</Button>
                    <Button onClick={() => edit("dataRepositoryDir", "")}>{T.defaultFolder}</Button>
                    <Button onClick={() => void openFolder("imports")}>{T.importsFolder}</Button>
                  </div>
                  <div className="grid gap-2 md:grid-cols-2">
                    <Card title={T.currentLocation} value={current || T.readingLocation} note={T.currentLocationNote} />
                    <Card title={changed ? T.newLocationAfterSave : T.newLocation} value={newValue} note={newNote} warn={changed} />
                    <Card title={T.downloadsTitle} value={chunksDir} note={T.downloadsNote} />
                    <Card title={T.sizeImports} value={importsDir} note={T.importsNote} />
                    <Card title={T.sizeProjects} value={storage?.projectsDir || "-"} note={T.projectsNote} />
                  </div>
                  {changed && (storage?.replayDataBytes ?? 0) > 0 && (
                    <div data-settings-move-warning className="rounded-md border border-warning/60 bg-warning/10 px-3 py-2 text-xs">
                      {T.moveWarning(formatBytes(storage?.replayDataBytes))}
                    </div>
                  )}
                  <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 text-xs">
                    {[
                      [T.actualRepository, storage?.replayDataRepositoryDir],
                      [T.appData, storage?.appLocalDataDir],
                      [T.sizeProjects, storage?.projectsDir],
                      [T.importData, storage?.importsDir],
                    ].map(([k, v]) => (
                      <div key={k} className="contents">
                        <dt className="text-muted-foreground">{k}</dt>
                        <dd className="break-all font-mono">{v || "-"}</dd>
                      </div>
                    ))}
                  </dl>
                </div>
              )}

              <Row title={T.diagnosticsTitle} desc={T.diagnosticsDesc}>
                <Button onClick={() => void exportDiagnostics()}>{T.exportDiagnostics}</Button>
                <Button onClick={() => void guarded(async () => void (await openAppFolder("diagnostics")))}>{T.openFolder}</Button>
              </Row>
              {diagnostics && (
                <div data-settings-diagnostics className="my-2 rounded-md border border-border bg-background p-3 text-xs">
                  <div className="break-all font-mono">{diagnostics.path}</div>
                  <div className="mt-1 text-muted-foreground">
                    {T.diagnosticsCounts(diagnostics.recentErrorCount, diagnostics.recentLogCount, diagnostics.quarantinedFileCount)}
                  </div>
                </div>
              )}

              <Row title={T.shortcutsTitle} desc={T.shortcutsDesc}>
                <div className="grid grid-cols-[auto_auto] gap-x-3 gap-y-1 text-xs">
                  {SHORTCUTS.map(([k, v]) => (
                    <div key={k} className="contents">
                      <kbd className="rounded border border-border bg-background px-1.5 font-mono">{k}</kbd>
                      <span>{T[v]}</span>
                    </div>
                  ))}
                </div>
              </Row>
            </div>
          )}
        </section>
      </fieldset>
    </div>
  );
}
