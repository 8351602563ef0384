// The in-page stand-in backend of a plain browser (see preview/backend.ts).
export { PREVIEW_VERSION, previewEmit, previewSubscribe } from "../preview/backend";
export { previewAnswer } from "../preview/previewCommands";
