import { describe, expect, it } from "vitest";
import { buildReport, messageText, reportFromErrorEvent, throttledReporter, type DiagnosticClientErrorReport } from "./errors";

describe("error reports", () => {
  it("takes the message text of any value", () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    const cases: [unknown, string][] = [
      [new Error("boom"), "boom"],
      ["plain text", "plain text"],
      [{ code: "X", message: "m" }, '{"code":"X","message":"m"}'],
      [42, "42"],
      [null, "null"],
      [undefined, "undefined"],
      [cyclic, "[object Object]"],
    ];
    for (const [value, text] of cases) expect(messageText(value)).toBe(text);
  });

  it("keeps a stack only for error objects", () => {
    expect(buildReport("frontend.unhandledRejection", "text").stack).toBeNull();
    expect(buildReport("frontend.unhandledRejection", new Error("e")).stack).toContain("Error: e");
    expect(buildReport("frontend.unhandledRejection", { a: 1 }).message).toBe('{"a":1}');
  });

  it("locates uncaught errors by file, line and column", () => {
    expect(reportFromErrorEvent({ message: "x is not defined", filename: "vomardesk://app/assets/a.js", lineno: 3, colno: 9 }))
      .toMatchObject({ context: "frontend.error", message: "x is not defined", url: "vomardesk://app/assets/a.js:3:9" });
    const r = reportFromErrorEvent({ message: "", error: "thrown text" });
    expect(r.message).toBe("thrown text");
    expect(r.stack).toBeNull();
    expect(r.url).toMatch(/:0:0$/);
  });
});

describe("throttled reports", () => {
  it("sends one report per context and interval", () => {
    let now = 0;
    const sent: DiagnosticClientErrorReport[] = [];
    const report = throttledReporter(async (r) => void sent.push(r), () => now, 60_000);
    report("a", "first");
    report("a", "again");
    report("b", "other");
    now = 59_999;
    report("a", "still");
    now = 60_000;
    report("a", "later");
    expect(sent.map((r) => [r.context, r.message])).toEqual([
      ["a", "first"],
      ["b", "other"],
      ["a", "later"],
    ]);
  });

  it("never lets a failed send escape", async () => {
    const escaped: unknown[] = [];
    const onEscape = (reason: unknown) => void escaped.push(reason);
    process.on("unhandledRejection", onEscape);
    try {
      let failed = false;
      const report = throttledReporter(async () => {
        failed = true;
        throw new Error("down");
      }, () => 0);
      expect(() => report("a", "x")).not.toThrow();
      // Node names a rejection nobody handled once the task that made it has run its
      // promise jobs: by the next task the send has failed and either been caught or escaped.
      await new Promise((r) => setImmediate(r));
      expect(failed).toBe(true);
      expect(escaped).toEqual([]);
    } finally {
      process.off("unhandledRejection", onEscape);
    }
  });
});
