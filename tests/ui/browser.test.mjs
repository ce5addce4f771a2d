// The run screen's "Browser" control, against the service, with the bridge answering as a
// machine with WebKit and Chromium, or WebKit alone.
import { test } from "node:test";
import assert from "node:assert/strict";
import { bridgeCalls } from "./support/browser.mjs";
import { clickAndRedraw, openNewTest } from "./support/run-screen.mjs";
import { useBrowserAndService } from "./support/setup.mjs";

const env = useBrowserAndService();
const both = { value: { engines: ["WebKit", "Chromium"], chosen: "WebKit" } };

test("Browser offers the engines found, keeps its choice through redraws, and changes the site's", async () => {
  const { page } = await openNewTest(env.run, env.service, "Buy a mug", {
    answers: { site_engines: both, choose_site_engine: { value: null } },
  });
  const select = page.getByLabel("Browser");
  await select.waitFor();
  assert.deepEqual(await select.evaluate((s) => [...s.options].map((o) => o.textContent)), ["WebKit", "Chromium"]);
  assert.equal(await select.inputValue(), "WebKit");
  await select.selectOption("Chromium");
  await page.waitForFunction(() => window.__bridge.calls.some((call) => call.command === "choose_site_engine"));
  const chosen = (await bridgeCalls(page)).filter((call) => call.command === "choose_site_engine");
  assert.deepEqual(chosen, [{ command: "choose_site_engine", args: { engine: "Chromium" } }]);
  // A redraw (a mark) shows the choice as it now stands, without asking again.
  await clickAndRedraw(page, '[data-i="0"][data-mark] >> text=Works');
  assert.equal(await page.getByLabel("Browser").inputValue(), "Chromium");
  assert.equal((await bridgeCalls(page)).filter((call) => call.command === "site_engines").length, 1);
  await page.context().close();
});

test("with WebKit alone there is nothing to choose, and a refused change goes back", async () => {
  const alone = await openNewTest(env.run, env.service, "Buy a mug", {
    answers: { site_engines: { value: { engines: ["WebKit"], chosen: "WebKit" } } },
  });
  await alone.page.waitForFunction(() => window.__bridge.calls.some((call) => call.command === "site_engines"));
  assert.equal(await alone.page.locator("#browser").count(), 0);
  await alone.page.context().close();

  const refused = await openNewTest(env.run, env.service, "Buy a mug", {
    answers: { site_engines: both, choose_site_engine: { error: "Chromium has gone" } },
  });
  const select = refused.page.getByLabel("Browser");
  await select.waitFor();
  await select.selectOption("Chromium");
  await refused.page.waitForSelector("#toast:not([hidden])");
  assert.equal(await refused.page.textContent("#toast"), "Chromium has gone");
  assert.equal(await select.inputValue(), "WebKit");
  await refused.page.context().close();
});
