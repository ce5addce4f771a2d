// The test run screen: marks, notes, the outline and progress, finishing; against the service.
import { test } from "node:test";
import assert from "node:assert/strict";
import { png, sentBody, shownToast } from "./support/browser.mjs";
import { openNewTest, clickAndRedraw, pressed, testPath } from "./support/run-screen.mjs";
import { useBrowserAndService } from "./support/setup.mjs";

const env = useBrowserAndService();

const markSelector = (index, label) => `[data-i="${index}"][data-mark] >> text=${label}`;

test("every mark button sends what the table says, and a second click clears", async () => {
  const { page, requests } = await openNewTest(env.run, env.service, "Buy a mug");
  // One walk over all twelve (drawn status, button) pairs.
  const walk = [
    ["Works", "passed"],
    ["Works", "todo"],
    ["Broken", "failed"],
    ["Broken", "todo"],
    ["Skip", "skipped"],
    ["Skip", "todo"],
    ["Works", "passed"],
    ["Broken", "failed"],
    ["Works", "passed"],
    ["Skip", "skipped"],
    ["Works", "passed"],
    ["Broken", "failed"],
    ["Skip", "skipped"],
    ["Broken", "failed"],
  ];
  const labels = { passed: ["Works"], failed: ["Broken"], skipped: ["Skip"], todo: [] };
  for (const [label, expected] of walk) {
    requests.length = 0;
    await clickAndRedraw(page, markSelector(0, label));
    const patch = requests.find((r) => r.method() === "PATCH");
    assert.ok(patch.url().endsWith("/steps/0"));
    assert.deepEqual(sentBody(patch), { status: expected }, `${label} -> ${expected}`);
    assert.deepEqual(await pressed(page, 0), labels[expected]);
  }
  await page.context().close();
});

test("the outline, the progress and Finish test follow the marks", async () => {
  const { page } = await openNewTest(env.run, env.service, "Buy a mug");
  const look = () =>
    page.evaluate(() => ({
      current: [...document.querySelectorAll(".step")].findIndex((card) => card.classList.contains("current")),
      line: document.querySelector(".subtle").textContent,
      width: document.querySelector(".progress > span").style.width,
      finish: document.getElementById("finish").disabled,
    }));
  assert.deepEqual(await look(), { current: 0, line: "As Customer · 0 of 3 steps", width: "0%", finish: true });
  await clickAndRedraw(page, markSelector(0, "Works"));
  await clickAndRedraw(page, markSelector(2, "Skip"));
  assert.deepEqual(await look(), { current: 1, line: "As Customer · 2 of 3 steps", width: "66.6667%", finish: true });
  await clickAndRedraw(page, markSelector(0, "Works")); // clearing an earlier step moves the outline up
  assert.equal((await look()).current, 0);
  await clickAndRedraw(page, markSelector(0, "Broken"));
  await clickAndRedraw(page, markSelector(1, "Works"));
  assert.deepEqual(await look(), { current: -1, line: "As Customer · 3 of 3 steps", width: "100%", finish: false });
  const badges = await page.$$eval(".num", (all) => all.map((b) => [b.className, b.textContent]));
  assert.deepEqual(badges, [
    ["num failed", "✕"],
    ["num passed", "✓"],
    ["num skipped", "3"],
  ]);
  await page.context().close();
});

test("a test without steps shows a full bar and can be finished", async () => {
  const { page } = await openNewTest(env.run, env.service, "Buy a mug");
  // No flow of the seed is without steps: the held test loses them, and the screen is drawn again.
  await page.evaluate(async () => {
    const [{ state }, { render }] = await Promise.all([import("/store.js"), import("/run.js")]);
    state.test = { ...state.test, steps: [] };
    render(state.test);
  });
  assert.equal(await page.textContent(".subtle"), "As Customer · 0 of 0 steps");
  const [bar, done] = await page.$$eval(".progress, .progress > span", (all) => all.map((e) => e.clientWidth));
  assert.equal(done, bar);
  assert.equal(await page.isEnabled("#finish"), true);
  await page.context().close();
});

test("notes are saved on leaving the field, and kept across redraws", async () => {
  const { page, requests, token } = await openNewTest(env.run, env.service, "Buy a mug");
  await clickAndRedraw(page, markSelector(1, "Broken"));
  assert.equal(await page.inputValue("#n1"), "");
  assert.equal(await page.locator("#n0").count(), 0);

  requests.length = 0;
  await page.fill("#n1", "\nThe basket stayed empty <b>twice</b>");
  await page.click("h1");
  await page.click("#n1");
  await page.click("h1"); // unchanged text is no change: the service has it
  const notes = requests.filter((r) => r.method() === "PATCH").map(sentBody);
  assert.deepEqual(notes, [{ note: "\nThe basket stayed empty <b>twice</b>" }]);
  const stored = await env.service.request(token, "GET", await testPath(page));
  assert.equal(stored.steps[1].note, "\nThe basket stayed empty <b>twice</b>");

  // A redraw from the held test, not from a reply, still shows the saved note.
  await clickAndRedraw(page, "#keys");
  assert.equal(await page.inputValue("#n1"), "\nThe basket stayed empty <b>twice</b>");
  // With a note the field stays after the mark is cleared; without one it goes.
  await clickAndRedraw(page, markSelector(1, "Broken"));
  assert.equal(await page.locator("#n1").count(), 1);
  await clickAndRedraw(page, markSelector(2, "Broken"));
  await clickAndRedraw(page, markSelector(2, "Broken"));
  assert.equal(await page.locator("#n2").count(), 0);
  await page.context().close();
});

test("finishing and stopping toast and draw the test read-only", async () => {
  const cases = [
    {
      marks: ["Works", "Works", "Skip"],
      button: "#finish",
      toast: "Everything works. Thanks for testing!",
      footer: "Everything works",
    },
    {
      marks: ["Works", "Broken", "Works"],
      button: "#finish",
      toast: "Saved. Your team can see what broke.",
      footer: "Something is broken",
    },
    { marks: ["Broken"], button: "#stop", toast: "Saved. Your team can see what broke.", footer: "Stopped" },
  ];
  for (const { marks, button, toast, footer } of cases) {
    const { page } = await openNewTest(env.run, env.service, "Buy a mug");
    for (const [index, label] of marks.entries()) await clickAndRedraw(page, markSelector(index, label));
    if (marks.includes("Broken")) {
      await page.fill("#n1, #n0", "Saw an error");
      await page.click("h1");
    }
    await clickAndRedraw(page, button);
    assert.equal(await shownToast(page), toast);
    assert.equal(await page.textContent(".row.between b"), footer);
    assert.equal(await page.locator("[data-mark], [data-shot], textarea, #rec, #stop, #finish").count(), 0);
    assert.equal(await page.locator("#site, #back").count(), 2);
    if (marks.includes("Broken")) assert.equal(await page.textContent(".step .note-words"), "Saw an error");
    await page.context().close();
  }
});

test("a finished test keeps a note's lines and blocks, shows a skipped step as skipped, and opens a screenshot full size", async () => {
  const { page, token } = await openNewTest(env.run, env.service, "Buy a mug");
  await clickAndRedraw(page, markSelector(0, "Broken"));
  await clickAndRedraw(page, markSelector(1, "Skip"));
  await clickAndRedraw(page, markSelector(2, "Works"));
  const note = [
    "The total is wrong.",
    "It says NaN.",
    "At 00:07 in the recording (paused)",
    "Steps:",
    '1. Click button "Pay"',
    "What the site did:",
    "- POST http://127.0.0.1:8000/api/pay → 500",
  ].join("\n");
  await page.fill("#n0", note);
  await page.click("h1");
  // A screenshot the service has, which the finish's reply carries.
  const form = new FormData();
  form.append("file", new Blob([Buffer.from(png, "base64")], { type: "image/png" }), "step-1.png");
  const uploaded = await fetch(`${env.service.origin}${await testPath(page)}/steps/0/screenshot`, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}` },
    body: form,
  });
  assert.equal(uploaded.status, 200);
  await clickAndRedraw(page, "#stop");

  const words = page.locator(".step .note-words");
  assert.equal(await words.textContent(), "The total is wrong.\nIt says NaN.");
  assert.equal(await words.evaluate((p) => getComputedStyle(p).whiteSpace), "pre-wrap");
  assert.equal(await page.textContent(".read-note .moment"), "At 00:07 in the recording (paused)");
  assert.deepEqual(await page.locator(".read-note .block-name").allTextContents(), ["Steps:", "What the site did:"]);
  assert.deepEqual(await page.locator(".read-note .note-block li").allTextContents(), [
    '1. Click button "Pay"',
    "POST http://127.0.0.1:8000/api/pay → 500",
  ]);
  assert.deepEqual(await page.locator(".num").allTextContents(), ["✕", "–Skipped", "✓"]);
  assert.equal(await page.locator(".num.skipped .visually-hidden").textContent(), "Skipped");

  await page.click(".shot-open");
  const full = page.locator("dialog.full-shot[open] img");
  await full.waitFor();
  assert.equal(await full.getAttribute("src"), await page.getAttribute(".shot", "src"));
  assert.ok(await full.evaluate((img) => img.complete && img.naturalWidth > 0));
  await page.click("dialog.full-shot button");
  await page.locator("dialog.full-shot").waitFor({ state: "detached" });
  await page.context().close();
});

test("failed marks, finishes and note saves show the service's sentence and keep the screen", async () => {
  const { page, token } = await openNewTest(env.run, env.service, "Buy a mug");
  await clickAndRedraw(page, markSelector(0, "Broken"));
  // Finished behind the page's back, so the service refuses every further change.
  await env.service.request(token, "POST", `${await testPath(page)}/finish`, { stopped: true });
  const drawn = await page.innerHTML("#app");
  const hideToast = () => page.evaluate(() => (document.getElementById("toast").hidden = true));

  // The mark shows at once; refused, it goes, with the step named.
  await page.click(markSelector(1, "Works"));
  const [, refusal] = /^Step 2: the mark was not saved\. (.+)$/.exec(await shownToast(page));
  assert.ok(refusal !== "Something went wrong. Try again.", refusal);
  await page.waitForFunction((html) => document.getElementById("app").innerHTML === html, drawn);

  await hideToast();
  await page.click("#stop");
  assert.equal(await shownToast(page), refusal);
  assert.equal(await page.innerHTML("#app"), drawn);

  const blurAndAnswer = () =>
    Promise.all([page.waitForResponse((r) => r.request().method() === "PATCH"), page.click("h1")]);
  await hideToast();
  await page.fill("#n0", "Kept?");
  const [first] = await blurAndAnswer();
  assert.equal(first.status(), 409);
  assert.equal(await shownToast(page), `Step 1: the note was not saved. ${refusal}`);
  assert.equal(await page.inputValue("#n0"), "Kept?");
  await page.click("#n0");
  const [again] = await blurAndAnswer();
  assert.deepEqual(sentBody(again.request()), { note: "Kept?" });
  await page.context().close();
});

test("a note too long for the service is not sent, says so, and keeps every character", async () => {
  const { page, requests } = await openNewTest(env.run, env.service, "Buy a mug");
  await clickAndRedraw(page, markSelector(0, "Broken"));
  requests.length = 0;
  // 131,073 characters, 262,146 bytes of UTF-8: the cap counts bytes.
  const long = "é".repeat(128 * 1024 + 1);
  await page.fill("#n0", long);
  await page.click("h1");
  assert.equal(await shownToast(page), "This note is too long: keep it under 256 KB and save it again.");
  await page.waitForSelector(".step:nth-child(1) .unsaved >> text=Too long to save");
  assert.equal(await page.inputValue("#n0"), long);
  const kept = await page.evaluate(() => JSON.parse(localStorage.getItem("kr_notes")));
  assert.deepEqual(
    Object.values(kept).map((note) => note.text),
    [long],
  );
  assert.equal(requests.filter((r) => r.method() === "PATCH").length, 0);

  // Shortened, it is saved and no longer waits.
  const saved = page.waitForResponse((r) => r.request().method() === "PATCH");
  await page.fill("#n0", long.slice(0, 1000));
  await page.click("h1");
  assert.equal((await saved).status(), 200);
  await page.waitForFunction(() => !document.querySelector(".unsaved"));
  assert.equal(await page.evaluate(() => localStorage.getItem("kr_notes")), null);
  await page.context().close();
});
