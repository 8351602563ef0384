// The desk's one trading module, wired to the desk store and its account side.
// The journal and saving ports have simple stand-ins here until their own modules plug in.
import { useSyncExternalStore } from "react";
import { callCommand } from "../../lib/commands";
import { exposeForTests, testStandIn } from "../../lib/testHooks";
import type { AccountPort, JournalWriters, SavePort, TradingSnapshot } from "../deskPorts";
import type { ReplayDeskStore } from "../deskStore";
import { TradingOps, type TradingUi } from "./tradingOps";
import { deskJournal, deskSaver } from "../deskInstance";

type Call = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;

/** End-to-end tests may answer a trading command themselves (only with the test bridge). */
type TestTradingCall = (name: string, args: Record<string, unknown>) => Promise<unknown> | undefined;

const silentJournal: JournalWriters = { addEntry: () => 0, writeLifecycle: () => {}, writeTradePlan: () => {}, groupsOf: () => [] };
const noSaving: SavePort = { saveNow: async () => {}, scheduleSave: () => {} };

export function createTradingOps(
  desk: ReplayDeskStore,
  ports: { call?: Call; account?: AccountPort; journal?: JournalWriters; save?: SavePort } = {},
): TradingOps {
  const call: Call =
    ports.call ??
    (<T>(name: string, args?: Record<string, unknown>) => {
      const hook = testStandIn<TestTradingCall>("__vdTestTradingCall");
      const answered = hook?.(name, args ?? {});
      return (answered ?? callCommand<T>(name, args)) as Promise<T>;
    });
  const ops = new TradingOps({
    call,
    state: () => {
      const s = desk.getState();
      return { ...s, account: s.account as TradingSnapshot | null };
    },
    setBook: (patch) => desk.patchTrading(patch),
    account: ports.account ?? desk.account,
    journal: ports.journal ?? silentJournal,
    save: ports.save ?? noSaving,
    // Trading failures are the user's to read, not a failure of the desk's data.
    notice: (text) => desk.setNotice(text, false),
    noticeText: () => desk.getState().notice?.text ?? "",
    now: () => Date.now(),
    automatic: desk.rules,
  });
  desk.tradingPort = ops;
  // Every account refresh (pauses included) rebuilds the pairs and prunes protections.
  desk.account.setHooks({ rebuildOcoPairs: (snapshot) => ops.takeSnapshot(snapshot) });
  followAccount(desk, ops);
  return ops;
}

/** Stored pairs go back to the broker once a project's account is read; each new account settles pairs and protections. */
function followAccount(desk: ReplayDeskStore, ops: TradingOps): void {
  let account: unknown = null;
  let projectId: number | null = null;
  desk.subscribe(() => {
    const s = desk.getState();
    if (s.account === account) return;
    account = s.account;
    if (!s.account || !s.project) return;
    if (s.project.id !== projectId) {
      projectId = s.project.id;
      void ops.resendStoredPairs().then(() => ops.applyStoredProtections());
      return;
    }
    void ops.onAccountEvent(s.account as TradingSnapshot);
  });
}

let instance: TradingOps | null = null;

export function tradingOps(desk: ReplayDeskStore): TradingOps {
  if (!instance) instance = createTradingOps(desk, { journal: deskJournal(), save: deskSaver() });
  exposeForTests("__vdTrading", instance);
  return instance;
}

export function useTradingUi(ops: TradingOps): TradingUi {
  return useSyncExternalStore(ops.subscribe, ops.getUi);
}
