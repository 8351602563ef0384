// The whole page of a tab that reached the application without its launch token.
import { frameTexts } from "../i18n/frame";

export function TokenMissing() {
  return (
    <div className="flex h-full w-full items-center justify-center bg-background p-6">
      <div data-token-missing role="alert" className="max-w-xl rounded-lg border border-warning/40 bg-warning/15 p-6 text-sm text-warning">
        <div className="text-base font-semibold">{frameTexts.productName}</div>
        <p className="mt-2">{frameTexts.noToken}</p>
        <p className="mt-2 font-mono text-xs text-muted-foreground">{frameTexts.printedAddress}</p>
      </div>
    </div>
  );
}
