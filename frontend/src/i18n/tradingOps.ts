// Texts of the desk's order operations, in both languages.
import { bilingual, type English } from "./bilingual";

const zhTradingOps = {
  parentOrderLine: (id: number, order: string, price: string) => `父订单: #${id} ${order}${price}`,
  protectionPlanLine: (v: string, v2: string) =>
    `保护计划: SL ${v} / TP ${v2}`,
  atomicSubmitLine: "执行方式: 父订单、保护单和OCO由后端原子提交",
  atomicOnFillLine: "执行方式: 父挂单成交时由后端原子创建保护单和OCO",
  ladderOrderLine: (id: number, order: string, price: string) => `#${id} ${order} @ ${price}`,
};

const enTradingOps: English<typeof zhTradingOps> = {
  parentOrderLine: (id: number, order: string, price: string) => `Parent order: #${id} ${order}${price}`,
  protectionPlanLine: (v: string, v2: string) => `Protection plan: SL ${v} / TP ${v2}`,
  atomicSubmitLine: "Execution: the backend submits the parent order, its protection and the OCO as one",
  atomicOnFillLine: "Execution: when the pending parent fills, the backend creates its protection and the OCO as one",
  ladderOrderLine: (id: number, order: string, price: string) => `#${id} ${order} @ ${price}`,
};

export const tradingOpsTexts = bilingual(zhTradingOps, enTradingOps);
