// Getting to the test run screen of a new test through the real screens, and reading it back.
import { openPage } from "./browser.mjs";

export async function openNewTest(run, service, flowName, options = {}) {
  const token = await service.token(options.email ?? "solo@example.com");
  const opened = await openPage(run, { api: service.origin, token, ...options });
  await opened.page.click(`[data-flow]:has-text("${flowName}")`);
  await opened.page.waitForSelector("#back >> text=← Flows");
  return { ...opened, token };
}

// Redraws replace the whole screen, so waiting for a mark means waiting for the new drawing, and
// for the service's answer to what it sent, which draws the screen again.
export async function clickAndRedraw(page, selector) {
  await page.evaluate(() => (document.getElementById("app").firstElementChild.dataset.old = "1"));
  await page.click(selector);
  await settled(page);
}

// Once the screen has been drawn again and no mark or note is on its way.
export async function settled(page) {
  await page.waitForFunction(() => !document.getElementById("app").firstElementChild.dataset.old);
  const sending = () => page.evaluate(async () => (await import("/outbox.js")).sendingNow());
  for (let tries = 0; tries < 300 && (await sending()); tries++) await new Promise((r) => setTimeout(r, 50));
}

export const pressed = (page, index) =>
  page.$$eval(`[data-i="${index}"][data-mark]`, (buttons) =>
    buttons
      .filter((b) => b.classList.contains("on") && b.getAttribute("aria-pressed") === "true")
      .map((b) => b.textContent),
  );

// The test the page holds, as the page's own state has it.
export const heldTest = (page) => page.evaluate(async () => (await import("/store.js")).state.test);

export const testPath = (page) =>
  page.evaluate(async () => {
    const { state } = await import("/store.js");
    return `/v1/projects/${state.project.slug}/manual-tests/${state.test._id}`;
  });
