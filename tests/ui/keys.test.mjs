// Marking from the keyboard on the test run screen, against the service.
import { test } from "node:test";
import assert from "node:assert/strict";
import { bridgeCalls, png, sentBody } from "./support/browser.mjs";
import { heldTest, openNewTest, settled, testPath } from "./support/run-screen.mjs";
import { useBrowserAndService } from "./support/setup.mjs";

const env = useBrowserAndService();

// Presses a key on the page and waits for the redraw it causes.
async function pressAndRedraw(page, key) {
  await page.evaluate(() => (document.getElementById("app").firstElementChild.dataset.old = "1"));
  await page.keyboard.press(key);
  await settled(page);
}

const look = (page) =>
  page.evaluate(async () => ({
    attention: [...document.querySelectorAll(".step")].findIndex((card) => card.classList.contains("current")),
    statuses: (await import("/store.js")).state.test.steps.map((step) => step.status),
  }));

const announced = (page, text) =>
  page.waitForFunction((t) => document.getElementById("announce").textContent === t, text);

test("w, b and s mark the step with the attention, a second press clears, and j and k move it", async () => {
  const { page, requests } = await openNewTest(env.run, env.service, "Return a mug");
  assert.deepEqual(await look(page), { attention: 0, statuses: ["todo", "todo", "todo", "todo", "todo"] });

  // After a mark the attention moves to the new current step.
  await pressAndRedraw(page, "w");
  await announced(page, "Step 1: Works");
  await pressAndRedraw(page, "b");
  await pressAndRedraw(page, "s");
  assert.deepEqual(await look(page), { attention: 3, statuses: ["passed", "failed", "skipped", "todo", "todo"] });

  await pressAndRedraw(page, "k");
  await pressAndRedraw(page, "ArrowUp");
  assert.equal((await look(page)).attention, 1);
  await pressAndRedraw(page, "b"); // the same mark again clears it
  await announced(page, "Step 2: Not marked");
  assert.deepEqual(await look(page), { attention: 1, statuses: ["passed", "todo", "skipped", "todo", "todo"] });
  for (const key of ["j", "ArrowDown", "j", "j", "j"]) await pressAndRedraw(page, key); // stops at the last
  await pressAndRedraw(page, "s");
  assert.deepEqual(await look(page), { attention: 1, statuses: ["passed", "todo", "skipped", "todo", "skipped"] });
  const patches = requests
    .filter((r) => r.method() === "PATCH")
    .map((r) => [r.url().split("/").at(-1), sentBody(r).status]);
  assert.deepEqual(patches, [
    ["0", "passed"],
    ["1", "failed"],
    ["2", "skipped"],
    ["1", "todo"],
    ["4", "skipped"],
  ]);
  await page.context().close();
});

test("n opens the note of the step, Escape saves it and gives the attention back", async () => {
  const { page } = await openNewTest(env.run, env.service, "Buy a mug", { answers: { screenshot: { bytes: png } } });
  await pressAndRedraw(page, "j");
  await pressAndRedraw(page, "n"); // step 2 has no note field until asked for
  assert.equal(await page.evaluate(() => document.activeElement.id), "n1");

  // While the note has the focus, the keys are plain text.
  await page.keyboard.type("works but slow");
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => document.activeElement === document.body);
  assert.equal((await look(page)).attention, 1);
  assert.equal((await look(page)).statuses[1], "todo");
  const path = await testPath(page);
  const stored = async () =>
    (await env.service.request(await env.service.token("solo@example.com"), "GET", path)).steps[1].note;
  for (let i = 0; i < 50 && (await stored()) !== "works but slow"; i++) await new Promise((r) => setTimeout(r, 100));
  assert.equal(await stored(), "works but slow");

  await pressAndRedraw(page, "p");
  await page.waitForSelector("img.shot");
  assert.equal((await bridgeCalls(page)).filter((c) => c.command === "screenshot").length, 1);
  assert.ok((await heldTest(page)).steps[1].screenshot, "p took the screenshot for the step with the attention");
  await page.context().close();
});

test("Escape from a note keeps the attention, so a slip of b marks the current step; z undoes a clear", async () => {
  const { page } = await openNewTest(env.run, env.service, "Buy a mug");
  const atService = async (index, status) => {
    const path = await testPath(page);
    const token = await env.service.token("solo@example.com");
    for (let i = 0; i < 50; i++) {
      if ((await env.service.request(token, "GET", path)).steps[index].status === status) return;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.fail(`step ${index + 1} is not ${status} at the service`);
  };
  await pressAndRedraw(page, "b"); // step 1 Broken; the attention goes on to step 2
  await page.focus("#n0");
  await page.keyboard.type("nothing on Pay");
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => document.activeElement === document.body);
  assert.equal((await look(page)).attention, 1);
  await pressAndRedraw(page, "b");
  assert.deepEqual((await look(page)).statuses.slice(0, 2), ["failed", "failed"]);
  await atService(1, "failed");

  // Cleared by a second b: told, and z brings it back.
  await pressAndRedraw(page, "k");
  await pressAndRedraw(page, "k");
  await pressAndRedraw(page, "b");
  await page.waitForFunction(() => document.getElementById("toast").textContent.startsWith("Step 1: Broken cleared"));
  await pressAndRedraw(page, "z");
  await atService(0, "failed");
  await page.context().close();
});

test("keys with Ctrl, Alt or Meta, and keys typed into a field, mark nothing; ? lists the keys", async () => {
  const { page, requests } = await openNewTest(env.run, env.service, "Buy a mug");
  for (const key of ["Control+w", "Alt+b", "Meta+s"]) await page.keyboard.press(key);
  await page.click('[data-i="1"][data-mark="failed"]');
  await page.waitForSelector("#n1");
  await page.focus("#n1");
  await page.keyboard.type("wbs");
  await page.evaluate(() => document.activeElement.blur());
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(
    requests.filter((r) => r.method() === "PATCH").map((r) => sentBody(r)),
    [{ status: "failed" }, { note: "wbs" }],
  );

  await pressAndRedraw(page, "?");
  assert.deepEqual(await page.$$eval(".keys dt", (keys) => keys.map((k) => k.textContent)), [
    "w",
    "b",
    "s",
    "z",
    "j or ↓",
    "k or ↑",
    "n",
    "p",
    "r",
    "?",
  ]);
  await pressAndRedraw(page, "Escape");
  assert.equal(await page.locator(".keys").count(), 0);
  await page.context().close();
});
