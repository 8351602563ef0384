// The detached wave window in a plain browser: a second page of the same
// origin stands in for the replay desk on the window's BroadcastChannel, and
// the window is used as a person does (a click on a candidate, a tab, recall).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { clickToClose, until } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ARTEFACTS = join(here, "../test-results");
const CHANNEL = "za-veduvu-vora";

const candidate = (id, rank, patternType) => ({
  id, rank, lineageId: `lineage-${id}`, patternType, direction: "up", isCurrent: true, scores: { fit: 80 - rank, stability: 70, ranking: 90 - rank },
  hardRuleEvidence: [{ registryId: "IMP-H-003", status: "passed", actual: { waveB: 1.5 }, expected: true }],
});

function snapshot(emittedAtMs, { symbol = "EURUSD", analysis = null, status = "ready", activeTab = "candidates", version = 1 } = {}) {
  return {
    version, emittedAtMs,
    project: { id: 1, symbol, digits: 5, cursorIndex: 420, playing: false, primaryGranularity: "5m" },
    display: {
      status, context: null, analysis, displayedCandidateId: "c1", selectedCandidateId: "c1", hoveredCandidateId: null, comparisonCandidateId: null,
      retainedWhileLoading: false, constrainedResult: null, conflicts: [], error: null, revision: 1,
    },
    structureMode: "global", constraints: null, constraintHistory: { canUndo: false, canRedo: false },
    history: { nextSequence: 1, events: [] }, checkpoints: null, teaching: null, activeTab,
    capabilities: ["tab", "hoverCandidate", "selectCandidate", "navigateCheckpoint", "compareCandidate", "pinCandidate", "unpinCandidate", "focusMain", "recall"],
  };
}
const analysis = {
  schemaVersion: 1, context: { projectId: 1, cursorIndex: 420, generation: 3, dataRevision: "r", resultFingerprint: "fp3" },
  mapping: { requestedPrimary: "5m" }, ruleset: { ruleSet: "classic-v4" },
  primary: { candidates: [candidate("c1", 1, "impulse"), candidate("c2", 2, "zigzag")], selectedCandidateId: "c1" },
};

/** A stand-in desk page listening on the window's channel, and the window it opens as the desk does. */
async function deskAndWindow(browser, backend) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 760 } });
  const windowUrl = new URL(backend.address);
  windowUrl.pathname = "/wave-window";
  // The stand-in desk listens first, so it hears the window's "ready".
  const desk = await context.newPage();
  await desk.goto(backend.address);
  await desk.evaluate((name) => {
    const c = new BroadcastChannel(name);
    window.__controls = [];
    c.addEventListener("message", (m) => {
      if (m.data?.event === "replay-wave://control-v1") window.__controls.push(m.data.payload);
    });
    window.__publish = (payload) => c.postMessage({ event: "replay-wave://snapshot-v1", payload });
  }, CHANNEL);
  const controls = () => desk.evaluate(() => window.__controls);
  const publish = (payload) => desk.evaluate((p) => window.__publish(p), payload);

  // Opened the way the desk opens it: a named pop-up of the same origin.
  const [win] = await Promise.all([
    context.waitForEvent("page"),
    desk.evaluate((href) => void window.open(href, "wave-inspector", "width=920,height=720,resizable=yes"), windowUrl.href),
  ]);
  return { context, win, controls, publish };
}

export const tests = {
  async "the wave window shows the desk's snapshots, ignores older ones, and sends a selection, a tab and a recall"({ browser, backend }) {
    const { context, win, controls, publish } = await deskAndWindow(browser, backend);
    await win.getByText("等待复盘项目与 Wave 快照").waitFor();
    await until("the window says it is ready", async () => (await controls()).some((c) => c.type === "ready" && c.version === 1));

    await publish(snapshot(1000, { analysis }));
    await win.locator('[data-wave-candidate="c2"]').waitFor();
    assert.equal(await win.locator("[data-wave-window-project]").textContent(), "EURUSD · 5M");
    // An older snapshot never replaces the one held.
    await publish(snapshot(900, { symbol: "GBPUSD", analysis }));
    // A reference to the analysis the window holds keeps it on screen with the new status.
    await publish({ ...snapshot(1100, { status: "loading", version: 2 }), display: { ...snapshot(1100).display, status: "loading", analysis: { ref: true, generation: 3, resultFingerprint: "fp3" } } });
    await win.waitForFunction(() => document.querySelector("[data-wave-status]")?.textContent === "计算中");
    assert.equal(await win.locator("[data-wave-window-project]").textContent(), "EURUSD · 5M");
    assert.equal(await win.locator("[data-wave-candidate]").count(), 2);

    mkdirSync(ARTEFACTS, { recursive: true });
    await win.screenshot({ path: join(ARTEFACTS, "wave-window-candidates.png") });
    await win.locator('[data-wave-candidate="c2"] button').first().click();
    await until("the selection reaches the desk", async () => (await controls()).some((c) => c.type === "selectCandidate" && c.candidateId === "c2"));
    await win.click('[data-wave-tab="rules"]');
    await until("the tab reaches the desk", async () => (await controls()).some((c) => c.type === "tab" && c.tab === "rules"));
    await publish(snapshot(1200, { analysis, activeTab: "rules" }));
    await win.getByText("第 3 浪终点必须越过第 1 浪终点。").waitFor();

    await win.screenshot({ path: join(ARTEFACTS, "wave-window-rules.png") });

    await clickToClose(win, "[data-window-recall]");
    await until("the recall reaches the desk", async () => (await controls()).some((c) => c.type === "recall"));
    assert.equal((await controls()).filter((c) => c.type === "closed").length, 0);
    await context.close();
  },

  async "the wave window's teaching tab sends its draft fields and the submission, and shows a graded answer by hint level"({ browser, backend }) {
    const { context, win, controls, publish } = await deskAndWindow(browser, backend);
    // The window listens once it has drawn its waiting pane, and says so with "ready".
    await win.getByText("等待复盘项目与 Wave 快照").waitFor();
    await until("the window says it is ready", async () => (await controls()).some((c) => c.type === "ready"));
    const teachingCaps = ["tab", "setTeachingEnabled", "setTeachingExercise", "setTeachingHintLevel", "setTeachingDraft", "submitTeachingAnswer"];
    const state = { status: "idle", context: null, exercise: "degree", hintLevel: "off", feedback: null, error: null, revision: 1 };
    const teaching = (over = {}) => ({ enabled: true, draft: { relativeDegreeAnswer: null, invalidationPriceAnswer: null, targetPriceAnswer: null }, canSubmit: true, answerSourceLabel: "推动浪 · 候选 #1", state: { ...state, ...over } });
    await publish({ ...snapshot(1000, { analysis, activeTab: "teaching" }), teaching: teaching(), capabilities: teachingCaps });
    const degree = win.locator('[data-wave-draft="relativeDegreeAnswer"]');
    await degree.fill("2.5");
    await until("a fractional degree goes out as no answer", async () => (await controls()).some((c) => c.type === "teachingDraft" && c.value === null));
    await degree.fill("3");
    await until("a whole degree goes out", async () => (await controls()).some((c) => c.type === "teachingDraft" && c.field === "relativeDegreeAnswer" && c.value === 3));
    await win.click("[data-wave-submit]");
    await until("the submission goes out", async () => (await controls()).some((c) => c.type === "teachingSubmit"));

    const scores = { ruleValidity: 40, structure: 50, fibonacci: 60, timing: 70, degree: 80, risk: 90, alternatives: 100 };
    const feedback = (hintLevel, rules) => ({
      hintLevel, disclosure: { rules, guidance: false, candidates: false, explanation: false }, evaluationFingerprint: "fp", evaluationProfile: "classic-v4-teaching-v1",
      exercise: "degree", result: "invalid", acceptedAlternative: false, scores, ruleFeedbackIds: rules ? ["IMP-H-003"] : [],
      findings: rules ? [{ registryId: "IMP-H-003", messageKey: null, status: "failed", actual: null }] : [], normalizedAnchors: [], matchedCandidateIds: [], warnings: [],
    });
    await publish({ ...snapshot(1100, { analysis, activeTab: "teaching" }), teaching: teaching({ status: "ready", feedback: feedback("off", false) }), capabilities: teachingCaps });
    await win.waitForFunction(() => document.querySelector("[data-wave-teaching-status]")?.textContent === "规则无效");
    assert.equal(await win.locator("[data-wave-scores] li").count(), 7);
    assert.equal(await win.getByText("规则优先反馈").count(), 0);
    await publish({ ...snapshot(1200, { analysis, activeTab: "teaching" }), teaching: teaching({ status: "ready", hintLevel: "rules", feedback: feedback("rules", true) }), capabilities: teachingCaps });
    await win.getByText("第 3 浪终点必须越过第 1 浪终点。").waitFor();
    mkdirSync(ARTEFACTS, { recursive: true });
    await win.screenshot({ path: join(ARTEFACTS, "wave-window-teaching.png") });
    await win.selectOption("select >> nth=1", "explanation");
    await until("the hint level goes out", async () => (await controls()).some((c) => c.type === "teachingHintLevel" && c.hintLevel === "explanation"));
    await context.close();
  },
};
