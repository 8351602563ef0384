// Idle-time start work of the main window: each task waits its delay, then
// runs when the web view is idle (at most max(1000, delay) ms later), or at
// once where there are no idle callbacks.
export function runWhenIdle(delayMs: number, task: () => void): () => void {
  let idleHandle: number | undefined;
  const timer = setTimeout(() => {
    if (typeof window.requestIdleCallback === "function") {
      idleHandle = window.requestIdleCallback(() => task(), { timeout: Math.max(1000, delayMs) });
    } else {
      task();
    }
  }, delayMs);
  return () => {
    clearTimeout(timer);
    if (idleHandle !== undefined) window.cancelIdleCallback?.(idleHandle);
  };
}
