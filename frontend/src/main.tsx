// Start of the page: error listeners, theme class, window kind, then the
// frame (main window) or a detached window's view.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { BrowserRouter } from "react-router";
import "./styles.css";
import { AppFrame } from "./app/AppFrame";
import { preloadRegistry, windowKindOf, LAZY_ROUTES } from "./lib/routes";
import { viewLoaders } from "./app/views";
import { frameTexts } from "./i18n/frame";
import { setLang } from "./i18n";
import { callCommand, reportClientError } from "./lib/commands";
import { getAppSettings } from "./desk/appCommands";
import { installErrorListeners } from "./lib/errors";
import { shellBridge } from "./lib/ipc";
import { exposeForTests } from "./lib/testHooks";
import { adoptLaunchToken, servedByApplication, tokenOfFragment } from "./lib/launchToken";
import { TokenMissing } from "./app/TokenMissing";
import { DetachedWindow } from "./windows/DetachedWindow";

const rootElement = document.getElementById("root");
if (!rootElement) throw new Error(frameTexts.missingRoot);

// Browser mode: the token in the printed address, before anything connects.
adoptLaunchToken();
installErrorListeners(window, reportClientError);

function applyThemeClass(): void {
  let stored: string | null = null;
  try {
    stored = localStorage.getItem("tarvik-theme");
  } catch {
    stored = null;
  }
  const prefersDark = window.matchMedia?.("(prefers-color-scheme: dark)").matches ?? false;
  if (stored === "dark" || (stored !== "light" && prefersDark)) document.documentElement.classList.add("dark");
}
applyThemeClass();

exposeForTests("__vdCommands", { callCommand });

const kind = windowKindOf(window.location.pathname);
const root = createRoot(rootElement);

/**
 * The language and theme the application settings keep. The browser's storage
 * of this origin may be empty or older than the settings file (a new port in
 * browser mode, another window), and the settings file is what the settings
 * view shows. The first render waits a moment for them, so the page does not
 * start in one language and switch to another; a backend that does not answer
 * by then changes them when it does.
 */
async function adoptSettingsLook(): Promise<void> {
  try {
    const s = (await getAppSettings()) as { lang?: unknown; theme?: unknown } | null;
    if (s?.lang === "zh" || s?.lang === "en") setLang(s.lang);
    if (s?.theme === "system" || s?.theme === "light" || s?.theme === "dark") {
      const theme = s.theme;
      (await import("./lib/theme")).setTheme(theme);
    }
  } catch {
    // Without the settings the page keeps what its storage says.
  }
}

const LOOK_WAIT_MS = 1500;

async function startPage(): Promise<void> {
  await Promise.race([adoptSettingsLook(), new Promise((r) => setTimeout(r, LOOK_WAIT_MS))]);
  renderPage();
}

function renderPage(): void {
  root.render(
    <StrictMode>
      {kind === "main" ? (
        <BrowserRouter>
          <AppFrame />
        </BrowserRouter>
      ) : (
        <DetachedWindow kind={kind} />
      )}
    </StrictMode>,
  );
  if (kind === "main") {
    for (const route of LAZY_ROUTES) preloadRegistry.register(route, viewLoaders[route]);
  }
}

// A tab of the application opened without its token (the port typed by hand, a
// copied address) shows only the way to the printed address: no desk, no
// preview standing in for the backend, nothing written to the browser storage
// that the real tab restores from. A static copy of the page is the preview.
if (shellBridge()) void startPage();
else
  void servedByApplication().then((needsToken) => {
    if (!needsToken) return startPage();
    root.render(<TokenMissing />);
    // Pasting the printed address into this tab changes only the fragment, which loads nothing: start afresh.
    window.addEventListener("hashchange", () => {
      if (tokenOfFragment(window.location.hash)) window.location.reload();
    });
  });
