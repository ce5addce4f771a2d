// Pausing and resuming a recording, by its button and by its key, and the moment in the
// recording that a Broken step's note gets.
import { test } from "node:test";
import assert from "node:assert/strict";
import { movie, bridgeCalls, shownToast, toasts, answer } from "./support/browser.mjs";
import { openNewTest, clickAndRedraw } from "./support/run-screen.mjs";
import { useBrowserAndService } from "./support/setup.mjs";

const env = useBrowserAndService();

const control = (page) =>
  page.evaluate(() => ({
    indicator: document.querySelector(".rec")?.textContent,
    paused: document.querySelector(".rec")?.classList.contains("paused"),
    button: document.getElementById("pauserec")?.textContent,
  }));
const recorderCalls = async (page) =>
  (await bridgeCalls(page)).map((call) => call.command).filter((command) => /_recording$/.test(command));

async function pressAndRedraw(page, key) {
  await page.evaluate(() => (document.getElementById("app").firstElementChild.dataset.old = "1"));
  await page.keyboard.press(key);
  await page.waitForFunction(() => !document.getElementById("app").firstElementChild.dataset.old);
}

test("Pause and Resume, by the button and by r, and finishing while paused saves the movie first", async () => {
  const { page, requests } = await openNewTest(env.run, env.service, "Read the about page", {
    answers: { stop_recording: { bytes: movie } },
  });
  await page.keyboard.press("r"); // nothing is recorded: nothing to pause
  await clickAndRedraw(page, "#rec");
  assert.deepEqual(await control(page), { indicator: "Recording", paused: false, button: "Pause recording" });

  await clickAndRedraw(page, "#pauserec");
  assert.deepEqual(await control(page), { indicator: "Paused", paused: true, button: "Resume recording" });
  // The button keeps the focus across the redraw, so the keyboard can resume at once.
  assert.equal(await page.evaluate(() => document.activeElement.id), "pauserec");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.querySelector(".rec")?.textContent === "Recording");

  await page.evaluate(() => document.activeElement.blur());
  await pressAndRedraw(page, "r");
  assert.equal((await control(page)).indicator, "Paused");
  await pressAndRedraw(page, "r");
  await pressAndRedraw(page, "r");
  assert.deepEqual(await recorderCalls(page), [
    "start_recording", "pause_recording", "resume_recording", "pause_recording", "resume_recording", "pause_recording",
  ]);

  await clickAndRedraw(page, '[data-mark="passed"]');
  await page.click("#finish");
  await page.waitForSelector(".row.between b");
  assert.deepEqual(
    requests.filter((r) => r.method() === "POST" && /\/(recording|finish)$/.test(r.url())).map((r) => r.url().split("/").at(-1)),
    ["recording", "finish"],
  );
  assert.deepEqual(await toasts(page), ["Saving the recording…", "Recording saved", "Everything works. Thanks for testing!"]);
  assert.equal((await recorderCalls(page)).at(-1), "stop_recording");
  await page.context().close();
});

test("a refused pause is a toast and changes nothing; a press while one is sent sends nothing more", async () => {
  const { page } = await openNewTest(env.run, env.service, "Buy a mug", {
    answers: { pause_recording: { error: "Nothing is being recorded" }, stop_recording: { bytes: movie } },
  });
  await clickAndRedraw(page, "#rec");
  const drawn = await page.innerHTML("#app");
  await page.click("#pauserec");
  assert.equal(await shownToast(page), "Nothing is being recorded");
  assert.equal(await page.innerHTML("#app"), drawn);

  // Answered late enough that the second press surely comes while the first is unanswered.
  await answer(page, "pause_recording", { delayMs: 3000 });
  await page.click("#pauserec");
  await page.click("#pauserec");
  await page.waitForSelector(".rec.paused");
  assert.deepEqual(await recorderCalls(page), ["start_recording", "pause_recording", "pause_recording"]);

  // Stopping while paused saves the movie as at any other time.
  await page.click("#stoprec");
  await page.waitForSelector('span.muted:text-is("Recording saved")');
  assert.equal(await page.locator("#pauserec, .rec").count(), 0);
  await page.context().close();
});

test("a Broken step's note says where in the recording it broke, the paused time left out", async () => {
  const { page } = await openNewTest(env.run, env.service, "Buy a mug");
  await page.waitForFunction(() => window.__bridge.calls.some((call) => call.command === "open_site"));
  const note = async (index) => {
    await page.waitForFunction((i) => document.getElementById("n" + i)?.value, index);
    return page.inputValue("#n" + index);
  };
  // Not recording: no moment.
  await clickAndRedraw(page, '[data-i="0"][data-mark="failed"]');
  await page.waitForSelector("#n0");
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await page.inputValue("#n0"), "");

  // The page's clock jumps: 2 min recorded, 10 min paused, 1 min recorded, and the real time the
  // clicks take on top (well under the seconds allowed here).
  await page.clock.install();
  await clickAndRedraw(page, "#rec");
  await page.clock.fastForward("02:00");
  await clickAndRedraw(page, "#pauserec");
  await page.clock.fastForward("10:00");
  await clickAndRedraw(page, '[data-i="1"][data-mark="failed"]');
  assert.match(await note(1), /^At 02:0[0-4] in the recording \(paused\)\n$/);
  await clickAndRedraw(page, "#pauserec");
  await page.clock.fastForward("01:00");
  // The moment comes first, before what the site did.
  const error = { kind: "console", time: "2026-03-04T12:03:06.999Z", text: "total is undefined" };
  await answer(page, "site_activity", [{ value: [error] }, { value: [] }]);
  await clickAndRedraw(page, '[data-i="2"][data-mark="failed"]');
  assert.match(await note(2), /^At 03:0[0-4] in the recording\nWhat the site did:\n- Console: total is undefined at \d\d:\d\d:\d\d\n$/);

  const lines = await page.evaluate(async () => {
    const { momentLine } = await import("/note-format.js");
    return [0, 59.99, 192, 3599.5, 3600, 3723.2, 36000].map((seconds) => momentLine({ seconds, paused: false }));
  });
  assert.deepEqual(lines.map((line) => line.slice(3, -17)), ["00:00", "00:59", "03:12", "59:59", "1:00:00", "1:02:03", "10:00:00"]);
  await page.context().close();
});

test("a movie the disk cut short says how long it is where the recording's end is shown", async () => {
  const said = "The disk is full, so the recording stopped after 6 s. Free some space before you record again.";
  const { page, requests } = await openNewTest(env.run, env.service, "Buy a mug");
  // The native side's capture, kept where its upload reads it, with the sentence it adds.
  await page.evaluate(
    ([bytes, cutShort]) => {
      const buffer = Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0)).buffer;
      window.__bridge.captures.set("recording-cut", buffer);
      const capture = { capture: "recording-cut", kind: "recording", type: "video/quicktime", size: buffer.byteLength };
      window.__bridge.answers.stop_recording = { value: { ...capture, cut_short: cutShort } };
    },
    [movie, said],
  );
  await clickAndRedraw(page, "#rec");
  await page.click("#stoprec");
  await page.waitForFunction(() => document.querySelector(".muted")?.textContent === "Recording saved");
  assert.equal(await page.textContent("#cutshort"), said);
  assert.ok((await toasts(page)).includes(`Recording saved. ${said}`));
  assert.ok(requests.some((r) => r.method() === "POST" && r.url().endsWith("/recording")));

  await page.context().close();
});
