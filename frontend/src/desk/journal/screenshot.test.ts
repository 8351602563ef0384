import { describe, expect, it } from "vitest";
import { journalImage } from "./screenshot";

describe("the journal's chart picture", () => {
  const canvas = (url: string | (() => string)) => {
    const calls: unknown[][] = [];
    return {
      calls,
      toDataURL: (...args: unknown[]) => {
        calls.push(args);
        return typeof url === "function" ? url() : url;
      },
    };
  };
  const jpeg = (length: number) => "data:image/jpeg;base64," + "A".repeat(length - 23);

  it("asks for a JPEG at quality 0.3 and keeps it up to 50,000 characters", () => {
    const c = canvas(jpeg(50_000));
    expect(journalImage(c)).toHaveLength(50_000);
    expect(c.calls).toEqual([["image/jpeg", 0.3]]);
  });

  it.each([
    ["a larger picture", canvas(jpeg(50_001))],
    ["a failing capture", canvas(() => { throw new Error("tainted"); })],
    ["a blank answer", canvas("data:,")],
    ["no canvas", null],
  ])("gives nothing for %s", (_name, c) => {
    expect(journalImage(c)).toBeUndefined();
  });
});
