// The learning center lists the maker's courses and topics; a link leaves the
// page only after the person confirms it, and then in a new browser window.
import assert from "node:assert/strict";
import { windowPage } from "./harness.mjs";

const SITE = "https://www.vomardesk.com";

export const tests = {
  async "the learning center confirms before opening a course in a new window"({ browser, backend }) {
    const { context, page } = await windowPage(browser, backend);
    // The maker's site is not reached from the test machine: its pages and pictures are answered here.
    const opened = [];
    await context.route(`${SITE}/**`, (route) => {
      const url = route.request().url();
      if (route.request().resourceType() === "document") opened.push(url);
      return route.fulfill(url.endsWith(".webp") ? { status: 404 } : { contentType: "text/html", body: "<title>site</title>" });
    });
    try {
      await page.goto(backend.origin + "/");
      await page.locator('[data-nav="/learning"]').click();
      const view = page.locator('[data-view="learning"]');
      await view.getByRole("heading", { name: "软件里练，网站上系统学" }).waitFor();
      assert.equal(await view.locator('[data-learning-section="video"] [data-learning-card="video"]').count(), 4);
      assert.equal(await view.locator('[data-learning-section="topic"] [data-learning-card="topic"]').count(), 9);
      await view.getByText("专题阅读").waitFor();
      const firstVideo = view.locator('[data-learning-card="video"]').first();
      assert.match(await firstVideo.innerText(), /视频课程[\s\S]*打开/);
      const img = firstVideo.locator("img");
      assert.equal(await img.getAttribute("loading"), "lazy");
      assert.match(await img.getAttribute("src"), /^https:\/\/www\.vomardesk\.com\/replay-assets\/learning\/.+\.webp$/);
      const title = await img.getAttribute("alt");

      // "先不打开" and the close button leave the page where it is.
      await firstVideo.click();
      const dialog = page.getByRole("dialog", { name: title });
      await dialog.getByText("即将打开网站").waitFor();
      await dialog.getByText("这部分内容在Vomar交易网站中观看。继续后会打开外部网页，当前软件不会关闭。").waitFor();
      await dialog.getByRole("button", { name: "先不打开" }).click();
      await dialog.waitFor({ state: "detached" });
      await view.getByRole("button", { name: "打开网站" }).click();
      const siteDialog = page.getByRole("dialog", { name: "Vomar交易学习首页" });
      await siteDialog.getByText(`文章专题 · 官网`).waitFor();
      await siteDialog.getByRole("button", { name: "关闭" }).click();
      await siteDialog.waitFor({ state: "detached" });
      assert.equal(context.pages().length, 1);
      assert.deepEqual(opened, []);

      // "继续打开" opens the course in a new window; the application stays on its page.
      await firstVideo.click();
      const link = await dialog.locator("[data-learning-link]").innerText();
      assert.match(link, /^视频课程 · \S+集/);
      const popup = context.waitForEvent("page");
      await dialog.getByRole("button", { name: "继续打开" }).click();
      const course = await popup;
      await course.waitForURL(/vomardesk\.com\/learn\//);
      assert.ok(link.includes(course.url()), `${course.url()} is the link shown: ${link}`);
      await dialog.waitFor({ state: "detached" });
      assert.equal(new URL(page.url()).pathname, "/learning");
    } finally {
      await context.close();
    }
  },
};
