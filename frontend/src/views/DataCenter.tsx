// The data center: the catalog of downloadable data products with their local
// state, the product panel that plans and queues a download, the local-asset
// dialog, the data folder and the floating download queue.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useLocation, useNavigate, useSearchParams } from "react-router";
import { Button } from "../components/ui/Button";
import { Dialog } from "../components/ui/Dialog";
import { dataCenterTexts as T } from "../i18n/dataCenter";
import { dataCenterViewTexts as Z } from "../i18n/dataCenterView";
import { EVENTS, inDesktopShell, listenEvent } from "../lib/commands";
import { getAppSettings, getDataCenter, openProjectFile, refreshSharedLocalData, saveAppSettings, syncDataCenter } from "../desk/appCommands";
import { CATEGORY_TABS } from "../lib/localData/catalog";
import { runWhenIdle } from "../lib/idle";
import { messageText } from "../lib/errors";
import { choosePath } from "../lib/filePicker";
import { forgivingStore, recordLastOpenTarget } from "../desk/lastTarget";
import { FREE_MANIFEST_URL } from "../desk/data/catalogue";
import { normaliseSymbol } from "../desk/data/choices";
import { sharedLocalData } from "../desk/data/localDataList";
import { isObj, readProducts, type DataCenterProduct, type LocalDataFile } from "../desk/data/records";
import { displayPercent, itemOf, progressText } from "../desk/dataCenter/downloadQueue";
import { LocalAssetDialog } from "./dataCenter/LocalAssetDialog";
import {
  actionButton,
  categoryOf,
  compareProducts,
  coverageNote,
  displayName,
  formatKind,
  isUnderUpdate,
  localChip,
  bestLocalAsset,
  mainButtonLabel,
  startEndDates,
  catalogEntry,
  startingProducts,
  withBackendProducts,
} from "../desk/dataCenter/products";
import { readStoredCatalog, refreshPublicCatalog } from "../lib/localData/cache";
import { QueuePanel } from "./dataCenter/QueuePanel";
import { downloadQueue, useDownloadQueue } from "../desk/dataCenter/queueInstance";
import { formatSize } from "../desk/data/choices";

const PAGE_ROWS = 80;
const RUNNING = ["queued", "downloading", "pausing", "cancelling"];

/** The view's reading of a failure. */
export function viewErrorText(error: unknown): string {
  const message = messageText(error);
  if (message.includes("HTTP ")) return Z.manifestHttp;
  if (/parse/i.test(message) || message.includes("JSON")) return Z.manifestBad;
  return message || JSON.stringify(error);
}

export default function DataCenter() {
  const queue = downloadQueue();
  const q = useDownloadQueue();
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const [products, setProducts] = useState<DataCenterProduct[]>(() => startingProducts(readStoredCatalog()));
  const [loading, setLoading] = useState(true);
  const [syncing, setSyncing] = useState(false);
  const [tab, setTab] = useState("all");
  const [search, setSearch] = useState("");
  const [panelSymbol, setPanelSymbol] = useState<string | null>(null);
  const [localDialog, setLocalDialog] = useState<{ product: DataCenterProduct; asset: LocalDataFile } | null>(null);
  const localShared = useSyncExternalStore(sharedLocalData.subscribe, sharedLocalData.get);
  const [notice, setNotice] = useState<string | null>(null);
  const [choosing, setChoosing] = useState(false);
  const [rows, setRows] = useState(PAGE_ROWS);
  const lastQuerySymbol = useRef<string | null>(null);
  const alive = useRef(true);
  const onView = useLocation().pathname === "/data-center";
  const shownRef = useRef(onView);
  shownRef.current = onView;

  // The catalog first (the public one, else the stored one, else the built-in table),
  // then the backend's own stored products over it: a fresh install shows the table at
  // once, and a failed fetch keeps what is shown without a message.
  const loadGeneration = useRef(0);
  const loadsRunning = useRef(0);
  const loadProducts = useCallback(async (sync: boolean): Promise<boolean> => {
    // A background load while another runs would only race it.
    if (!sync && loadsRunning.current > 0) return true;
    if (sync) setSyncing(true);
    // Only the newest load shows its list: an older one answering late would put back what a refresh replaced.
    const generation = ++loadGeneration.current;
    loadsRunning.current++;
    let catalog = startingProducts(readStoredCatalog());
    let own: DataCenterProduct[] = [];
    const show = () => alive.current && generation === loadGeneration.current && setProducts(withBackendProducts(catalog, own));
    // The fetch runs beside the backend's answer: a slow or absent network holds nothing up.
    void refreshPublicCatalog({ force: sync }).then(
      (list) => {
        if (!list.length) throw new Error(Z.manifestEmpty);
        catalog = list.map(catalogEntry);
        show();
      },
    ).catch((error: unknown) => console.warn(`data catalog: ${viewErrorText(error)}`));
    try {
      const center = await getDataCenter();
      own = readProducts(center);
      show();
      if (sync) {
        const stored = isObj(center) && typeof center.endpoint === "string" ? center.endpoint.trim() : "";
        own = readProducts(await syncDataCenter(stored || FREE_MANIFEST_URL));
        show();
      }
      return true;
    } catch (error) {
      console.warn(`data catalog: ${viewErrorText(error)}`);
      show();
      return false;
    } finally {
      loadsRunning.current--;
      if (alive.current) {
        setLoading(false);
        setSyncing(false);
      }
    }
  }, []);

  // The catalog is asked for when the view is shown and has none yet; an ask
  // that comes due after the user left the view is dropped and asked again on return.
  const catalogAsked = useRef(false);
  const askCatalog = useCallback(() => {
    if (catalogAsked.current || !shownRef.current) return;
    catalogAsked.current = true;
    void loadProducts(false).then((ok) => {
      if (!ok) catalogAsked.current = false;
    });
  }, [loadProducts]);
  useEffect(() => {
    if (!onView || catalogAsked.current) return;
    return runWhenIdle(350, askCatalog);
  }, [onView, askCatalog]);

  // Mount: subscriptions, the stored queue, the catalog and the local assets,
  // staggered so that the first paint of the page is not held up.
  useEffect(() => {
    alive.current = true;
    const stops: (() => void)[] = [];
    const cancels: (() => void)[] = [];
    let gone = false;
    const keep = (p: Promise<() => void>) => p.then((stop) => (gone ? stop() : stops.push(stop)), () => {});
    const refreshLocal = () => void refreshSharedLocalData();
    const start = setTimeout(() => {
      keep(listenEvent(EVENTS.dataCenterDownloadProgress, (p) => queue.onProgress(p)));
      keep(listenEvent(EVENTS.localDataChanged, () => shownRef.current && cancels.push(runWhenIdle(700, refreshLocal))));
      cancels.push(
        runWhenIdle(250, () => queue.restore()),
        runWhenIdle(1_200, askCatalog),
        runWhenIdle(1_600, () => shownRef.current && sharedLocalData.get().length === 0 && refreshLocal()),
      );
    }, 80);
    return () => {
      gone = true;
      alive.current = false;
      clearTimeout(start);
      for (const cancel of cancels.splice(0)) cancel();
      for (const stop of stops.splice(0)) stop();
    };
  }, [queue, askCatalog]);

  // Downloads the backend still lists as unfinished, once the catalog is known.
  useEffect(() => {
    if (!loading && products.length) void queue.restoreBackendTasks(products);
  }, [loading, products, queue]);

  // A download that ends changes what is on disk.
  const doneCount = q.items.filter((i) => i.status === "done").length;
  useEffect(() => {
    if (doneCount) void refreshSharedLocalData();
  }, [doneCount]);

  const openPanel = useCallback(
    (product: DataCenterProduct) => {
      queue.setViewError(null);
      setPanelSymbol(product.symbol);
      if (product.downloadUrl) void queue.plan(product);
    },
    [queue],
  );

  // "?symbol=" opens that product's panel once per distinct value.
  const querySymbol = params.get("symbol");
  useEffect(() => {
    if (!querySymbol || loading || querySymbol === lastQuerySymbol.current) return;
    const wanted = normaliseSymbol(querySymbol);
    const product = products.find((p) => normaliseSymbol(p.symbol) === wanted);
    if (!product) return;
    lastQuerySymbol.current = querySymbol;
    openPanel(product);
  }, [querySymbol, loading, products, openPanel]);

  const shown = useMemo(() => {
    const needle = search.trim().toLowerCase();
    return products
      .filter((p) => tab === "all" || categoryOf(p) === tab)
      .filter((p) => !needle || [p.symbol, displayName(p), String(p.name ?? ""), categoryOf(p)].some((t) => t.toLowerCase().includes(needle)))
      .sort(compareProducts);
  }, [products, tab, search]);
  useEffect(() => setRows(PAGE_ROWS), [tab, search]);

  const facts = (product: DataCenterProduct) => ({
    product,
    asset: bestLocalAsset(product, localShared),
    plan: q.plans[product.symbol],
    queued: itemOf(q.items, product.symbol) ? queue.shownStatus(itemOf(q.items, product.symbol)!) : null,
  });

  const downloadActive = q.items.some((i) => RUNNING.includes(i.status));

  const chooseFolder = async () => {
    queue.setViewError(null);
    setNotice(null);
    if (!inDesktopShell()) return queue.setViewError(Z.folderInBrowser);
    if (downloadActive) return queue.setViewError(Z.folderWhileDownloading);
    setChoosing(true);
    try {
      const path = (await choosePath({ directory: true, filters: [], title: Z.folderTitle })) ?? "";
      if (!path) return;
      const settings = (await getAppSettings()) as Record<string, unknown>;
      const saved = (await saveAppSettings({ ...settings, dataRepositoryDir: path })) as Record<string, unknown>;
      void refreshSharedLocalData();
      const blank = !String(saved?.dataRepositoryDir ?? "").trim();
      setNotice(blank ? Z.folderReset : Z.folderSet);
    } catch (error) {
      queue.setViewError(Z.folderFailed(messageText(error)));
    } finally {
      setChoosing(false);
    }
  };

  const openResult = async (projectFilePath: string) => {
    try {
      const project = await openProjectFile(projectFilePath);
      recordLastOpenTarget(forgivingStore(() => globalThis.localStorage), project, Date.now(), projectFilePath);
      setPanelSymbol(null);
      setLocalDialog(null);
      navigate(`/replay?projectId=${project.id}`);
    } catch (error) {
      queue.setViewError(Z.openFailed(messageText(error)));
    }
  };

  const panelProduct = panelSymbol ? (products.find((p) => p.symbol === panelSymbol) ?? null) : null;

  return (
    <div
      data-view="data-center"
      className="h-full overflow-y-auto p-5"
      onScroll={(e) => {
        const el = e.currentTarget;
        if (el.scrollHeight - el.scrollTop - el.clientHeight <= 640 && rows < shown.length) setRows((r) => r + PAGE_ROWS);
      }}
    >
      <section className="mb-4 rounded-lg border border-border bg-card p-4">
        <div className="text-xs text-muted-foreground">{Z.kicker}</div>
        <h1 className="text-lg font-semibold">{Z.title}</h1>
        <p className="mt-1 text-sm text-muted-foreground">
          {Z.intro}
        </p>
        <div className="mt-2 flex gap-2 text-xs">
          <span className="rounded bg-muted px-2 py-0.5">{Z.readyToPractise}</span>
          <span className="rounded bg-muted px-2 py-0.5">{Z.resumable}</span>
        </div>
      </section>
      {notice && <div className="mb-3 rounded border border-emerald-500/40 bg-emerald-500/10 px-3 py-2 text-sm" data-notice>{notice}</div>}
      {q.viewError && !panelProduct && (
        <div className="mb-3 rounded border border-destructive/40 bg-destructive/10 px-3 py-2 text-sm text-destructive" data-view-error>
          {q.viewError}
        </div>
      )}
      <div className="mb-3 flex flex-wrap items-center gap-2">
        {CATEGORY_TABS.map((c) => (
          <Button key={c.value} data-category-tab={c.value} tone={tab === c.value ? "primary" : "ghost"} onClick={() => setTab(c.value)}>{c.label}</Button>
        ))}
        <span className="flex-1" />
        <input
          className="h-8 rounded-md border border-border bg-background px-2 text-sm"
          placeholder={T.searchPlaceholder}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <Button
          disabled={choosing || downloadActive}
          title={downloadActive ? Z.folderBusyHint : Z.folderHint}
          onClick={() => void chooseFolder()}
        >
          {choosing ? Z.choosing : Z.folder}
        </Button>
        <Button data-refresh disabled={syncing} onClick={() => void loadProducts(true)}>
          {syncing ? T.syncing : T.refresh}
        </Button>
      </div>
      <table className="w-full text-sm" data-products>
        <thead>
          <tr className="border-b border-border text-left text-xs text-muted-foreground">
            {T.columns.map((c, i) => (
              <th key={c} className={`px-2 py-2 font-normal ${i === T.columns.length - 1 ? "text-right" : ""}`}>{c}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {loading && !products.length
            ? Array.from({ length: 6 }, (_, i) => (
                <tr key={i}><td colSpan={10} className="px-2 py-2"><div className="h-5 animate-pulse rounded bg-muted" /></td></tr>
              ))
            : shown.slice(0, rows).map((product) => {
                const f = facts(product);
                const button = actionButton(f);
                const [start, end] = startEndDates(product);
                return (
                  <tr key={product.symbol} data-product={product.symbol} data-source={product.source ?? undefined} className="border-b border-border">
                    <td className="px-2 py-2 font-medium">{product.symbol}</td>
                    <td className="px-2 py-2">{displayName(product)}</td>
                    <td className="px-2 py-2"><span className="rounded bg-muted px-1.5 py-0.5 text-xs">{categoryOf(product)}</span></td>
                    <td className="px-2 py-2" title={T.accuracyTip}>{String(product.accuracy ?? "")}</td>
                    <td className="px-2 py-2">{start}</td>
                    <td className="px-2 py-2">{end}</td>
                    <td className="px-2 py-2"><span className="rounded bg-muted px-1.5 py-0.5 text-xs">{T.allPeriods}</span></td>
                    <td className="px-2 py-2" data-local-chip>{localChip(f)}</td>
                    <td className="px-2 py-2">{String(product.updatedAt ?? "")}</td>
                    <td className="px-2 py-2 text-right">
                      <Button
                        tone="primary"
                        data-action
                        title={button.tip ?? undefined}
                        disabled={button.disabled}
                        onClick={() => (button.opensLocal && f.asset ? setLocalDialog({ product, asset: f.asset }) : openPanel(product))}
                      >
                        {button.label}
                      </Button>
                    </td>
                  </tr>
                );
              })}
        </tbody>
      </table>
      {!loading && !shown.length && <div className="py-6 text-center text-sm text-muted-foreground">{T.noMatch}</div>}
      {rows < shown.length && <div className="py-3 text-center text-xs text-muted-foreground">{T.moreRows}</div>}
      {panelProduct && (
        <ProductPanel
          product={panelProduct}
          onClose={() => setPanelSymbol(null)}
          onOpenResult={(path) => void openResult(path)}
          onMyData={() => {
            setPanelSymbol(null);
            navigate("/my-data");
          }}
        />
      )}
      {localDialog && (
        <LocalAssetDialog
          {...localDialog}
          facts={facts(localDialog.product)}
          onClose={() => setLocalDialog(null)}
          onMyData={() => {
            setLocalDialog(null);
            navigate("/my-data");
          }}
        />
      )}
      <QueuePanel queue={queue} state={q} />
    </div>
  );
}

function ProductPanel({
  product,
  onClose,
  onOpenResult,
  onMyData,
}: {
  product: DataCenterProduct;
  onClose: () => void;
  onOpenResult: (projectFilePath: string) => void;
  onMyData: () => void;
}) {
  const queue = downloadQueue();
  const q = useDownloadQueue();
  const symbol = product.symbol;
  const found = itemOf(q.items, symbol);
  const item = found ? { ...found, status: queue.shownStatus(found) } : null;
  const plan = q.plans[symbol];
  const result = q.results[symbol] ?? null;
  const progress = queue.shownProgress(symbol);
  const kind = formatKind(product);
  const running = !!item && ["downloading", "pausing", "cancelling"].includes(item.status);
  const note = coverageNote(product);
  const error = item?.status === "error" ? item.error : q.viewError;
  const canDownload = !!product.downloadUrl && inDesktopShell() && !isUnderUpdate(product);
  const main = mainButtonLabel(item?.status ?? null, plan);
  const percent = displayPercent(product, progress, result);
  const size = typeof product.fileSize === "number" ? formatSize(product.fileSize) : kind === "tickpack" ? T.precisePackage : T.dataPackage;
  return (
    <Dialog
      name="data-product"
      title={displayName(product)}
      subtitle={`${String(product.period ?? product.dataRange ?? "")} · ${String(product.accuracy ?? "")}`}
      closeLabel={T.close}
      onClose={onClose}
      footer={
        <div className="flex justify-end gap-2">
          <Button onClick={onClose}>{T.close}</Button>
          {result ? (
            <>
              <Button onClick={onMyData}>{T.myData}</Button>
              <Button tone="primary" data-start-replay onClick={() => onOpenResult(result.projectFilePath)}>{T.startReplay}</Button>
            </>
          ) : (
            canDownload && (
              <>
                {running && item && (
                  <Button disabled={item.status !== "downloading"} onClick={() => void queue.pause(item.id)}>
                    {item.status === "cancelling" ? T.stopping : item.status === "pausing" ? T.pausing : T.pauseDownload}
                  </Button>
                )}
                <Button
                  tone="primary"
                  data-main-download
                  disabled={!!item && ["queued", "downloading", "cancelling"].includes(item.status)}
                  onClick={() => (item && ["paused", "cancelled", "error"].includes(item.status) ? queue.resume(item.id) : queue.enqueue(product))}
                >
                  {main}
                </Button>
              </>
            )
          )}
        </div>
      }
    >
      <div className="space-y-3 text-sm" data-product-panel={symbol}>
        {note && <p className="text-muted-foreground">{T.coverage(note)}</p>}
        {canDownload && (
          <div className="rounded border border-border p-3">
            <div className="flex items-center justify-between">
              <div>
                <div className="font-medium">{T.downloadToLocal}</div>
                <div className="text-xs text-muted-foreground">{T.downloadToLocalNote}</div>
              </div>
              <span className="rounded bg-muted px-2 py-0.5 text-xs">{size}</span>
            </div>
          </div>
        )}
        {(progress || running || result) && (
          <div data-panel-progress>
            <div className="flex justify-between text-xs">
              <span>{T.progressTitle}</span>
              <span>{kind === "tickpack" ? `${percent.toFixed(0)}%` : progressText(product, progress, result)}</span>
            </div>
            <div className="mt-1 h-1.5 rounded bg-muted">
              <div className="h-1.5 rounded bg-primary" style={{ width: `${percent}%` }} />
            </div>
            {kind === "tickpack" && <div className="mt-1 text-xs text-muted-foreground">{progressText(product, progress, result)}</div>}
          </div>
        )}
        {kind === "tickpack" && item?.status === "error" && <p className="text-xs">{T.interrupted}</p>}
        {q.planErrors[symbol] && <p className="text-xs text-destructive">{q.planErrors[symbol]}</p>}
        {error && <p className="text-destructive" data-panel-error>{error}</p>}
        {result && (!plan || plan.status === "upToDate") && <p data-panel-result>{result.reused ? T.resultReused : T.resultDone}</p>}
      </div>
    </Dialog>
  );
}
