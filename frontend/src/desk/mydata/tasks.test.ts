import { describe, expect, it } from "vitest";
import { active, chipText, cleanupRule, nextStep, performanceLabel, resumeRule, statusChip, stoppable, taskDeleteNotice, taskDetailCells, taskElapsed, taskPercent, type ImportTask } from "./tasks";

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

  it.each([
    [{ status: "completed", canResume: true }, "任务已经入库。", "success", "已完成任务不需要继续", "清理只处理半成品"],
    [{ status: "running", targetFormat: "tickbin" }, "正在以平衡策略读取 CSV", "muted", "当前状态不允许继续", "任务仍在运行，不能直接清理"],
    [{ status: "running", targetFormat: "tickpack-v4" }, "正在读取 CSV 并生成本地数据包", "muted", "当前状态不允许继续", "任务仍在运行"],
    [{ status: "failed", canResume: true, canCleanup: true, targetFormat: "tickpack-v4" }, "导入失败，但源文件和参数仍可用", "danger", "继续会复用品种、价格位数、时区、性能模式", "清理只删除未完成输出和临时目录"],
    [{ status: "interrupted", recoveryHint: "源 CSV 不在原路径" }, "上次导入被异常中断，但当前缺少继续条件", "warning", "源 CSV 不在原路径", "当前没有可清理的临时输出"],
    [{ status: "cancelled", canResume: true, targetFormat: "tickbin" }, "任务已停止。可以点击继续重新构建", "warning", "按标准 DateTime/Bid/Ask/Volume 列序", "当前没有可清理的临时输出"],
    [{ status: "cancelling" }, "已收到停止请求", "muted", "当前状态不允许继续", "当前没有可清理的临时输出"],
    [{ status: "queued", recoveryHint: "等一下" }, "等一下", "muted", "等一下", "当前没有可清理的临时输出"],
  ])("notes of %j", (over, next, tone, resume, cleanup) => {
    const t = task(over);
    expect(nextStep(t).text).toContain(next);
    expect(nextStep(t).tone).toBe(tone);
    expect(resumeRule(t)).toContain(resume);
    expect(cleanupRule(t)).toContain(cleanup);
  });

  it.each([
    [{ createdAtMs: 1_000, completedAtMs: 3_726_000, updatedAtMs: 9_999_000 }, "1时2分5秒"],
    [{ createdAtMs: 1_000, updatedAtMs: 46_000 }, "45秒"],
    [{ createdAtMs: 5_000, updatedAtMs: 5_000 }, "-"],
    [{ createdAtMs: 5_000, completedAtMs: 1_000 }, "-"],
    [{ completedAtMs: 5_000 }, "-"],
  ])("elapsed of %j is %s", (over, text) => expect(taskElapsed(task(over))).toBe(text));

  it("fills the detail cells, with placeholders for what is unknown", () => {
    const cells = Object.fromEntries(taskDetailCells(task({ id: "csv-1", digits: 5, priceScale: 100000, timezoneOffsetMinutes: -120, sourcePath: "/d/a.csv" })));
    expect(cells).toMatchObject({ "任务 ID": "csv-1", 完成时间: "-", 价格精度: "5 位 · scale 100000", 时区偏移: "-120 分钟", 源文件: "/d/a.csv", 输出位置: "输出路径待写入" });
    expect(Object.fromEntries(taskDetailCells(task({})))).toMatchObject({ 价格精度: "- 位 · scale -", 源文件: "-" });
  });
});
