// What the checklist says of the site's load, against the stand-in bridge: nothing of a site that
// loads within 2 s, "The site is loading…" from then on, "The site did not load in 30 s." from
// 30 s, and nothing once it has loaded.
import { test } from "node:test";
import assert from "node:assert/strict";
import { answer, bridgeCalls } from "./support/browser.mjs";
import { openNewTest } from "./support/run-screen.mjs";
import { useBrowserAndService } from "./support/setup.mjs";

const env = useBrowserAndService();

const line = (page) => page.textContent("#siteload");
const questions = async (page) => (await bridgeCalls(page)).filter((call) => call.command === "site_load").length;

test("a quick site shows nothing; a slow one is said to load, then not to have loaded, until it has", async () => {
  const { page } = await openNewTest(env.run, env.service, "Buy a mug", {
    answers: { site_load: { value: { loading: false } } },
  });
  await page.waitForFunction(() => window.__bridge.calls.some((call) => call.command === "site_load"));
  assert.equal(await line(page), "");
  assert.equal(await questions(page), 1, "asked once, 2 s after the site was opened");

  await page.clock.install();
  await answer(page, "site_load", { value: { loading: true } });
  await page.click("#site"); // "Show the site" loads it again
  await page.waitForFunction(() => window.__bridge.calls.filter((call) => call.command === "open_site").length === 2);
  await page.clock.runFor(1900);
  assert.equal(await line(page), "");
  await page.clock.runFor(200);
  await page.waitForFunction(() => document.getElementById("siteload").textContent === "The site is loading…");
  await page.clock.runFor(27000);
  assert.equal(await line(page), "The site is loading…");
  await page.clock.runFor(1100);
  await page.waitForFunction(() => document.getElementById("siteload").textContent === "The site did not load in 30 s.");

  await answer(page, "site_load", { value: { loading: false } });
  await page.clock.runFor(1100);
  await page.waitForFunction(() => document.getElementById("siteload").textContent === "");
  const asked = await questions(page);
  await page.clock.runFor(5000);
  assert.equal(await questions(page), asked, "no more questions once it has loaded");
  await page.context().close();
});
