// axe-core on every screen, in the light and the dark appearance: no serious or critical
// violation. Focus rings and the step outline keep 3:1 against the page.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { answer, logIn, openPage, png } from "./support/browser.mjs";
import { clickAndRedraw } from "./support/run-screen.mjs";
import { useBrowserAndService } from "./support/setup.mjs";

const env = useBrowserAndService();
const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

async function violations(page) {
  if (!(await page.evaluate(() => "axe" in window))) await page.addScriptTag({ content: axeSource });
  const { violations: found } = await page.evaluate(() => axe.run(document, { resultTypes: ["violations"] }));
  return found
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
}

// Contrast of a colour against another, both "rgb(...)" strings, as WCAG defines it.
function contrast(a, b) {
  const luminance = (colour) => {
    const [r, g, b] = colour.match(/[\d.]+/g).slice(0, 3).map((c) => {
      const s = Number(c) / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

const outlineAgainstPage = (page, selector) =>
  page.evaluate((s) => {
    const element = s ? document.querySelector(s) : document.activeElement;
    return [getComputedStyle(element).outlineColor, getComputedStyle(document.body).backgroundColor];
  }, selector);

for (const colorScheme of ["light", "dark"]) {
  test(`every screen passes axe, ${colorScheme}`, async () => {
    const { page } = await openPage(env.run, {
      api: env.service.origin,
      answers: { screenshot: { bytes: png } },
      contextOptions: { colorScheme },
    });
    const seen = {};
    const check = async (name) => (seen[name] = await violations(page));

    await page.waitForSelector("#login");
    await check("log-in");
    await page.fill("#email", "multi@example.com");
    await page.click("text=Email me a code");
    await page.waitForSelector("#code");
    await page.fill("#code", "WRONG00");
    await page.click("text=Log in");
    await page.waitForSelector("#verify .error");
    await check("code with its error");
    await page.click("#other");
    await logIn(page, env.service, "multi@example.com");
    await page.waitForSelector(".list button");
    await check("projects");
    await page.click(".list button");
    await page.waitForSelector("[data-flow]");
    await check("flows");

    await page.click('[data-flow]:has-text("Buy a mug")');
    await page.waitForSelector("#finish");
    await clickAndRedraw(page, '[data-i="0"][data-mark="passed"]');
    await clickAndRedraw(page, '[data-i="1"][data-mark="failed"]');
    await clickAndRedraw(page, '[data-shot="0"]');
    await answer(page, "screenshot", { bytes: btoa("not a picture") });
    await page.click('[data-shot="2"]'); // the service refuses it: it waits to be sent again
    await page.waitForSelector("[data-again]");
    // A note the service refused waits as not saved yet.
    await page.route("**/steps/1", (route) =>
      route.request().method() === "PATCH" && route.request().postData().includes("note") ? route.abort() : route.continue(),
    );
    await page.fill("#n1", "Paid twice");
    await page.locator("#n1").blur();
    await page.waitForSelector(".unsaved");
    await clickAndRedraw(page, "#keys");
    await clickAndRedraw(page, "#rec");
    await check("test run while recording");
    await clickAndRedraw(page, "#pauserec");
    await check("test run while paused");
    await answer(page, "stop_recording", { bytes: png, delayMs: 60_000 });
    await clickAndRedraw(page, "#stoprec");
    await page.waitForSelector("#saving");
    await check("test run");
    assert.ok(contrast(...(await outlineAgainstPage(page, ".step.current"))) >= 3, "the step outline is too faint");
    await page.focus("#n1");
    assert.ok(contrast(...(await outlineAgainstPage(page, "#n1"))) >= 3, "the field's focus ring is too faint");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await page.evaluate(() => document.activeElement.tagName), "BUTTON");
    assert.ok(contrast(...(await outlineAgainstPage(page, null))) >= 3, "the button's focus ring is too faint");

    await page.click('[data-markup="0"]');
    await page.waitForSelector(".editor canvas");
    await check("mark-up editor");
    await page.click("#cancel");

    // Finishing waits for the movie and the note, so the finished screen comes from the held test.
    await page.evaluate(async () => {
      const [{ state }, { render }] = await Promise.all([import("/store.js"), import("/run.js")]);
      state.test = { ...state.test, status: "failed" };
      render(state.test);
    });
    await check("finished test");
    assert.deepEqual(Object.entries(seen).filter(([, found]) => found.length), []);
    await page.context().close();
  });
}
