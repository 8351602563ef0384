import { describe, expect, it } from "vitest";
import { csvCell, csvLine, withBom } from "./csv";

describe("CSV cells", () => {
  it.each([
    ["=SUM(A1)", "'=SUM(A1)"],
    ["  @cmd", "'  @cmd"],
    ["+1+2", "'+1+2"],
    ["-abc", "'-abc"],
    ["\tx", "'\tx"],
    ["\rx", "\"'\rx\""],
    ["-1.25", "-1.25"],
    ["+3", "+3"],
    ["-12%", "-12%"],
    ["1.5R", "1.5R"],
    ["a,b", '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ["line\nbreak", '"line\nbreak"'],
    ["=a,b", '"\'=a,b"'],
    ["plain", "plain"],
  ])("%j → %j", (input, output) => {
    expect(csvCell(input)).toBe(output);
  });

  it("writes numbers as they are, missing values as empty cells, and the byte-order mark once", () => {
    expect(csvLine([-3.5, null, undefined, NaN, 0])).toBe("-3.5,,,,0");
    expect(withBom(withBom("a"))).toBe("\uFEFFa");
  });
});
