// Fixed replies of the browser preview: the sample CSV import task and its
// demonstration variants, the CSV preview, the trade-history report and the
// assistant's review. They let the data views and dialogs show plausible
// content without the backend.
import { qualitySummary } from "./previewRecords";

interface Handle {
  symbol: string;
  digits: number;
  tickCount: number;
  firstMs: number;
  lastMs: number;
}

export type ImportTask = Record<string, unknown> & {
  id: string;
  rowsRead: number;
  rowsWritten: number;
  rowsSkipped: number;
  bytesRead: number;
  totalBytes: number;
};

const HOUR = 3_600_000;

export function sampleImportTask(h: Handle, now: number): ImportTask {
  const bytes = Math.max(1, 64 * h.tickCount);
  return {
    id: "web-qdm-v4-local-preview",
    sourcePath: "Web preview CSV/EURUSD_GMT+0_NO-DST.csv",
    sourceFileName: "EURUSD_GMT+0_NO-DST.csv",
    sourceSchema: "qdm_datetime_bid_ask_volume",
    sourceEncoding: "utf-8",
    targetFormat: "tickbin-v1",
    outputPath: "Web preview imports/EURUSD-qdm-standard.tickbin",
    symbol: h.symbol,
    digits: h.digits,
    priceScale: 10 ** h.digits,
    timezoneOffsetMinutes: 0,
    performanceMode: "balanced",
    parallelWorkers: 2,
    status: "completed",
    totalBytes: bytes,
    bytesRead: bytes,
    rowsRead: h.tickCount,
    rowsWritten: h.tickCount,
    rowsSkipped: 0,
    firstMs: h.firstMs,
    lastMs: h.lastMs,
    createdAtMs: now - HOUR,
    updatedAtMs: now - 120_000,
    completedAtMs: now - 120_000,
    lastError: null,
    qualityScore: 96,
    qualityLabel: "优",
    qualityNotes: ["固定列 DateTime/Bid/Ask/Volume 已按平衡导入路径通过网页预览烟测。"],
    tickDuplicateCount: 0,
    tickGapCount: 0,
    maxTickGapMs: null,
    maxSpreadRaw: 12,
    maxSpreadTimeMs: h.lastMs,
    canResume: false,
    canCleanup: false,
    recoveryHint: null,
  };
}

/** The four tasks shown with ?csvTaskStates=all: one of each state. */
export function demonstrationTasks(h: Handle, now: number): ImportTask[] {
  const base = sampleImportTask(h, now);
  const unfinished = (
    id: string,
    file: string,
    symbol: string,
    status: string,
    read: number,
    written: number,
    skipped: number,
    lastError: string,
    recoveryHint: string,
    canCleanup: boolean,
    agoSeconds: number,
    digits = h.digits,
  ): ImportTask => ({
    ...base,
    id,
    sourcePath: `Web preview CSV/${file}`,
    sourceFileName: file,
    outputPath: `Web preview imports/${file.replace(/\.csv$/, ".tickbin")}`,
    symbol,
    digits,
    priceScale: 10 ** digits,
    status,
    bytesRead: Math.floor(base.totalBytes * read),
    rowsRead: Math.floor(h.tickCount * read),
    rowsWritten: Math.floor(h.tickCount * written),
    rowsSkipped: skipped,
    completedAtMs: null,
    lastError,
    recoveryHint,
    canResume: true,
    canCleanup,
    qualityScore: null,
    qualityLabel: "",
    qualityNotes: [],
    updatedAtMs: now - agoSeconds * 1000,
  });
  return [
    base,
    unfinished("web-qdm-v4-local-failed", "XAUUSD_failed_qdm.csv", "XAUUSD", "failed", 0.52, 0.51, 8,
      "校验失败：临时输出未入库，已保留任务参数。", "检测到未完成临时目录；可继续重新构建，或清理后重新导入。", true, 90, 3),
    unfinished("web-qdm-v4-local-interrupted", "GBPUSD_interrupted_qdm.csv", "GBPUSD", "interrupted", 0.31, 0.3, 1,
      "软件上次退出时导入中断，半成品没有混入最终数据。", "上次导入中断；点击继续会复用原参数重新构建输出。", false, 180),
    unfinished("web-qdm-v4-local-cancelled", "AUDUSD_cancelled_qdm.csv", "AUDUSD", "cancelled", 0.18, 0.17, 0,
      "用户已停止导入。", "任务已停止；可继续重新构建，也可清理未完成输出。", true, 240),
  ];
}

export function csvPreviewReply(fileName: string) {
  const rows = [
    ["2026-02-24 18:00", "1.1812", "1.18166", "1.18065", "1.18145", "240"],
    ["2026-02-24 22:00", "1.18145", "1.1821", "1.1809", "1.1817", "240"],
    ["2026-02-25 02:00", "1.1817", "1.18195", "1.1806", "1.18102", "240"],
  ];
  return {
    fileName,
    delimiter: ",",
    encoding: { name: "utf-8", confidence: 96, bom: false, ambiguous: false, candidates: ["utf-8"] },
    headers: ["time", "open", "high", "low", "close", "volume"],
    sampleRows: rows,
    detectedLayout: {
      kind: "ohlc",
      label: "OHLC Bar (time, open, high, low, close)",
      time: 0,
      open: 1,
      high: 2,
      low: 3,
      close: 4,
      volume: 5,
      date: null,
      bid: null,
      ask: null,
    },
    suggestedSymbol: "EURUSD",
    suggestedDigits: 5,
    validSampleRows: 3,
    issues: [],
  };
}

export function tradeHistoryReport(fileName: string, timezoneOffsetMinutes: number, firstMs: number) {
  const order = (ticket: number, symbol: string, type: string, lots: number, open: number, close: number, profit: number, commission: number, swap: number) => ({
    ticket,
    symbol,
    type,
    lots,
    openTimeMs: firstMs + open * HOUR,
    closeTimeMs: firstMs + close * HOUR,
    profit,
    commission,
    swap,
    comment: "web preview import",
  });
  return {
    fileName,
    platform: "MT4",
    sourceFormat: "html",
    timezoneOffsetMinutes,
    orders: [
      order(1, "EURUSD", "buy", 0.1, 1, 2, 27, -0.7, -0.1),
      order(2, "GBPUSD", "sell", 0.2, 3, 5, -40, -1.4, 0),
    ],
    summary: { tradeCount: 2, winCount: 1, lossCount: 1, grossProfit: 27, grossLoss: -40, netProfit: -15.2 },
    quality: qualitySummary(92, ["Web 预览交易历史结构完整。"]),
  };
}

const SECTIONS: [string, string, string][] = [
  ["数据可靠性结论", "Web 预览行情质量健康，可以用于演示复盘。", "样本行情时间有序，未发现负点差或无效报价。"],
  ["交易表现诊断", "当前样本交易数量较少，重点看计划记录和执行闭环。", "优先补齐开仓计划、止损依据和出场复盘。"],
  ["成本影响", "成本模型会直接影响净值和盈亏比评估。", "比较结果前固定手续费、滑点、合约规模和杠杆。"],
  ["下一轮训练建议", "用同一套规则连续复盘 20 笔，再评估稳定性。", "记录计划偏差、提前平仓原因和情绪标签。"],
];

export function assistantReview(model: string, now: number, firstMs: number, dataQuality: unknown) {
  return {
    provider: "glm",
    model,
    createdAtMs: now,
    dataQuality,
    analysisKind: "full",
    sections: SECTIONS.map(([title, summary, bullet]) => ({ title, summary, bullets: [bullet] })),
    answer: SECTIONS.map(([title, summary]) => `${title}：${summary}`).join("\n\n"),
    keyMoments: [{ timeMs: firstMs + HOUR, title: "样本入场", detail: "检查计划、成交和日志是否形成闭环。", source: "trade", severity: "medium" }],
    actionItems: [{ title: "补齐复盘记录", detail: "为每笔已平仓交易记录入场依据、失效条件、出场原因和情绪标签。", priority: "high" }],
    contextSummary: "Web preview AI context",
    warnings: [],
  };
}
