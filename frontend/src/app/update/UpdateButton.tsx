import { Loader2, Sparkles } from "lucide-react";
import { useLang } from "../../i18n";
import { updateTexts as T } from "../../i18n/update";
import { shownUpdateError, shownVersion, updateIsKnown, type UpdateState } from "../../desk/update/updateFlow";
import { updateFlow, useUpdateState } from "../../desk/update/updateInstance";

function buttonText(s: UpdateState): string {
  if (updateIsKnown(s)) return T.titleAvailable(shownVersion(s));
  if (s.status === "checking") return T.buttonChecking;
  if (s.status === "error") return T.buttonError;
  if (s.status === "no-update") return s.runningVersion ? `v${s.runningVersion}` : T.buttonLatest;
  return s.runningVersion ? `v${s.runningVersion}` : T.buttonCheck;
}

function tooltip(s: UpdateState): string {
  if (updateIsKnown(s)) return T.tipOpen;
  if (s.status === "error") return s.error ? shownUpdateError(s.error) : T.tipRetry;
  return T.tipCheck;
}

/** The update button at the bottom right of the main window. */
export function UpdateButton() {
  useLang();
  const s = useUpdateState();
  const known = updateIsKnown(s);
  const label = buttonText(s);
  const tone = known
    ? "border-warning/60 bg-warning/15 text-warning"
    : s.status === "error"
      ? "border-destructive/50 bg-card text-destructive"
      : "border-border bg-card/80 text-muted-foreground opacity-70 hover:opacity-100";
  return (
    <button
      type="button"
      data-update-button={known ? "known" : s.status}
      aria-label={label}
      title={tooltip(s)}
      onClick={() => (known ? updateFlow().openDialog() : void updateFlow().check({ showDialog: true }))}
      className={`inline-flex h-5 items-center gap-1 rounded-full border px-2 text-[11px] transition-opacity ${tone}`}
    >
      {s.status === "checking" ? <Loader2 size={12} className="animate-spin" /> : known ? <Sparkles size={12} /> : null}
      {label}
    </button>
  );
}
