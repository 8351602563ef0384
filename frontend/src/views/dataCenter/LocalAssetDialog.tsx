// "本地已有数据": what the machine already holds of a product.
import { Button } from "../../components/ui/Button";
import { Dialog } from "../../components/ui/Dialog";
import { dataCenterTexts as T } from "../../i18n/dataCenter";
import { dataCenterViewTexts as Z } from "../../i18n/dataCenterView";
import { tf } from "../../i18n";
import { formatSize } from "../../desk/data/choices";
import { finite, type DataCenterProduct, type LocalDataFile } from "../../desk/data/records";
import { FREE_KINDS, isResumable, utcDay, type ProductFacts } from "../../desk/dataCenter/products";

const two = (n: number) => String(n).padStart(2, "0");
function localTime(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}/${two(d.getMonth() + 1)}/${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

function dataKind(asset: LocalDataFile): string {
  const source = (asset.sourceKind ?? "").trim().toLowerCase();
  if ((asset.dataFormat ?? "").toLowerCase().includes("tickpack")) return FREE_KINDS.includes(source) ? T.kindFreeM1 : T.kindFullPack;
  return source === "user-import" ? T.kindImport : T.kindLocal;
}

function localStatus(asset: LocalDataFile, resumable: boolean): string {
  if (resumable) return Z.localStatus.partial;
  const status = (asset.installStatus ?? "").trim().toLowerCase();
  const byStatus: Record<string, string> = Z.localStatus;
  return byStatus[status] ?? (asset.tickCount > 0 && !asset.missingTickbin ? Z.usable : Z.unchecked);
}

export function LocalAssetDialog({
  product,
  asset,
  facts,
  onClose,
  onMyData,
}: {
  product: DataCenterProduct;
  asset: LocalDataFile;
  facts: ProductFacts;
  onClose: () => void;
  onMyData: () => void;
}) {
  const resumable = isResumable(product, asset, facts.plan);
  const extra = asset as LocalDataFile & { digits?: number; lastCheckedAtMs?: number };
  const digits = finite(extra.digits) ? extra.digits : finite(product.digits) ? product.digits : null;
  const range =
    (asset.dataRange ?? "").trim() || (asset.firstMs > 0 && asset.lastMs > 0 ? Z.range(utcDay(asset.firstMs), utcDay(asset.lastMs)) : T.notRecorded);
  const checked = finite(extra.lastCheckedAtMs) && extra.lastCheckedAtMs > 0 ? extra.lastCheckedAtMs : asset.updatedAtMs;
  const values = [
    asset.symbol || product.symbol,
    dataKind(asset),
    digits !== null ? T.digits(digits) : "-",
    range,
    asset.tickCount > 0 ? tf("data.tickCount", { n: asset.tickCount.toLocaleString("zh-CN") }) : "-",
    finite(asset.tickbinFileSize) ? formatSize(asset.tickbinFileSize) : "-",
    localStatus(asset, resumable),
    checked > 0 ? localTime(checked) : T.notRecorded,
  ];
  return (
    <Dialog
      name="local-asset"
      title={product.symbol}
      subtitle={T.localTitle}
      closeLabel={T.close}
      onClose={onClose}
      footer={
        <div className="flex justify-end gap-2">
          <Button onClick={onClose}>{T.close}</Button>
          <Button tone="primary" onClick={onMyData}>{T.openMyData}</Button>
        </div>
      }
    >
      <p className="mb-3 text-sm">{resumable ? T.localResumable : T.localReady}</p>
      <dl className="grid grid-cols-[6rem_1fr] gap-y-1 text-sm">
        {T.rows.map((label, i) => (
          <div key={label} className="contents">
            <dt className="text-muted-foreground">{label}</dt>
            <dd>{values[i]}</dd>
          </div>
        ))}
      </dl>
    </Dialog>
  );
}
