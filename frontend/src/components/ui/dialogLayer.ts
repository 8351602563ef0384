// The open dialogs of the page, newest on top. Escape closes the top one
// wherever the focus is (after a shortcut or a submission it is on the page,
// not in the dialog), and the key goes no further: nothing underneath acts
// on the same press.

interface Layer {
  close(): void;
}

const stack: Layer[] = [];

function onKey(e: KeyboardEvent): void {
  if (e.key !== "Escape" || e.isComposing) return;
  const top = stack.at(-1);
  if (!top) return;
  e.preventDefault();
  e.stopPropagation();
  top.close();
}

/** Puts a dialog on top; the returned function takes it off again. */
export function openLayer(close: () => void): () => void {
  const layer: Layer = { close };
  if (!stack.length) window.addEventListener("keydown", onKey, true);
  stack.push(layer);
  return () => {
    const i = stack.indexOf(layer);
    if (i >= 0) stack.splice(i, 1);
    if (!stack.length) window.removeEventListener("keydown", onKey, true);
  };
}
