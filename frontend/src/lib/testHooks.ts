// The end-to-end harness's reach into the page, in one place. Only when the
// shell's bridge says the program was started for tests (a launch flag the
// harness alone sets) do the desk's parts appear on window and the tests'
// stand-ins answer the open dialog and the trading calls; a plain launch
// exposes nothing and asks nothing of window.
import { shellBridge } from "./ipc";

type HookName = `__vd${string}`;

const enabled = (): boolean => !!shellBridge()?.exposeForTests;
const hooks = () => window as unknown as Record<string, unknown>;

/** Puts `value` on window under `name` for the end-to-end tests (only with the test bridge). */
export function exposeForTests(name: HookName, value: unknown): void {
  if (enabled()) hooks()[name] = value;
}

/** The stand-in the end-to-end tests put on window under `name` (only with the test bridge). */
export function testStandIn<T>(name: HookName): T | undefined {
  return enabled() ? (hooks()[name] as T | undefined) : undefined;
}

/** Takes back what `exposeForTests` put on window under `name`. */
export function withdrawFromTests(name: HookName): void {
  if (enabled()) delete hooks()[name];
}
