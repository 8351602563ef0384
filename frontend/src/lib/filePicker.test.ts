import { afterEach, describe, expect, it, vi } from "vitest";

const shell = vi.hoisted(() => ({ windowHost: false, openDialog: vi.fn() }));
vi.mock("./shell", () => ({
  hasWindowHost: () => shell.windowHost,
  openDialog: (...args: unknown[]) => shell.openDialog(...args),
}));

import { choosePath, setPathAsker, typedPathProblem } from "./filePicker";

const DESK_FILTERS = [
  { name: "行情数据", extensions: ["tickbin", "csv"] },
  { name: "CSV 行情", extensions: ["csv"] },
];

describe("typed paths", () => {
  it.each([
    ["/data/EURUSD.csv", null],
    ["  /data/EURUSD.CSV  ", null],
    ["/data/ticks.tickbin", null],
    ["", "请先输入路径。"],
    ["   ", "请先输入路径。"],
    ["data/EURUSD.csv", "请输入完整路径（以 / 开头）。"],
    ["/data/notes.txt", "此处只能打开这些类型的文件：.tickbin, .csv"],
    ["/data/EURUSD.csv.bak", "此处只能打开这些类型的文件：.tickbin, .csv"],
  ])("%j → %j", (path, problem) => {
    expect(typedPathProblem(path, { filters: DESK_FILTERS })).toBe(problem);
  });

  it("takes any full path for a folder", () => {
    expect(typedPathProblem("/srv/vomardesk data", { filters: [], directory: true })).toBeNull();
    expect(typedPathProblem("srv", { filters: [], directory: true })).toBe("请输入完整路径（以 / 开头）。");
  });
});

describe("choosing a path", () => {
  afterEach(() => {
    setPathAsker(null);
    shell.openDialog.mockReset();
    shell.windowHost = false;
  });

  it("asks the page's own dialog where there is no window and never calls the shell", async () => {
    const asked = vi.fn(async () => " /data/EURUSD.csv ");
    setPathAsker(asked);
    await expect(choosePath({ title: "选择行情文件", filters: DESK_FILTERS })).resolves.toBe("/data/EURUSD.csv");
    expect(asked).toHaveBeenCalledWith({ title: "选择行情文件", filters: DESK_FILTERS });
    expect(shell.openDialog).not.toHaveBeenCalled();
  });

  it("falls back to the typed path when the shell says it has no window, and hides its other failures' English", async () => {
    shell.windowHost = true;
    setPathAsker(async () => "/data/a.csv");
    shell.openDialog.mockRejectedValueOnce("shell operation dialog.open is not available without a window");
    await expect(choosePath({ title: "", filters: DESK_FILTERS })).resolves.toBe("/data/a.csv");

    shell.openDialog.mockRejectedValueOnce(new Error("GtkFileChooser exploded"));
    const failure = await choosePath({ title: "", filters: DESK_FILTERS }).catch((e: Error) => e.message);
    expect(failure).toBe("系统文件对话框暂时不可用。");
  });

  it("answers null for a cancelled dialog or an empty answer", async () => {
    shell.windowHost = true;
    shell.openDialog.mockResolvedValueOnce(null).mockResolvedValueOnce(["/x.csv"]);
    await expect(choosePath({ title: "", filters: [] })).resolves.toBeNull();
    await expect(choosePath({ title: "", filters: [] })).resolves.toBe("/x.csv");
    shell.windowHost = false;
    setPathAsker(async () => "  ");
    await expect(choosePath({ title: "", filters: [] })).resolves.toBeNull();
  });
});
