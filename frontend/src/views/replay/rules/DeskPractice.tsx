// The practice-rule controls wired to the desk: the cards of the training
// settings, the alert list, the chart's practice menu and the blind-mode frame
// around the order panel.
import type { ReactNode } from "react";
import { replayDesk } from "../../../desk/deskInstance";
import type { DeskState } from "../../../desk/deskStore";
import { PracticeMenu } from "./PracticeMenu";
import { PriceAlertList } from "./PriceAlertList";
import { RiskCard, TrailingStopCard } from "./RiskCard";

export function DeskRiskCards({ state }: { state: DeskState }) {
  const rules = replayDesk().rules;
  const change = (patch: Parameters<typeof rules.changeSettings>[0]) => rules.changeSettings(patch);
  return (
    <>
      <RiskCard practice={state.practice} locked={state.dailyLossLocked} onChange={change} />
      <TrailingStopCard practice={state.practice} onChange={change} />
    </>
  );
}

export function DeskPriceAlerts({ state }: { state: DeskState }) {
  const rules = replayDesk().rules;
  return (
    <PriceAlertList
      alerts={state.priceAlerts}
      onAdd={(price) => rules.addAlert(price)}
      onRemove={(id) => rules.removeAlert(id)}
      onClear={() => rules.clearAlerts()}
    />
  );
}

/** For the chart area's header; trade markers belong to the terminal, so they come in as props. */
export function DeskPracticeMenu(props: { state: DeskState; tradeMarkers: boolean; onTradeMarkersChange(on: boolean): void }) {
  const desk = replayDesk();
  const session = props.state.session;
  return (
    <PracticeMenu
      practice={props.state.practice}
      onChange={(patch) => desk.rules.changeSettings(patch)}
      realReplay={session ? session.hideFuture : null}
      onToggleRealReplay={() => void desk.toggleRealReplay()}
      tradeMarkers={props.tradeMarkers}
      onTradeMarkersChange={props.onTradeMarkersChange}
    />
  );
}

/** Blind mode: the order panel is blurred and takes neither pointer input nor text selection. */
export function BlindFrame({ blind, children }: { blind: boolean; children: ReactNode }) {
  return (
    <div
      data-blind={blind ? "on" : "off"}
      aria-hidden={blind || undefined}
      className={blind ? "pointer-events-none blur-sm select-none" : undefined}
    >
      {children}
    </div>
  );
}
