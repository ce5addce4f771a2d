// A flow walked with the keyboard alone in the real app, from the first mark to "Finish test".
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { Key } from "selenium-webdriver";
import { settledWindow } from "../fixtures/site/x11.mjs";
import { startService } from "../ui/support/service.mjs";
import { invoke, startApp } from "./support/app.mjs";
import { click, reloadWithStorage, withPageState } from "./support/journey.mjs";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const WAIT = 20000;

test("a flow is marked, noted and finished from the keyboard", async () => {
  const service = await startService(path.join(repo, "service/demo.json"));
  const app = await startApp();
  const { driver } = app;
  const page = (script, ...args) => withPageState(driver, script, ...args);
  const waitFor = (script, message) => driver.wait(() => page(script), WAIT, message);
  const press = (...keys) => driver.actions().sendKeys(...keys).perform();
  try {
    const token = await service.token("tester@example.com");
    await reloadWithStorage(driver, { kr_api: service.origin, kr_token: token });
    await click(driver, "[data-flow]"); // "Buy a mug": five steps
    await waitFor("return state.test && !!document.getElementById('finish')", "the test did not open");
    await settledWindow(app.display, "Korvane");
    // As a tester would, wait for the site to show: its opening is no step's activity, and a
    // load that commits after the first marks would land in the Broken step's note.
    await driver.wait(async () => {
      const read = await invoke(driver, "site_activity", {});
      return (read.resolved || []).some((event) => event.kind === "navigation");
    }, WAIT, "the site did not open");
    const marked = (statuses) => waitFor(`return state.test.steps.map((s) => s.status).join() === "${statuses}"`,
      `the steps are not ${statuses}`);

    await press("w");
    await marked("passed,todo,todo,todo,todo");
    await press("b");
    await marked("passed,failed,todo,todo,todo");
    // Back to the broken step for its note; Escape leaves the field, which saves it.
    await press("k", "n");
    await waitFor("return document.activeElement.id === 'n1'", "n did not open the note");
    await press("Nothing happens on Pay", Key.ESCAPE);
    await waitFor("return document.activeElement === document.body && document.querySelector('.step.current #n1')",
      "Escape did not give the attention back to the step");
    // A slip of b on the Broken step clears it and says so; z brings back the mark and its note.
    await press("b");
    await marked("passed,todo,todo,todo,todo");
    await waitFor("return document.getElementById('toast').textContent.startsWith('Step 2: Broken cleared')",
      "the cleared mark was not told");
    await press("z");
    await marked("passed,failed,todo,todo,todo");
    await waitFor("return state.test.steps[1].note === 'Nothing happens on Pay'", "z did not bring the note back");
    // The attention follows the first unmarked step, step 3. Escape from a note the tester
    // clicked into leaves it there, not on the note's step.
    await click(driver, "#n1");
    await waitFor("return document.activeElement.id === 'n1'", "the click did not reach the note");
    await press(" twice", Key.ESCAPE);
    await waitFor("return document.activeElement === document.body", "Escape did not leave the note");
    await press("s");
    await marked("passed,failed,skipped,todo,todo");
    await press("w");
    await marked("passed,failed,skipped,passed,todo");
    await press("w");
    await marked("passed,failed,skipped,passed,passed");

    // Finish test is reached with Tab, as any control.
    for (let i = 0; i < 60 && !(await page("return document.activeElement.id === 'finish'")); i++) await press(Key.TAB);
    await press(Key.ENTER);
    await waitFor("return state.test.status === 'failed'", "the test did not finish");
    const stored = await service.request(token, "GET",
      `/v1/projects/${encodeURIComponent((await page("return state.project.slug")))}/manual-tests/${await page("return state.test._id")}`);
    assert.equal(stored.status, "failed");
    assert.equal(stored.steps[1].note, "Nothing happens on Pay twice");
  } finally {
    await app.stop();
    await service.stop();
  }
});
