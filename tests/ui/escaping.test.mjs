// Names made of markup and quotes, from the service and from the tester, show as text only.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { movie, openPage } from "./support/browser.mjs";
import { fixtures } from "./support/service.mjs";
import { clickAndRedraw } from "./support/run-screen.mjs";
import { useBrowserAndService } from "./support/setup.mjs";

const seed = JSON.parse(readFileSync(path.join(fixtures, "seed.json"), "utf8"));
const project = seed.projects.find((p) => p.slug === "markup");
const [flow] = project.flows;

const env = useBrowserAndService({ servicePerTest: false });

// Markup that ran or was parsed leaves either a mark on the window or elements in the screen.
const injected = (page) =>
  page.evaluate(() => ({
    ran: window.__pwned ?? null,
    elements: document.querySelectorAll("#app script, #app img:not(.shot), #app i, #app [onerror], #app [onmouseover]").length,
  }));

test("markup in project, flow, user type, step and note names is shown as text", async () => {
  const { page, errors } = await openPage(env.run, { api: env.service.origin, token: await env.service.token("multi@example.com"),
    answers: { stop_recording: { bytes: movie } } });
  await page.waitForSelector(".list button");
  assert.equal(await page.textContent(".list button:nth-child(3) b"), project.name);
  assert.deepEqual(await injected(page), { ran: null, elements: 0 });

  await page.click(".list button:nth-child(3)");
  await page.waitForSelector("[data-flow]");
  assert.equal(await page.textContent("h1"), project.name);
  assert.equal(await page.textContent(".group"), flow.userType);
  assert.equal(await page.textContent("[data-flow] b"), flow.name);
  assert.deepEqual(await injected(page), { ran: null, elements: 0 });

  await page.click("[data-flow]");
  await page.waitForSelector("#finish");
  assert.equal(await page.textContent("h1"), flow.name);
  assert.equal(await page.textContent(".subtle"), `As ${flow.userType} · 0 of 1 steps`);
  assert.equal(await page.textContent(".step p"), flow.steps[0]);

  const note = `</textarea><img src=x onerror="window.__pwned='note'">"it's" & more`;
  await clickAndRedraw(page, '[data-mark="failed"]');
  await page.fill("#n0", note);
  await page.click("h1");
  await clickAndRedraw(page, "#rec");
  assert.equal(await page.inputValue("#n0"), note);
  await clickAndRedraw(page, "#stop");
  assert.equal(await page.textContent(".step .note-words"), note);
  assert.deepEqual(await injected(page), { ran: null, elements: 0 });
  assert.deepEqual(errors, []);
  await page.context().close();
});
