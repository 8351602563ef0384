// End-to-end reading of the wave analyzer panel as a trader meets it: the count
// on the chart, the panel's structure view and its tabs tell the same story,
// evidence values and reasons read as words, and long ids stay inside the panel.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deskAtCount } from "./waveOverlay.e2e.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ARTEFACTS = join(here, "../test-results");
const OPEN = ["jvr_open_tickbin", "jvr_close_tickbin", "jvr_get_ticks", "jvr_get_account", "jvr_get_play_state", "jvr_get_bars"];

const AGREE = "the panel's structure view, rules and history agree with the count on the chart and give their reasons in words";

export const needs = {
  [AGREE]: [...OPEN, "jvr_wave_analyze", "jvr_wave_analyze_constrained", "jvr_wave_global_structure"],
};

// A camel-case or upper-case code standing in a text meant for people.
const CODE = /\b[a-z]+[A-Z][A-Za-z]+\b|\b[A-Z]+_[A-Z_]+\b/;

async function panelOpened(page) {
  if (await page.locator('[data-dialog="indicators"]').count()) await page.keyboard.press("Escape");
  await page.click("[data-wave-open]");
  const panel = page.locator("[data-wave-panel]");
  await panel.locator("[data-wave-candidate]").first().waitFor();
  return panel;
}

/** The tab panel shows everything inside its width: nothing runs past its right edge. */
async function assertNoOverflow(page, what) {
  const over = await page.evaluate(() => {
    const box = document.querySelector('[data-wave-panel] [role="tabpanel"]');
    const right = box.getBoundingClientRect().right + 1;
    const wide = [...box.querySelectorAll("*")].filter((el) => el.getBoundingClientRect().right > right && el.getClientRects().length > 0);
    return { scroll: box.scrollWidth - box.clientWidth, first: wide[0]?.textContent?.slice(0, 80) ?? null };
  });
  assert.ok(over.scroll <= 1 && over.first === null, `${what}: content runs past the panel (${over.scroll} px, "${over.first}")`);
}

const view = (page) => page.evaluate(() => {
  const d = window.__vdWave.getView().display;
  const c = d.analysis?.primary?.candidates?.find((x) => x.id === (d.selectedCandidateId ?? d.displayedCandidateId));
  return { status: d.status, direction: c?.direction ?? null, warnings: (d.analysis?.warnings ?? []).map((w) => w.code) };
});

export const tests = {
  async [AGREE]({ browser, backend }) {
    mkdirSync(ARTEFACTS, { recursive: true });
    const { context, page } = await deskAtCount(browser, backend);
    const panel = await panelOpened(page);
    const v = await view(page);
    assert.ok(v.direction === "up" || v.direction === "down", `a displayed count: ${JSON.stringify(v)}`);
    const word = v.direction === "up" ? "看涨 ↑" : "看跌 ↓";
    // The chip, the structure view's primary row and the rules tab name the one direction of the count on the chart.
    assert.match(await page.textContent("[data-wave-chip-text]"), v.direction === "up" ? /↑/ : /↓/);
    const primaryRow = panel.locator("[data-wave-chain-row]").nth(1);
    assert.ok((await primaryRow.textContent()).includes(word), `primary row: ${await primaryRow.textContent()}`);
    assert.equal(await panel.getByText("当前查看的候选不是多周期链的主周期候选。").count(), 0);
    // A degraded analysis says why, in words.
    if (v.status === "degraded") {
      const reasons = await panel.locator("[data-wave-degraded-reasons]").textContent();
      assert.match(reasons, /^降级原因：/);
      assert.doesNotMatch(reasons, CODE);
    }
    // The chip's label reads the scan's reasons as words.
    const label = await page.locator("[data-wave-chip]").getAttribute("aria-label");
    assert.doesNotMatch(label, CODE, label);
    await assertNoOverflow(page, "candidates");
    // beside the open panel the chart header still holds all its controls: the chip gives up room
    const outside = await page.evaluate(() => {
      const header = document.querySelector("[data-chart-header]");
      const right = header.getBoundingClientRect().right + 0.5;
      const out = [...header.children].filter((el) => el.getBoundingClientRect().width > 0 && el.getBoundingClientRect().right > right).map((el) => el.textContent.trim().slice(0, 20));
      // and the time and quote at its end show whole
      const readout = header.querySelector("[data-cursor-readout]").getBoundingClientRect();
      for (const part of header.querySelectorAll("[data-cursor-time], [data-live-quote]")) {
        const r = part.getBoundingClientRect();
        if (r.left < readout.left - 0.5 || r.right > readout.right + 0.5) out.push(`cut: ${part.textContent.trim()}`);
      }
      return out;
    });
    assert.deepEqual(outside, []);
    await page.screenshot({ path: join(ARTEFACTS, "wave-panel-texts-candidates.png") });

    // The rules tab: every hard rule shows its measured and expected values and its pivots.
    await panel.locator('[data-wave-tab="rules"]').click();
    const hard = panel.locator('[data-wave-rules] li[data-rule-id$="-H-001"], [data-wave-rules] li[data-rule-id$="-H-002"]');
    await hard.first().waitFor();
    for (const values of await hard.locator("[data-wave-rule-values]").allTextContents()) assert.doesNotMatch(values, /：—/, values);
    assert.match(await hard.first().locator("[data-wave-rule-pivots]").textContent(), /pivot:/);
    await assertNoOverflow(page, "rules");
    await page.screenshot({ path: join(ARTEFACTS, "wave-panel-texts-rules.png") });

    // Pinning and unpinning at one cursor: the promotions they cause keep one checkpoint per count.
    await panel.locator('[data-wave-tab="candidates"]').click();
    for (let i = 0; i < 3; i++) {
      await panel.locator("[data-wave-candidate]").first().getByRole("button", { name: "固定候选", exact: true }).click();
      await page.waitForFunction(() => !!window.__vdDesk.getState().keptUi.wave?.constraints?.pinnedCandidate);
      await page.waitForFunction(() => ["ready", "degraded", "empty", "constraintConflict"].includes(window.__vdWave.getView().display.status) && !window.__vdWave.getView().display.retainedWhileLoading);
      await panel.locator("[data-wave-candidate]").first().getByRole("button", { name: "解除固定候选", exact: true }).click();
      await page.waitForFunction(() => !window.__vdDesk.getState().keptUi.wave?.constraints?.pinnedCandidate);
      await page.waitForFunction(() => ["ready", "degraded", "empty", "constraintConflict"].includes(window.__vdWave.getView().display.status) && !window.__vdWave.getView().display.retainedWhileLoading);
    }
    const promotions = await page.evaluate(() => window.__vdDesk.getState().keptUi.wave.checkpoints.items.filter((c) => c.trigger === "candidatePromotion"));
    assert.equal(new Set(promotions.map((c) => `${c.cursorIndex}|${c.lineageId}`)).size, promotions.length, "one promotion checkpoint per count and cursor");
    await panel.locator('[data-wave-tab="history"]').click();
    const row = panel.locator("[data-wave-checkpoint]").first();
    await row.waitFor();
    assert.match(await row.textContent(), /^首选晋升 · /);
    assert.match(await row.textContent(), /父级 \S+( · 固定)?$/);
    await assertNoOverflow(page, "history");
    await page.screenshot({ path: join(ARTEFACTS, "wave-panel-texts-history.png") });
    await context.close();
  },
};
