// Texts of wave teaching (missed asks and the status line).
import { bilingual } from "./bilingual";

const zh = {
  missedAsk: {
    impulse: "答案不是练习要求的五浪推动",
    diagonal: "答案不是练习要求的对角三角形",
    abc: "答案不是练习要求的 ABC 锯齿调整",
    flat: "答案不是练习要求的平台形",
    triangle: "答案不是练习要求的三角形",
    degree: "规则有效，浪级答案不正确",
    invalidation: "规则有效，失效位答案不正确",
    target: "规则有效，目标位答案不正确",
  },
  invalidVerdict: "规则无效",
  teachingOff: "教学模式未启用",
  evaluating: "正在进行权威评估",
  evaluationFailed: "评估请求失败",
  awaitingAnswer: "等待提交答案",
  alternativeAccepted: "有效备选已接受",
  rulesValid: "规则有效",
  compositeUnverified: "组合级公式未验证，结果保持未定",
  validNotListed: "规则有效，当前候选未收录",
  answerIncomplete: "答案尚未完成",
};

const en: import("./bilingual").English<typeof zh> = {
  missedAsk: {
    impulse: "Not the five-wave impulse the exercise asks for",
    diagonal: "Not the diagonal the exercise asks for",
    abc: "Not the ABC zigzag the exercise asks for",
    flat: "Not the flat the exercise asks for",
    triangle: "Not the triangle the exercise asks for",
    degree: "Rules valid, degree answer wrong",
    invalidation: "Rules valid, invalidation answer wrong",
    target: "Rules valid, target answer wrong",
  },
  invalidVerdict: "Rules invalid",
  teachingOff: "Teaching mode is off",
  evaluating: "Grading",
  evaluationFailed: "Grading request failed",
  awaitingAnswer: "Waiting for an answer",
  alternativeAccepted: "Valid alternative accepted",
  rulesValid: "Rules valid",
  compositeUnverified: "Combination formulas unverified, result undetermined",
  validNotListed: "Rules valid, not among the current candidates",
  answerIncomplete: "Answer incomplete",
};

export const waveTeachingTexts = bilingual(zh, en);
