import { describe, expect, it } from "vitest";
import { deskRouteReplace } from "./deskRoute";

describe("deskRouteReplace", () => {
  it("replaces the address while the desk is shown and leaves another view's alone", () => {
    const calls: string[] = [];
    let path = "/replay";
    const replace = deskRouteReplace((url, options) => calls.push(`${url} ${options.replace}`), () => path);
    replace("/replay?projectId=2");
    path = "/settings";
    replace("/replay?projectId=3");
    path = "/replay";
    replace("/replay");
    expect(calls).toEqual(["/replay?projectId=2 true", "/replay true"]);
  });
});
