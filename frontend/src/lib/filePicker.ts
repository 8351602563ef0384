// Choosing a file or folder. The desktop window asks the shell's native dialog;
// where there is no window to hang a dialog on (browser mode) the page asks for
// the path in a dialog of its own. Either way the path goes to the same backend
// command, which checks it as it checks any path it is given.
import { t } from "../i18n";
import { messageText } from "./errors";
import { hasWindowHost, openDialog, type OpenDialogOptions } from "./shell";

export interface PathFilter {
  name: string;
  extensions: string[];
}

export interface PathRequest {
  title: string;
  filters: PathFilter[];
  directory?: boolean;
}

type Asker = (request: PathRequest) => Promise<string | null>;

let asker: Asker | null = null;

/** The page's path dialog registers itself here while it is mounted. */
export function setPathAsker(next: Asker | null): void {
  asker = next;
}

/** Why a typed path is refused before it is sent, or null when it may go. */
export function typedPathProblem(path: string, request: Pick<PathRequest, "filters" | "directory">): string | null {
  const trimmed = path.trim();
  if (!trimmed) return t("files.pathEmpty");
  if (!trimmed.startsWith("/") && !/^[A-Za-z]:[\\/]/.test(trimmed)) return t("files.pathNotAbsolute");
  if (request.directory) return null;
  const extensions = acceptedExtensions(request.filters);
  if (!extensions.length) return null;
  const lower = trimmed.toLowerCase();
  return extensions.some((ext) => lower.endsWith(`.${ext}`)) ? null : t("files.pathWrongType") + extensions.map((e) => `.${e}`).join(", ");
}

export function acceptedExtensions(filters: readonly PathFilter[]): string[] {
  const all = filters.flatMap((f) => f.extensions.map((e) => e.toLowerCase().replace(/^\./, "")));
  return [...new Set(all)].filter((e) => e && e !== "*");
}

/** The shell's refusal when the page has no window to show a dialog in. */
const NO_WINDOW = /not available without a window/;

/**
 * One path chosen by the user, or null when they cancelled. A failure of the
 * shell's dialog never reaches the user in the shell's own words.
 */
export async function choosePath(request: PathRequest): Promise<string | null> {
  if (!hasWindowHost()) return askTyped(request);
  const options: OpenDialogOptions = { title: request.title, multiple: false, directory: request.directory, filters: request.filters };
  let picked: string | string[] | null;
  try {
    picked = await openDialog(options);
  } catch (error) {
    if (NO_WINDOW.test(messageText(error))) return askTyped(request);
    throw new Error(t("files.dialogUnavailable"));
  }
  const path = Array.isArray(picked) ? (picked[0] ?? null) : picked;
  return typeof path === "string" && path.trim() ? path.trim() : null;
}

async function askTyped(request: PathRequest): Promise<string | null> {
  if (!asker) throw new Error(t("files.dialogUnavailable"));
  const path = await asker(request);
  return path && path.trim() ? path.trim() : null;
}
