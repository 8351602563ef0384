// The desk's bottom trading terminal: three tab groups (trading, account,
// replay) with their sub-tabs and counts, and a collapse toggle. The trading
// operations come in through the `TradingPort`; the chart's locate through
// `locate`.
import { ChevronDown, ChevronUp } from "lucide-react";
import { Button } from "../../../components/ui/Button";
import { terminalTexts as tx } from "../../../i18n/terminal";
import type { TerminalTab, TradingPort } from "../../../desk/deskPorts";
import type { DeskState } from "../../../desk/deskStore";
import { SessionTab, TrainingSettings } from "../TrainingPanel";
import type { DeskAccount } from "../../../desk/terminal/account";
import { AccountModel, AccountOverview, EquityCurve } from "./AccountPanels";
import { tabCounts, type TabCounts } from "../../../desk/terminal/figures";
import { ClosedList, OrdersList, PositionsList, TradeListHeader, snapshotOf, tradeListTitle } from "./TradeLists";

interface Group {
  label: string;
  count: (c: TabCounts) => number;
  tabs: { id: TerminalTab; label: string; count?: (c: TabCounts) => number }[];
}

// Built at render so the tab labels follow the language.
const groups = (): Group[] => [
  {
    label: tx.groupTrade,
    count: (c) => c.trade,
    tabs: [
      { id: "positions", label: tx.tabPositions, count: (c) => c.positions },
      { id: "orders", label: tx.tabOrders, count: (c) => c.orders },
      { id: "closedTrades", label: tx.tabClosed, count: (c) => c.closedTrades },
    ],
  },
  {
    label: tx.groupAccount,
    count: () => 0,
    tabs: [
      { id: "account", label: tx.tabOverview },
      { id: "accountEquity", label: tx.tabEquity, count: (c) => c.accountEquity },
      { id: "accountModel", label: tx.tabModel },
    ],
  },
  {
    label: tx.groupReplay,
    count: (c) => c.session,
    tabs: [
      { id: "settings", label: tx.tabSettings },
      { id: "session", label: tx.tabSession, count: (c) => c.session },
    ],
  },
];

function Count({ n }: { n: number }) {
  return n > 0 ? <span className="rounded bg-primary/12 px-1 text-[11px] text-primary tabular-nums">{n}</span> : null;
}

export interface TradingTerminalProps {
  state: DeskState;
  account: DeskAccount;
  trading: TradingPort | null;
  locate(timeMs: number): void;
  onTab(tab: TerminalTab): void;
  onToggle(): void;
}

export function TradingTerminal(props: TradingTerminalProps) {
  const { state, onTab, onToggle } = props;
  const counts = tabCounts(snapshotOf(state), state.equityCurve.length, !!state.session);
  const active = state.terminalTab;
  const collapsed = state.terminalCollapsed;
  return (
    <div data-trading-terminal data-terminal-collapsed={collapsed ? "1" : "0"} className="flex h-full min-h-0 flex-col">
      <div className="flex h-10 shrink-0 items-center gap-1 overflow-x-auto border-b border-border px-2 text-sm">
        {groups().map((group) => {
          const on = group.tabs.some((tab) => tab.id === active);
          return (
            <div key={group.label} className={`flex items-center gap-0.5 rounded-md px-1 ${on ? "bg-card" : ""}`}>
              <button
                type="button"
                data-terminal-group={group.label}
                className={`flex items-center gap-1 px-1.5 font-semibold ${on ? "text-foreground" : "text-muted-foreground"}`}
                onClick={() => onTab(group.tabs[0].id)}
              >
                {group.label}
                <Count n={group.count(counts)} />
              </button>
              {on &&
                group.tabs.map((tab) => (
                  <button
                    type="button"
                    key={tab.id}
                    data-terminal-tab={tab.id}
                    aria-pressed={tab.id === active}
                    className={`flex h-7 items-center gap-1 rounded px-2 text-xs ${
                      tab.id === active ? "bg-primary/12 text-primary" : "text-muted-foreground hover:bg-accent"
                    }`}
                    onClick={() => onTab(tab.id)}
                  >
                    {tab.label}
                    {tab.count && <Count n={tab.count(counts)} />}
                  </button>
                ))}
            </div>
          );
        })}
        <Button
          tone="ghost"
          data-terminal-toggle
          className="ml-auto h-7 text-xs"
          title={collapsed ? tx.expandTitle : tx.collapseTitle}
          onClick={onToggle}
        >
          {collapsed ? <ChevronUp size={14} /> : <ChevronDown size={14} />}
          {collapsed ? tx.expand : tx.collapse}
        </Button>
      </div>
      {!collapsed && (
        <div data-terminal-body={active} className="min-h-0 flex-1 overflow-auto">
          <TerminalBody {...props} />
        </div>
      )}
    </div>
  );
}

function TerminalBody({ state, account, trading, locate }: TradingTerminalProps) {
  const tab = state.terminalTab;
  if (tab === "positions" || tab === "orders" || tab === "closedTrades") {
    return (
      <div className="flex min-h-full flex-col">
        <TradeListHeader state={state} title={tradeListTitle(state, tab)} />
        <div className="min-h-0 flex-1">
          {tab === "positions" && <PositionsList state={state} trading={trading} locate={locate} />}
          {tab === "orders" && <OrdersList state={state} trading={trading} />}
          {tab === "closedTrades" && <ClosedList state={state} locate={locate} />}
        </div>
      </div>
    );
  }
  if (tab === "account") return <AccountOverview state={state} />;
  if (tab === "accountEquity") return <EquityCurve state={state} />;
  if (tab === "accountModel") return <AccountModel state={state} account={account} />;
  if (tab === "session") return <SessionTab state={state} />;
  return <TrainingSettings state={state} />;
}
