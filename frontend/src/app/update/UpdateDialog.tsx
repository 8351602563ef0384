import { useEffect } from "react";
import { Button } from "../../components/ui/Button";
import { Dialog } from "../../components/ui/Dialog";
import { updateTexts as T } from "../../i18n/update";
import { formatUpdateSize, shownVersion, type UpdateState } from "../../desk/update/updateFlow";
import { updateFlow, useUpdateState } from "../../desk/update/updateInstance";

function title(s: UpdateState): string {
  switch (s.status) {
    case "available":
    case "downloading":
    case "downloaded":
    case "installing":
      return T.titleAvailable(shownVersion(s));
    case "install-error":
      return T.titleInstallError;
    case "no-update":
      return T.titleNoUpdate;
    case "error":
      return T.titleError;
    default:
      return T.titleIdle;
  }
}

function subtitle(s: UpdateState): string {
  switch (s.status) {
    case "available":
    case "downloading":
    case "downloaded":
      return T.subtitleAvailable;
    case "installing":
      return T.subtitleInstalling;
    case "install-error":
      return T.subtitleInstallError;
    case "no-update":
      return T.subtitleNoUpdate;
    case "error":
      return T.subtitleError;
    default:
      return T.subtitleIdle;
  }
}

const PHASE_TEXT = {
  preparing: T.phasePreparing,
  "helper-ready": T.phaseHelperReady,
  exiting: T.phaseExiting,
  idle: T.phaseOther,
} as const;

function DownloadProgress({ s }: { s: UpdateState }) {
  const raw = s.progress?.percent;
  const percent = Math.round(Math.min(100, Math.max(0, typeof raw === "number" && Number.isFinite(raw) ? raw : 0)));
  const total = s.progress?.totalBytes;
  return (
    <div data-update-progress className="space-y-1.5">
      <div className="flex justify-between text-xs">
        <span>{T.downloading}</span>
        <span data-update-percent>{percent}%</span>
      </div>
      <div className="h-2 overflow-hidden rounded-full bg-muted">
        <div className="h-full rounded-full bg-primary transition-[width]" style={{ width: `${percent}%` }} />
      </div>
      <div className="text-xs text-muted-foreground">
        {formatUpdateSize(s.progress?.downloadedBytes)}
        {typeof total === "number" && total > 0 ? ` / ${formatUpdateSize(total)}` : ""}
      </div>
    </div>
  );
}

/** The update dialog of the main window; it also runs the start sequence when it mounts. */
export function UpdateDialog() {
  const s = useUpdateState();
  const flow = updateFlow();
  useEffect(() => {
    void flow.start();
  }, [flow]);
  if (!s.dialogOpen) return null;
  const busy = s.status === "downloading" || s.status === "installing";
  const info = s.info;
  const footer = (
    <>
      <Button data-update-recheck disabled={s.status === "checking" || busy} onClick={() => void flow.check({ showDialog: true })}>
        {T.recheck}
      </Button>
      {(s.status === "available" || s.status === "error") && (
        <Button data-update-install tone="primary" disabled={!info?.package} onClick={() => void flow.downloadAndInstall()}>
          {T.install}
        </Button>
      )}
      {(s.status === "downloaded" || (s.status === "install-error" && s.downloaded)) && (
        <Button data-update-install-exit tone="primary" onClick={() => void flow.install()}>
          {s.status === "install-error" ? T.retryInstall : T.installAndExit}
        </Button>
      )}
    </>
  );
  return (
    <Dialog
      name="update"
      title={title(s)}
      subtitle={subtitle(s)}
      closeLabel={T.close}
      onClose={() => flow.closeDialog()}
      footer={footer}
      closeOnBackdrop={false}
      closeDisabled={busy}
    >
      <div data-update-status={s.status} className="space-y-3">
        {info && (
          <div className="grid grid-cols-2 gap-2 rounded-md border border-border p-3">
            <div>
              <div className="text-xs text-muted-foreground">{T.currentVersion}</div>
              <div data-update-current className="font-mono">v{info.currentVersion}</div>
            </div>
            <div>
              <div className="text-xs text-muted-foreground">{T.latestVersion}</div>
              <div data-update-latest className="font-mono">v{info.latestVersion || info.package?.version || "-"}</div>
            </div>
          </div>
        )}
        {info?.releaseNotes && <p className="whitespace-pre-wrap text-sm text-muted-foreground">{info.releaseNotes}</p>}
        {s.status === "checking" && <p>{T.checking}</p>}
        {s.status === "downloading" && <DownloadProgress s={s} />}
        {s.status === "downloaded" && (
          <p data-update-verified>
            {T.downloaded}
            {typeof s.downloaded?.fileName === "string" ? `：${s.downloaded.fileName}` : ""}
          </p>
        )}
        {s.status === "installing" && <p data-update-phase={s.phase}>{PHASE_TEXT[s.phase]}</p>}
        {s.status === "no-update" && <p>{T.noUpdate}</p>}
        {(s.status === "error" || s.status === "install-error") && s.error && (
          <p data-update-error className="text-destructive">
            {s.error}
          </p>
        )}
      </div>
    </Dialog>
  );
}
