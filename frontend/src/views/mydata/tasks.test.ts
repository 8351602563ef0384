import { describe, expect, it } from "vitest";
import { active, chipText, performanceLabel, statusChip, stoppable, taskDeleteNotice, taskPercent, type ImportTask } from "./tasks";

const task = (over: Partial<ImportTask>): ImportTask => ({ id: "t", ...over });

describe("import tasks", () => {
  it.each([
    ["running", true, true],
    ["cancelling", false, true],
    ["completed", false, false],
    ["failed", false, false],
    ["interrupted", false, false],
  ])("%s: stoppable %s, active %s", (status, stop, act) => {
    expect(stoppable(task({ status }))).toBe(stop);
    expect(active(task({ status }))).toBe(act);
  });

  it.each([
    [{ status: "cancelling" }, "停止中"],
    [{ status: "failed", recoveryHint: "源 CSV 不在原路径，请放回" }, "需放回源文件"],
    [{ status: "interrupted" }, "需重新导入"],
    [{ status: "completed" }, "已入库"],
  ])("chip of %j", (over, text) => expect(chipText(task(over))).toBe(text));

  it("reads status, percent and performance", () => {
    expect(statusChip(task({ status: "" }))).toEqual({ label: "待检查", tone: "muted" });
    expect(taskPercent(task({ status: "completed", bytesRead: 1, totalBytes: 10 }))).toBe(100);
    expect(taskPercent(task({ status: "running", bytesRead: 1, totalBytes: 3 }))).toBe(33);
    expect(performanceLabel(task({ performanceMode: "Segment_Parallel", parallelWorkers: 4 }))).toBe("分段并行 · 4 线程");
    expect(performanceLabel(task({ performanceMode: "" }))).toBe("平衡导入");
  });

  it("words a deletion", () => {
    expect(taskDeleteNotice({ deletedOutput: true, deletedProjectFiles: 1, preservedExternalFiles: 2 })).toBe(
      "已删除导入任务，并清理 生成数据、1 个复盘记录；2 个外部文件已按安全规则保留。",
    );
    expect(taskDeleteNotice({})).toBe("已删除导入任务记录。");
  });
});
