// The mark-up editor in the app's own engine: the picture is read from the service, drawn on with
// the keyboard, and saved as the step's screenshot; the focus goes back to "Mark up".
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { Key } from "selenium-webdriver";
import { settledWindow } from "../fixtures/site/x11.mjs";
import { startService } from "../ui/support/service.mjs";
import { startApp } from "./support/app.mjs";
import { click, reloadWithStorage, withPageState } from "./support/journey.mjs";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const WAIT = 20000;

test("a screenshot marked up from the keyboard replaces the step's screenshot", async () => {
  const service = await startService(path.join(repo, "service/demo.json"));
  const app = await startApp();
  const { driver } = app;
  const page = (script) => withPageState(driver, script);
  const waitFor = (script, message) => driver.wait(() => page(script), WAIT, message);
  try {
    const token = await service.token("tester@example.com");
    await reloadWithStorage(driver, { kr_api: service.origin, kr_token: token });
    await click(driver, "[data-flow]");
    await waitFor("return state.test && !!document.getElementById('finish')", "the test did not open");
    await settledWindow(app.display, "Korvane");
    await click(driver, '[data-shot="0"]');
    await waitFor("return !!document.querySelector('[data-markup=\"0\"]')", "no screenshot to mark up");
    const first = await page("return state.test.steps[0].screenshot");

    await click(driver, '[data-markup="0"]');
    await waitFor("return document.activeElement === document.querySelector('.editor canvas')", "the picture has no focus");
    // Tab and Shift+Tab go round the dialog's controls and never leave it.
    const stops = await page("return document.querySelectorAll('.editor button, .editor canvas').length");
    const focusIn = () => page("return document.activeElement.closest('.editor') ? document.activeElement.tagName : null");
    for (let i = 0; i < stops; i++) {
      await driver.actions().sendKeys(Key.TAB).perform();
      assert.ok(await focusIn(), `Tab ${i + 1} left the editor`);
    }
    assert.equal(await focusIn(), "CANVAS", "a round of Tab did not come back to the picture");
    await driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
    assert.equal(await focusIn(), "BUTTON", "Shift+Tab from the picture left the editor");
    await driver.actions().sendKeys(Key.TAB).perform();
    assert.equal(await focusIn(), "CANVAS");
    await driver.actions().sendKeys(Key.ENTER, Key.chord(Key.SHIFT, Key.ARROW_RIGHT), Key.chord(Key.SHIFT, Key.ARROW_DOWN), Key.ENTER).perform();
    await click(driver, "#save");
    await waitFor(`return state.test.steps[0].screenshot !== ${JSON.stringify(first)}`, "the marked-up picture did not arrive");
    assert.equal(await page("return document.querySelectorAll('.editor').length"), 0);
    assert.equal(await page("return document.activeElement.dataset.markup ?? null"), "0");
  } finally {
    await app.stop();
    await service.stop();
  }
});

// The page loaded again takes the same path as after its web process ended (the app loads it at
// its address, session and local storage kept); WebDriver's session would end with a crash.
test("a mark-up being drawn comes back, on the same test's screen, when the page is loaded again", async () => {
  const service = await startService(path.join(repo, "service/demo.json"));
  const app = await startApp();
  const { driver } = app;
  const page = (script) => withPageState(driver, script);
  const waitFor = (script, message) => driver.wait(() => page(script), WAIT, message);
  // The picture as drawn, without the keyboard's cursor, which shows only while it has the focus.
  const drawn = () => page("document.getElementById('undo').focus(); return document.querySelector('.editor canvas').toDataURL()");
  try {
    const token = await service.token("tester@example.com");
    await reloadWithStorage(driver, { kr_api: service.origin, kr_token: token });
    await click(driver, "[data-flow]");
    await waitFor("return state.test && !!document.getElementById('finish')", "the test did not open");
    await settledWindow(app.display, "Korvane");
    await click(driver, '[data-shot="1"]');
    await waitFor("return !!document.querySelector('[data-markup=\"1\"]')", "no screenshot to mark up");
    const before = { test: await page("return state.test._id"), flow: await page("return document.querySelector('h1').textContent") };
    const screenshot = await page("return state.test.steps[1].screenshot");

    await click(driver, '[data-markup="1"]');
    await waitFor("return document.activeElement === document.querySelector('.editor canvas')", "the picture has no focus");
    await click(driver, '[data-tool="hide"]');
    await driver.executeScript("document.querySelector('.editor canvas').focus()");
    await driver.actions().sendKeys(Key.ENTER, Key.chord(Key.SHIFT, Key.ARROW_RIGHT), Key.chord(Key.SHIFT, Key.ARROW_DOWN), Key.ENTER).perform();
    const picture = await drawn();

    await driver.navigate().refresh();
    await waitFor("return !!document.querySelector('.editor canvas')", "the mark-up did not come back");
    assert.equal(await page("return state.test._id"), before.test);
    assert.equal(await page("return document.querySelector('h1').textContent"), before.flow);
    assert.equal(await page("return state.test.steps[1].screenshot"), screenshot);
    assert.equal(await page("return document.querySelector('.editor').getAttribute('aria-label')"), "Mark up the screenshot of step 2");
    assert.equal(await page("return document.querySelector('[data-tool=\"hide\"]').getAttribute('aria-pressed')"), "true");
    assert.equal(await drawn(), picture, "the picture comes back as it was drawn");

    // Saved, it is done with: the next load shows the test without it.
    await click(driver, "#save");
    await waitFor(`return state.test.steps[1].screenshot !== ${JSON.stringify(screenshot)}`, "the marked-up picture did not arrive");
    await driver.navigate().refresh();
    await waitFor("return state.test && !!document.getElementById('finish')", "the test did not open again");
    assert.equal(await page("return document.querySelectorAll('.editor').length"), 0);
  } finally {
    await app.stop();
    await service.stop();
  }
});
