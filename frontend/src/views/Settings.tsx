// The settings view: the application's preferences kept by the backend, the
// data repository and its folder, the software update, the diagnostics bundle
// and the main shortcuts. Language and theme apply at once; every other change
// waits for "保存".
import { timeframeLabel } from "./replay/chart/timeframes";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { ChevronDown, ChevronRight, SlidersHorizontal } from "lucide-react";
import { Button } from "../components/ui/Button";
import { currentLang, setLang, t, useLang } from "../i18n";
import { callCommand, inDesktopShell } from "../lib/commands";
import { choosePath } from "../lib/filePicker";
import { forgivingStore } from "./replay/lastTarget";
import { currentTheme, setTheme } from "../app/theme";
import { shownVersion, knownUpdate, updateIsKnown } from "../app/update/updateFlow";
import { updateFlow, useUpdateState } from "../app/update/updateInstance";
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
} from "./settings/model";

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
const SHORTCUTS: [string, string][] = [
  ["Space", "播放 / 暂停"],
  ["← / →", "逐步前进或后退"],
  ["B / S", "快速买入 / 卖出"],
  ["Ctrl + S", "保存当前项目"],
];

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
    const info = normalizeStorageInfo(await callCommand("jvr_get_storage_info"));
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
        callCommand("jvr_get_app_settings"),
        callCommand("jvr_get_storage_info"),
        callCommand<string>("app_version"),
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
      const reply = mergeSettings(await callCommand("jvr_save_app_settings", { settings: settingsRef.current }));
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
        setError("浏览器预览模式不能选择本机目录，请在桌面软件里设置。");
        return;
      }
      const path = await choosePath({ directory: true, filters: [], title: "选择数据包仓库位置" });
      if (path) edit("dataRepositoryDir", path);
    });

  const openFolder = (command: string) =>
    guarded(async () => {
      await callCommand(command);
      await readStorage();
    });

  const exportDiagnostics = () =>
    guarded(async () => {
      setError(null);
      setDiagnostics((await callCommand<DiagnosticsResult>("jvr_export_diagnostics", { projectId: null })) ?? null);
    });

  // Folder previews: the target of an unsaved folder, else the current one.
  const changed = folderChanged(settings.dataRepositoryDir, savedDir);
  const target = targetRepositoryDir(settings.dataRepositoryDir);
  const current = storage?.replayDataRepositoryDir || "";
  const shownRepo = changed ? target : current;
  const custom = settings.dataRepositoryDir.trim() !== "";
  const newNote = !custom
    ? "未指定自定义目录时，数据包和 CSV 导入会使用系统应用数据目录。"
    : endsInRepositoryName(settings.dataRepositoryDir)
      ? `已选择 ${REPOSITORY_NAME} 仓库目录本身。`
      : `保存后会在所选目录下自动使用 ${REPOSITORY_NAME} 子目录。`;
  const newValue = target ?? (storage ? current : `默认应用数据目录下的 ${REPOSITORY_NAME}`);
  const chunksDir = shownRepo ? joinPath(shownRepo, "chunks") : "-";
  const importsDir = changed ? (shownRepo ? joinPath(shownRepo, "imports") : "-") : storage?.importsDir || "-";

  // Update row.
  const known = updateIsKnown(update);
  const latest = knownUpdate(update)?.latestVersion;
  const busyUpdate = update.status === "checking" || update.status === "downloading" || update.status === "installing";
  const versionDesc = known
    ? `发现新版本 v${shownVersion(update)}，建议更新后使用。`
    : update.status === "no-update"
      ? "当前已是最新版本。"
      : update.status === "available" && latest
        ? `最新检测到 v${latest}`
        : "需要时手动检测更新。";
  const percent = update.progress?.percent;
  const fileName = update.downloaded?.fileName ?? "";

  const fieldsDisabled = loading && !loaded;
  const status = saving ? "保存中" : unsaved ? "有未保存修改" : "已保存";

  return (
    <div data-view="settings" className="flex h-full w-full flex-col overflow-y-auto p-5">
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div>
          <h1 className="flex items-center gap-2 text-xl font-semibold">
            <SlidersHorizontal size={20} />
            {t("nav.settings")}
          </h1>
          <p className="mt-1 text-sm text-muted-foreground">{`Vomardesk v${version} · 本地偏好`}</p>
        </div>
        <div className="flex items-center gap-2">
          <span data-settings-status className={`text-xs ${unsaved && !saving ? "text-warning" : "text-muted-foreground"}`}>{status}</span>
          <Button data-settings-refresh disabled={loading || saving} onClick={() => void load()}>刷新</Button>
          <Button data-settings-save tone={unsaved ? "primary" : "default"} disabled={!loaded || loading || saving || !unsaved} onClick={() => void save()}>
            {saving ? "保存中" : "保存"}
          </Button>
        </div>
      </div>

      {error && <div data-settings-error role="alert" className="mt-3 rounded-md border border-destructive/40 bg-destructive/5 px-3 py-2 text-sm text-destructive">{error}</div>}

      <fieldset disabled={fieldsDisabled} aria-busy={loading} className="mt-4 flex min-w-0 flex-col gap-4">
        <Section title="常用设置" desc="打开软件后最常改的偏好，全部直接在这里处理。">
          <Row name="language" title={t("settings.language")} desc="界面显示语言。">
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
          <Row name="theme" title={t("settings.theme")} desc="跟随系统会自动响应系统深浅色。">
            {([["system", "跟随系统"], ["light", t("settings.themeLight")], ["dark", t("settings.themeDark")]] as const).map(([v, label]) => (
              <button key={v} type="button" data-settings-theme={v} aria-pressed={settings.theme === v} className={chip(settings.theme === v)} onClick={() => edit("theme", v)}>
                {label}
              </button>
            ))}
          </Row>
          <Row title="成交提示音" desc="关键动作完成后播放提示音。">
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
              {settings.soundEnabled ? "已开启" : "已关闭"}
            </button>
          </Row>
          <Row title="复盘自动保存" desc="复盘项目和练习状态的保存间隔（与本页“保存”无关）。">
            <NumberInput label="复盘自动保存" field={NUMBER_FIELDS.autosaveSeconds} value={settings.autosaveSeconds} onChange={(v) => edit("autosaveSeconds", v)} />
          </Row>
        </Section>

        <Section title="交易默认" desc="新建复盘项目时优先采用这些默认值。">
          <Row title="初始资金" desc="新账户或新项目默认余额。">
            <NumberInput label="初始资金" field={NUMBER_FIELDS.defaultInitialBalance} value={settings.defaultInitialBalance} onChange={(v) => edit("defaultInitialBalance", v)} />
          </Row>
          <Row title="默认手数" desc="下单面板默认交易量。">
            <NumberInput label="默认手数" field={NUMBER_FIELDS.defaultOrderVolume} value={settings.defaultOrderVolume} onChange={(v) => edit("defaultOrderVolume", v)} />
          </Row>
          <Row title="默认周期" desc="图表首次载入时使用的 K 线周期。">
            <select
              aria-label="默认周期"
              value={settings.defaultGranularity}
              onChange={(e) => edit("defaultGranularity", e.target.value as AppSettings["defaultGranularity"])}
              className="h-8 rounded-md border border-input bg-background px-2 text-sm"
            >
              {GRANULARITIES.map((g) => (
                <option key={g} value={g}>{timeframeLabel(g)}</option>
              ))}
            </select>
          </Row>
          <Row title="交易模式" desc="新建复盘项目采用的持仓模型；已有项目按项目内记录执行。">
            {([["hedging", "MT4 对冲"], ["netting", "净持仓"]] as const).map(([v, label]) => (
              <button key={v} type="button" aria-pressed={settings.defaultPositionMode === v} className={chip(settings.defaultPositionMode === v)} onClick={() => edit("defaultPositionMode", v)}>
                {label}
              </button>
            ))}
          </Row>
          <Row title="默认回放速度" desc="进入复盘台时的播放速度。">
            <NumberInput label="默认回放速度" field={NUMBER_FIELDS.defaultPlaybackSpeed} value={settings.defaultPlaybackSpeed} onChange={(v) => edit("defaultPlaybackSpeed", v)} />
            {QUICK_SPEEDS.map((v) => (
              <button key={v} type="button" data-settings-speed={v} aria-pressed={settings.defaultPlaybackSpeed === v} className={chip(settings.defaultPlaybackSpeed === v)} onClick={() => edit("defaultPlaybackSpeed", v)}>
                {`${v}x`}
              </button>
            ))}
          </Row>
          <Row title="恢复默认" desc="只恢复常用设置和交易默认。">
            <Button data-settings-reset onClick={reset}>恢复默认设置</Button>
          </Row>
        </Section>

        <div className="flex items-center gap-3 text-xs text-muted-foreground">
          <span className="h-px flex-1 bg-border" />
          高级设置 · 低频（默认收起）
          <span className="h-px flex-1 bg-border" />
        </div>

        <section data-settings-section="数据与更新" className="rounded-lg border border-border bg-card px-4 py-3">
          <button type="button" data-settings-advanced aria-expanded={advancedOpen} onClick={() => setAdvancedOpen((o) => !o)} className="flex w-full items-center gap-2 text-left">
            {advancedOpen ? <ChevronDown size={16} /> : <ChevronRight size={16} />}
            <span>
              <span className="block text-base font-semibold">数据与更新</span>
              <span className="block text-xs text-muted-foreground">版本、安装包更新、本地数据和诊断导出。</span>
            </span>
          </button>
          {advancedOpen && (
            <div className="mt-2">
              <Row title="软件版本" desc={versionDesc}>
                <span className="font-mono text-sm">{`v${version}`}</span>
                {known && <span className="rounded-full bg-warning/15 px-2 py-0.5 text-xs text-warning">可更新</span>}
                <Button disabled={busyUpdate} onClick={() => void updateFlow().check({ showDialog: true })}>检测更新</Button>
                <Button tone={known ? "primary" : "default"} onClick={() => updateFlow().openDialog()}>{known ? "查看更新" : "详情"}</Button>
              </Row>
              {(update.status !== "idle" || known) && (
                <div data-settings-update className="my-2 rounded-md border border-border bg-background p-3 text-sm">
                  {update.status === "checking" && <div>正在检测更新...</div>}
                  {(update.status === "available" || known) && update.status !== "downloading" && update.status !== "downloaded" && (
                    <div>{`发现新版本 v${shownVersion(update)}，可在软件内下载并检查安装包。`}</div>
                  )}
                  {update.status === "downloading" && (
                    <div>
                      <div>{`下载更新 ${Math.round(percent ?? 0)}%`}</div>
                      <div className="mt-1 h-1.5 rounded-full bg-muted">
                        <div className="h-1.5 rounded-full bg-primary" style={{ width: `${Math.max(0, Math.min(100, percent ?? 0))}%` }} />
                      </div>
                    </div>
                  )}
                  {update.status === "downloaded" && (
                    <div>
                      <div>{`已下载并通过完整性检查：${fileName}`}</div>
                      <div className="text-xs text-muted-foreground">安装时软件会退出并显示更新进度窗口，完成后自动重新启动。</div>
                    </div>
                  )}
                  {update.status === "no-update" && <div>当前已经是最新版本。</div>}
                  {(update.status === "error" || update.status === "install-error") && update.error && <div className="text-destructive">{update.error}</div>}
                  <div className="mt-2 flex gap-2">
                    <Button disabled={!known || update.status === "downloading" || update.status === "installing"} onClick={() => void updateFlow().downloadAndInstall()}>下载并安装</Button>
                    <Button disabled={!update.downloaded || update.status === "installing"} onClick={() => void updateFlow().install()}>安装</Button>
                  </div>
                </div>
              )}

              <Row
                title="本地数据"
                desc={
                  storage
                    ? `${custom ? "自定义仓库" : "默认仓库"} / 当前仓库 ${formatBytes(storage.replayDataBytes)} / CSV 导入 ${formatBytes(storage.importBytes)} / 项目 ${storage.projectFiles} 个`
                    : "正在读取本地数据状态"
                }
              >
                <Button onClick={() => void openFolder("jvr_open_replay_data_repository_dir")}>打开仓库</Button>
                <Button onClick={() => void chooseFolder()}>选择位置</Button>
                <Button data-settings-folders onClick={() => setShowFolders((s) => !s)}>{showFolders ? "隐藏目录" : "显示目录"}</Button>
              </Row>
              {showFolders && (
                <div data-settings-folder-details className="my-2 flex flex-col gap-3 text-sm">
                  <div className="grid grid-cols-2 gap-2 md:grid-cols-4">
                    {[
                      ["当前仓库", formatBytes(storage?.replayDataBytes)],
                      ["CSV 导入", formatBytes(storage?.importBytes)],
                      ["复盘项目", `${storage?.projectFiles ?? 0} 个 / ${formatBytes(storage?.projectBytes)}`],
                      ["本机占用", formatBytes(storage?.totalBytes)],
                    ].map(([k, v]) => (
                      <div key={k} className="rounded-md border border-border bg-background px-3 py-2">
                        <div className="text-xs text-muted-foreground">{k}</div>
                        <div className="mt-1 font-semibold">{v}</div>
                      </div>
                    ))}
                  </div>
                  <div className="text-xs">
                    当前模式：{custom ? "自定义 D/E 盘仓库" : "默认应用数据目录"}
                    {changed && <span className="ml-2 text-warning">目录修改需保存后生效</span>}
                  </div>
                  <div className="flex flex-wrap items-center gap-2">
                    <label className="flex min-w-64 flex-1 items-center gap-2">
                      <span className="whitespace-nowrap text-xs text-muted-foreground">数据包根目录</span>
                      <input
                        aria-label="数据包根目录"
                        value={settings.dataRepositoryDir}
                        onChange={(e) => edit("dataRepositoryDir", e.target.value)}
                        className="h-8 flex-1 rounded-md border border-input bg-background px-2 font-mono text-xs"
                      />
                    </label>
                    <Button onClick={() => void chooseFolder()}>浏览</Button>
                    <Button onClick={() => edit("dataRepositoryDir", "")}>默认</Button>
                    <Button onClick={() => void openFolder("jvr_open_replay_imports_dir")}>导入目录</Button>
                  </div>
                  <div className="grid gap-2 md:grid-cols-2">
                    <Card title="当前数据位置" value={current || "正在读取当前仓库路径"} note="我的数据只管理当前数据位置和应用数据目录内的数据资产。" />
                    <Card title={changed ? "保存后新的数据位置" : "新的数据位置"} value={newValue} note={newNote} warn={changed} />
                    <Card title="下载数据" value={chunksDir} note="官方高精度数据包会保存到当前数据位置。" />
                    <Card title="CSV 导入" value={importsDir} note="CSV 导入生成的数据会保存到当前数据位置。" />
                    <Card title="复盘项目" value={storage?.projectsDir || "-"} note="项目记录仍保存在应用数据目录；旧项目不会自动搬迁。" />
                  </div>
                  {changed && (storage?.replayDataBytes ?? 0) > 0 && (
                    <div data-settings-move-warning className="rounded-md border border-warning/60 bg-warning/10 px-3 py-2 text-xs">
                      {`当前仓库已有 ${formatBytes(storage?.replayDataBytes)} 数据。保存新位置后，后续下载和 CSV 导入会进入新仓库；旧仓库数据不会自动搬迁，旧项目如果引用旧路径，也不会混入“我的数据”的当前仓库列表。`}
                    </div>
                  )}
                  <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 text-xs">
                    {[
                      ["实际数据仓库", storage?.replayDataRepositoryDir],
                      ["应用数据", storage?.appLocalDataDir],
                      ["复盘项目", storage?.projectsDir],
                      ["导入数据", storage?.importsDir],
                    ].map(([k, v]) => (
                      <div key={k} className="contents">
                        <dt className="text-muted-foreground">{k}</dt>
                        <dd className="break-all font-mono">{v || "-"}</dd>
                      </div>
                    ))}
                  </dl>
                </div>
              )}

              <Row title="诊断包" desc="导出版本、环境、项目数量摘要及最近错误/日志；默认不包含复盘笔记、截图或完整项目状态。">
                <Button onClick={() => void exportDiagnostics()}>导出诊断包</Button>
                <Button onClick={() => void guarded(async () => void (await callCommand("jvr_open_diagnostics_dir")))}>打开目录</Button>
              </Row>
              {diagnostics && (
                <div data-settings-diagnostics className="my-2 rounded-md border border-border bg-background p-3 text-xs">
                  <div className="break-all font-mono">{diagnostics.path}</div>
                  <div className="mt-1 text-muted-foreground">
                    {`错误 ${diagnostics.recentErrorCount} / 日志 ${diagnostics.recentLogCount}${diagnostics.quarantinedFileCount > 0 ? ` / 隔离项目 ${diagnostics.quarantinedFileCount}` : ""}`}
                  </div>
                </div>
              )}

              <Row title="快捷键" desc="常用复盘操作的键盘入口。">
                <div className="grid grid-cols-[auto_auto] gap-x-3 gap-y-1 text-xs">
                  {SHORTCUTS.map(([k, v]) => (
                    <div key={k} className="contents">
                      <kbd className="rounded border border-border bg-background px-1.5 font-mono">{k}</kbd>
                      <span>{v}</span>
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
