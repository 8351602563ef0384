// The page's own "open" dialog for windows without a native one: a field for a
// typed or pasted path, refused at once when it plainly cannot be opened here
// (wrong type, not a full path); everything else is for the backend to check.
import { useEffect, useRef, useState } from "react";
import { t, useLang } from "../../i18n";
import { acceptedExtensions, setPathAsker, typedPathProblem, type PathRequest } from "../../lib/filePicker";
import { Button } from "./Button";
import { Dialog, Field, inputClass } from "./Dialog";

interface Pending {
  request: PathRequest;
  settle: (path: string | null) => void;
}

export function PathPrompt() {
  useLang();
  const [pending, setPending] = useState<Pending | null>(null);
  const [text, setText] = useState("");
  const [problem, setProblem] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    setPathAsker(
      (request) =>
        new Promise<string | null>((settle) => {
          setText("");
          setProblem(null);
          // A second request while one is open answers the first with "cancelled".
          setPending((previous) => {
            previous?.settle(null);
            return { request, settle };
          });
        }),
    );
    return () => setPathAsker(null);
  }, []);

  useEffect(() => {
    if (pending) input.current?.focus();
  }, [pending]);

  if (!pending) return null;
  const { request } = pending;
  const finish = (path: string | null) => {
    setPending(null);
    pending.settle(path);
  };
  const submit = () => {
    const refused = typedPathProblem(text, request);
    if (refused) setProblem(refused);
    else finish(text.trim());
  };
  const accepts = request.directory
    ? t("files.pathFolderAccepts")
    : t("files.pathAccepts") +
      request.filters.map((f) => `${f.name} (${f.extensions.map((e) => `.${e}`).join(", ")})`).join("；");
  return (
    <Dialog
      name="path-prompt"
      title={request.title || t(request.directory ? "files.pathTitleFolder" : "files.pathTitleFile")}
      closeLabel={t("files.pathCancel")}
      onClose={() => finish(null)}
      footer={
        <>
          <Button onClick={() => finish(null)}>{t("files.pathCancel")}</Button>
          <Button data-path-open tone="primary" onClick={submit}>
            {t("files.pathOpen")}
          </Button>
        </>
      }
    >
      <p className="text-xs text-muted-foreground">{t("files.pathHint")}</p>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <Field label={t("files.pathLabel")}>
          <input
            ref={input}
            data-path-input
            className={inputClass}
            value={text}
            spellCheck={false}
            autoComplete="off"
            placeholder={request.directory ? "/home/me/vomardesk-data" : `/home/me/data/EURUSD.${acceptedExtensions(request.filters)[0] ?? "csv"}`}
            onChange={(e) => {
              setText(e.target.value);
              setProblem(null);
            }}
          />
        </Field>
      </form>
      <p data-path-accepts className="text-xs text-muted-foreground">{accepts}</p>
      {problem && (
        <div data-path-problem role="alert" className="rounded-md border border-destructive/40 bg-destructive/10 px-2 py-1 text-xs text-destructive">
          {problem}
        </div>
      )}
    </Dialog>
  );
}
