// Start of the page: error listeners, theme class, window kind, then the
// frame (main window) or a detached window's view.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { BrowserRouter } from "react-router";
import "./styles.css";
import { AppFrame } from "./app/AppFrame";
import { preloadRegistry, windowKindOf, LAZY_ROUTES } from "./app/routes";
import { viewLoaders } from "./app/views";
import { frameTexts } from "./i18n/frame";
import { callCommand, reportClientError } from "./lib/commands";
import { installErrorListeners } from "./lib/errors";
import { shellBridge } from "./lib/ipc";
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

if (shellBridge()?.exposeForTests) {
  (window as unknown as { __vdCommands: unknown }).__vdCommands = { callCommand };
}

const kind = windowKindOf(window.location.pathname);
const root = createRoot(rootElement);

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
if (shellBridge()) renderPage();
else
  void servedByApplication().then((needsToken) => {
    if (!needsToken) return renderPage();
    root.render(<TokenMissing />);
    // Pasting the printed address into this tab changes only the fragment, which loads nothing: start afresh.
    window.addEventListener("hashchange", () => {
      if (tokenOfFragment(window.location.hash)) window.location.reload();
    });
  });
