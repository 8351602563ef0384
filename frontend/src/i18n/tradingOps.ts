// Texts of the desk's order operations. Chinese only so far: the table is the Chinese one
// until its English side is written (then bilingual(zh, en) as the others are).

export const tradingOpsTexts = {
  parentOrderLine: (id: number, side: string, formatLots: string, kind: string, v: string) =>
    `父订单: #${id} ${side} ${formatLots} 手 ${kind}${v}`,
  protectionPlanLine: (v: string, v2: string) =>
    `保护计划: SL ${v} / TP ${v2}`,
  atomicSubmitLine: "执行方式: 父订单、保护单和OCO由后端原子提交",
  atomicOnFillLine: "执行方式: 父挂单成交时由后端原子创建保护单和OCO",
  ladderOrderLine: (v: number, opposite: string, formatLots: string, v2: string) =>
    `#${v} ${opposite} ${formatLots} 手 @ ${v2}`,
};
