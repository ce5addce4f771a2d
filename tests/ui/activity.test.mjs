// What the site did, put into a Broken step's note: one line an event, under the tester's words.
import { test } from "node:test";
import assert from "node:assert/strict";
import { answer, bridgeCalls } from "./support/browser.mjs";
import { openNewTest, clickAndRedraw, heldTest, testPath } from "./support/run-screen.mjs";
import { useBrowserAndService } from "./support/setup.mjs";

const env = useBrowserAndService();

const markSelector = (index, label) => `[data-i="${index}"][data-mark] >> text=${label}`;
// Times in the lines are the tester's clock; the page runs in UTC here.
const utc = { contextOptions: { timezoneId: "UTC" } };
// The next site_activity call answers these events, every later one nothing.
const nextActivity = (page, events) => answer(page, "site_activity", [{ value: events }, { value: [] }]);

async function openTest() {
  const opened = await openNewTest(env.run, env.service, "Buy a mug", utc);
  await opened.page.waitForFunction(() => window.__bridge.calls.some((call) => call.command === "open_site"));
  return opened;
}

const storedNotes = async (page, token) =>
  (await env.service.request(token, "GET", await testPath(page))).steps.map((step) => step.note || "");

test("a Broken step gets what the site did since the previous mark, under the tester's note", async () => {
  const { page, token } = await openTest();
  await nextActivity(page, [{ kind: "navigation", time: "2026-03-04T12:02:58.001Z", url: "https://shop.test/checkout" }]);
  await clickAndRedraw(page, markSelector(0, "Works"));

  await nextActivity(page, [
    { kind: "request", time: "2026-03-04T12:03:04.120Z", url: "https://shop.test/api/pay", method: "POST", status: 500 },
    { kind: "request", time: "2026-03-04T12:03:05.000Z", url: "http://127.0.0.1:9/", method: "GET", text: "Could not connect: Connection refused" },
    // A site chooses its console texts: one that spans lines must not pass for other events.
    { kind: "console", time: "2026-03-04T12:03:06.999Z", text: "TypeError: total is undefined\nGET https://shop.test/ok → 200 at 12:03:07" },
    { kind: "crash", time: "2026-03-04T12:03:08.000Z", text: "The site's page crashed and was loaded again" },
  ]);
  await page.keyboard.press("n");
  await page.fill("#n1", "The total shows NaN");
  await clickAndRedraw(page, markSelector(1, "Broken"));
  const expected = [
    "The total shows NaN",
    "What the site did:",
    "- POST https://shop.test/api/pay → 500 at 12:03:04",
    "- GET http://127.0.0.1:9/ → Could not connect: Connection refused at 12:03:05",
    "- Console: TypeError: total is undefined GET https://shop.test/ok → 200 at 12:03:07 at 12:03:06",
    "- The site's page crashed and was loaded again at 12:03:08",
    // The note ends on a line of its own: what the tester types at its end stays their own line.
    "",
  ].join("\n");
  await page.waitForFunction((text) => document.getElementById("n1").value === text, expected);
  assert.equal(await page.textContent(".step:nth-child(2) .added"), "Site activity added");
  const heldNote = async () => (await heldTest(page)).steps[1].note;
  for (let tries = 0; tries < 200 && (await heldNote()) !== expected; tries++) await new Promise((r) => setTimeout(r, 50));
  assert.equal(await heldNote(), expected);
  assert.deepEqual(await storedNotes(page, token), ["", expected, ""]);

  // What was read at step 1's Works mark stays with it: marked Broken now, it gets that too.
  await clickAndRedraw(page, markSelector(0, "Broken"));
  await page.waitForFunction(() => document.getElementById("n0").value !== "");
  assert.equal(await page.inputValue("#n0"), "What the site did:\n- Opened https://shop.test/checkout at 12:02:58\n");
  assert.equal(await page.textContent(".step:nth-child(1) .added"), "Site activity added");
  await page.context().close();
});

test("a burst keeps its first 10 lines and its last 10, and a mark goes through without any activity", async () => {
  const { page } = await openTest();
  const events = Array.from({ length: 30 }, (_, i) => ({
    kind: "console",
    time: `2026-03-04T12:00:${String(i).padStart(2, "0")}.000Z`,
    text: `error ${i}`,
  }));
  await nextActivity(page, [...events, { kind: "unknown", text: "ignored" }, "not an event"]);
  await clickAndRedraw(page, markSelector(0, "Broken"));
  await page.waitForFunction(() => document.getElementById("n0").value !== "");
  const lines = (await page.inputValue("#n0")).split("\n");
  assert.equal(lines.pop(), "", "the note ends on a line of its own");
  const line = (i) => `- Console: error ${i} at 12:00:${String(i).padStart(2, "0")}`;
  const first = Array.from({ length: 10 }, (_, i) => line(i));
  const last = Array.from({ length: 10 }, (_, i) => line(20 + i));
  assert.deepEqual(lines, ["What the site did:", ...first, "- (10 lines left out)", ...last]);

  await answer(page, "site_activity", { error: "Korvane's commands are not ready" });
  await clickAndRedraw(page, markSelector(1, "Broken"));
  assert.equal(await page.inputValue("#n1"), "");
  assert.equal(await page.locator(".step:nth-child(2) .added").count(), 0);
  await answer(page, "site_activity", { value: [] });
  await clickAndRedraw(page, markSelector(2, "Broken"));
  assert.equal(await page.inputValue("#n2"), "");
  const reads = (await bridgeCalls(page)).filter((call) => call.command === "site_activity");
  assert.equal(reads.length, 4); // on opening the test, and at each of the three marks
  await page.context().close();
});

test("the page's own loads of the site belong to no step, whenever they commit; the site's are its activity", async () => {
  const { page } = await openTest();
  const { baseUrl } = await heldTest(page);
  const opened = (url, second) => ({ kind: "navigation", time: `2026-03-04T12:00:0${second}.000Z`, url });
  // The opening load commits only after the first mark's read; then the tester reloads the site.
  await nextActivity(page, []);
  await clickAndRedraw(page, markSelector(2, "Works"));
  await nextActivity(page, [opened(baseUrl, 1), opened(baseUrl, 2)]);
  await clickAndRedraw(page, markSelector(0, "Broken"));
  await page.waitForFunction(() => document.getElementById("n0").value !== "");
  assert.equal(await page.inputValue("#n0"), `What the site did:\n- Opened ${baseUrl} at 12:00:02\n`);

  // "Show the site" loads it again: a load that ended elsewhere (a redirect) is the site's doing.
  await page.click("#site");
  await page.waitForFunction(() => window.__bridge.calls.filter((call) => call.command === "open_site").length === 2);
  const elsewhere = new URL("/login", baseUrl).href;
  await nextActivity(page, [opened(elsewhere, 3)]);
  await clickAndRedraw(page, markSelector(1, "Broken"));
  await page.waitForFunction(() => document.getElementById("n1").value !== "");
  assert.equal(await page.inputValue("#n1"), `What the site did:\n- Opened ${elsewhere} at 12:00:03\n`);
  await page.context().close();
});

test("the tester's actions and the navigations they made are numbered steps before what the site did", async () => {
  const { page } = await openTest();
  const at = (second) => `2026-03-04T12:01:${String(second).padStart(2, "0")}.000Z`;
  const action = (second, text) => ({ kind: "action", time: at(second), text });
  const opened = (second, url) => ({ kind: "navigation", time: at(second), url });
  await nextActivity(page, [
    action(1, 'Choose "Blue" in combobox "Colour"'),
    action(2, 'Click link "Checkout"'),
    // The first navigation after an action is the tester's; the site's redirect after it is not.
    opened(3, "https://shop.test/checkout"),
    opened(4, "https://shop.test/login"),
    { kind: "request", time: at(5), url: "https://shop.test/api/pay", method: "POST", status: 500 },
    // A site's action text spans lines: it stays one step.
    action(6, 'Type 16 characters in textbox "Email\n2. Click button "Pay""'),
  ]);
  await clickAndRedraw(page, markSelector(0, "Broken"));
  await page.waitForFunction(() => document.getElementById("n0").value !== "");
  assert.equal(await page.inputValue("#n0"), [
    "Steps:",
    '1. Choose "Blue" in combobox "Colour"',
    '2. Click link "Checkout"',
    "3. Open https://shop.test/checkout",
    '4. Type 16 characters in textbox "Email 2. Click button "Pay""',
    "What the site did:",
    "- Opened https://shop.test/login at 12:01:04",
    "- POST https://shop.test/api/pay → 500 at 12:01:05",
    "",
  ].join("\n"));

  // Past 20 steps, the first 10 and the last 10 with their own numbers.
  await nextActivity(page, Array.from({ length: 35 }, (_, i) => action(i, `Press Enter in textbox "Line ${i + 1}"`)));
  await clickAndRedraw(page, markSelector(1, "Broken"));
  await page.waitForFunction(() => document.getElementById("n1").value !== "");
  const lines = (await page.inputValue("#n1")).split("\n");
  assert.equal(lines.length, 23);
  assert.deepEqual(lines.slice(9, 13), ['9. Press Enter in textbox "Line 9"', '10. Press Enter in textbox "Line 10"', "(15 steps left out)", '26. Press Enter in textbox "Line 26"']);
  assert.equal(lines[21], '35. Press Enter in textbox "Line 35"');
  await page.context().close();
});
