// Nothing the tester gives a test is lost, in the app's own engine: uploads that are slow or fail,
// notes typed while the screen is redrawn, and restarts in between. Slow and failing requests
// come from a proxy in front of the real service.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { By } from "selenium-webdriver";
import { settledWindow } from "../fixtures/site/x11.mjs";
import { startService } from "../ui/support/service.mjs";
import { startApp } from "./support/app.mjs";
import { click, css, reloadWithStorage, typeInto, withPageState } from "./support/journey.mjs";
import { startProxy } from "./support/proxy.mjs";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const demoSeed = path.join(repo, "service/demo.json");
const WAIT = 20000;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The app on a display of its own, with the page talking to the service through the proxy.
async function startTesting({ service, proxy, dataHome }) {
  const app = await startApp({ dataHome });
  const token = await service.token("tester@example.com");
  await reloadWithStorage(app.driver, { kr_api: proxy.origin, kr_token: token });
  return { app, token };
}

const page = (app, script, ...args) => withPageState(app.driver, script, ...args);
const heldTest = (app) => page(app, "return state.test");
const waitFor = (app, script, message, ...args) => app.driver.wait(() => page(app, script, ...args), WAIT, message);

async function openFlow(app, flowName) {
  await waitFor(app, "return [...document.querySelectorAll('[data-flow]')].some((b) => b.textContent.includes(arguments[0]))",
    "no such flow", flowName);
  const buttons = await app.driver.findElements(By.css("[data-flow]"));
  for (const button of buttons) {
    if ((await button.getText()).includes(flowName)) {
      await button.click();
      break;
    }
  }
  await waitFor(app, "return state.test && document.querySelector('h1').textContent === arguments[0]", "the test did not open", flowName);
  // The checklist moves into its column as the site opens; a click before it settles can miss.
  await settledWindow(app.display, "Korvane");
  return heldTest(app);
}

async function continueTest(app, testId) {
  await click(app.driver, `[data-test="${testId}"]`);
  await waitFor(app, "return state.test && state.test._id === arguments[0] && !!document.querySelector('#site')",
    "the test did not open", testId);
  await settledWindow(app.display, "Korvane");
}

async function mark(app, index, status) {
  await click(app.driver, `[data-i="${index}"][data-mark="${status}"]`);
  await waitFor(app, "return state.test.steps[arguments[0]].status === arguments[1]", `step ${index} was not marked`, index, status);
}

async function markAll(app, test) {
  for (const step of test.steps) await mark(app, step.index, "passed");
}

async function record(app) {
  await click(app.driver, "#rec");
  await css(app.driver, "#stoprec");
  await pause(1500);
}

const testPath = (test) =>
  `/v1/projects/${encodeURIComponent(test.project)}/manual-tests/${encodeURIComponent(test._id)}`;

function stored(service, token, test) {
  return service.request(token, "GET", testPath(test));
}

async function serviceHas(service, token, test, check, message) {
  for (const deadline = Date.now() + WAIT; Date.now() < deadline; await pause(100)) {
    if (check(await stored(service, token, test))) return;
  }
  assert.fail(message);
}

// The service, and the proxy in front of it, for one group of tests; with `withApp`, the app too.
function useServiceBehindProxy({ withApp }) {
  const env = {};
  before(async () => {
    env.service = await startService(demoSeed);
    env.proxy = await startProxy(env.service.origin);
    if (withApp) env.run = await startTesting(env);
  });
  after(async () => {
    await env.run?.app.stop();
    await env.proxy?.stop();
    await env.service?.stop();
  });
  return env;
}

describe("finishing waits for the evidence", () => {
  const env = useServiceBehindProxy({ withApp: true });

  for (const [button, closing] of [["#finish", "passed"], ["#stop", "stopped"]]) {
    test(`${button} pressed while the recording uploads finishes after it`, async () => {
      const { service, proxy, run: { app, token } } = env;
      const test = await openFlow(app, "Read about the shop");
      await markAll(app, test);
      await record(app);
      const upload = proxy.when("PATCH", /^\/v1\/uploads\//).hold();
      await click(app.driver, "#stoprec");
      await upload.arrived;
      await waitFor(app, "return !!document.getElementById('saving')", "no saving line");
      assert.equal(await page(app, "return document.querySelectorAll('.rec, #stoprec').length"), 0);
      assert.equal(await page(app, "return !!document.getElementById('rec')"), true, "no new recording while it saves");

      await click(app.driver, button);
      await pause(1500);
      assert.ok(!proxy.requests.includes(`POST ${testPath(test)}/finish`), "finished before the recording arrived");
      // Past 2 s the line tells how far the save is and how long it has left.
      await waitFor(app, "return /^Saving the recording… \\d+ % — about \\d+ (s|min) left$/.test(document.getElementById('saving').textContent)",
        "the saving line tells no per cent and time left");

      upload.release();
      await waitFor(app, "return state.test.status !== 'in_progress'", "the test did not finish");
      const finished = await stored(service, token, test);
      assert.equal(finished.status, closing);
      assert.ok(finished.recording, "the recording is not on the test");
      const finishedAt = proxy.requests.indexOf(`POST ${testPath(test)}/finish`);
      const lastPart = proxy.requests.findLastIndex((r) => r.startsWith("PATCH /v1/uploads/"));
      assert.ok(lastPart >= 0 && lastPart < finishedAt, "the finish went before the recording's last part");
      await click(app.driver, "#back");
    });
  }

  test("a screenshot still uploading at Finish reaches its step first", async () => {
    const { service, proxy, run: { app, token } } = env;
    const test = await openFlow(app, "Read about the shop");
    await markAll(app, test);
    const upload = proxy.when("POST", /\/screenshot\/uploads$/).hold();
    await click(app.driver, '[data-shot="1"]');
    await upload.arrived;
    await click(app.driver, "#finish");
    await pause(500);
    upload.release();
    await waitFor(app, "return state.test.status === 'passed'", "the test did not finish");
    assert.ok((await stored(service, token, test)).steps[1].screenshot, "the screenshot was lost");
    await click(app.driver, "#back");
  });
});

describe("notes typed while the screen is redrawn", () => {
  const env = useServiceBehindProxy({ withApp: true });

  // Types into the note of step 1 while `redraw` is under way, then lets the redraw happen.
  async function typeDuring(app, request, startRedraw, text) {
    const held = env.proxy.when(...request).hold();
    await startRedraw();
    await held.arrived;
    const field = await css(app.driver, "#n1");
    await field.sendKeys(text);
    await page(app, "window.typedInto = document.getElementById('n1')");
    held.release();
    await waitFor(app, "return document.getElementById('n1') !== window.typedInto", "the screen was not redrawn");
  }

  const fieldState = (app) => page(app, `const field = document.getElementById("n1");
    return { value: field.value, focused: document.activeElement === field, caret: field.selectionStart };`);

  test("survive a screenshot upload's redraw and a mark's redraw, focus and caret included", async () => {
    const { service, run: { app, token } } = env;
    const test = await openFlow(app, "Buy a mug");
    await mark(app, 1, "failed");

    await typeDuring(app, ["POST", /\/screenshot\/uploads$/], () => click(app.driver, '[data-shot="0"]'), "Paid twice");
    assert.deepEqual(await fieldState(app), { value: "Paid twice", focused: true, caret: 10 });
    await serviceHas(service, token, test, (t) => t.steps[1].note === "Paid twice", "the note typed during the upload was not saved");

    await typeDuring(app, ["PATCH", /\/steps\/2$/], () => click(app.driver, '[data-i="2"][data-mark="passed"]'), ", then nothing");
    assert.deepEqual(await fieldState(app), { value: "Paid twice, then nothing", focused: true, caret: 24 });
    await serviceHas(service, token, test, (t) => t.steps[1].note === "Paid twice, then nothing",
      "the note typed during the mark was not saved");
    // A later reply carrying the older note does not bring it back.
    await mark(app, 3, "passed");
    assert.equal((await fieldState(app)).value, "Paid twice, then nothing");
  });
});

describe("work kept across a restart of the app", () => {
  const env = useServiceBehindProxy({ withApp: false });
  const dataHome = mkdtempSync(path.join(tmpdir(), "korvane-kept-"));
  after(() => rmSync(dataHome, { recursive: true, force: true }));

  test("a note whose save failed is marked, kept, and saved after the restart", async () => {
    const { service, proxy } = env;
    let run = await startTesting({ service, proxy, dataHome });
    let test;
    try {
      test = await openFlow(run.app, "Buy a mug");
      await mark(run.app, 1, "failed");
      proxy.when("PATCH", /\/steps\/1$/).refuse(503, Infinity);
      await (await css(run.app.driver, "#n1")).sendKeys("Card refused");
      await click(run.app.driver, "h1");
      await waitFor(run.app, "return !!document.querySelector('.unsaved')", "the note is not marked as not saved");
      assert.equal(await page(run.app, "return document.querySelector('.unsaved').textContent"), "Not saved yet");
      assert.equal(await page(run.app, "return document.getElementById('n1').value"), "Card refused");
    } finally {
      await run.app.stop();
    }
    proxy.reset();
    run = await startTesting({ service, proxy, dataHome });
    try {
      await continueTest(run.app, test._id);
      assert.equal(await page(run.app, "return document.getElementById('n1').value"), "Card refused");
      await serviceHas(service, run.token, test, (t) => t.steps[1].note === "Card refused", "the kept note never arrived");
      await waitFor(run.app, "return !document.querySelector('.unsaved')", "the note is still marked as not saved");
    } finally {
      await run.app.stop();
    }
  });

  test("a recording and a screenshot whose uploads failed are offered again, before and after a restart", async () => {
    const { service, proxy } = env;
    let run = await startTesting({ service, proxy, dataHome });
    let test;
    try {
      test = await openFlow(run.app, "Fill a basket");
      proxy.when("POST", /\/screenshot\/uploads$/).drop();
      await click(run.app.driver, '[data-shot="0"]');
      await css(run.app.driver, '[data-again]');
      await click(run.app.driver, '[data-again]');
      await serviceHas(service, run.token, test, (t) => Boolean(t.steps[0].screenshot), "the screenshot did not arrive");
      await waitFor(run.app, "return !document.querySelector('[data-again]') && !!document.querySelector('img.shot')",
        "the screenshot is still offered again");
      // One discarded is gone for good.
      proxy.when("POST", /\/screenshot\/uploads$/).drop();
      await click(run.app.driver, '[data-shot="1"]');
      await click(run.app.driver, "[data-discard]");
      await waitFor(run.app, "return !document.querySelector('[data-discard]')", "the screenshot was not discarded");

      proxy.when("POST", /\/recording\/uploads$/).drop();
      await record(run.app);
      await click(run.app.driver, "#stoprec");
      await waitFor(run.app, "return document.querySelector('[data-again]')?.textContent === 'Upload the recording again'",
        "the failed recording is not offered again");
      // The recording waiting there does not stand in the way of a new one.
      assert.equal(await page(run.app, "return !!document.getElementById('rec')"), true);
    } finally {
      await run.app.stop();
    }
    run = await startTesting({ service, proxy, dataHome });
    try {
      await continueTest(run.app, test._id);
      // Offered again, and sent by itself 10 s after the start unless the tester is quicker.
      await waitFor(run.app, "return document.querySelector('[data-again]')?.textContent === 'Upload the recording again' || !!state.test.recording",
        "the recording did not outlive the restart");
      assert.ok(await page(run.app, "return document.querySelectorAll('[data-again]').length <= 1"));
      await page(run.app, "document.querySelector('[data-again]')?.click()");
      await waitFor(run.app, "return [...document.querySelectorAll('span.muted')].some((s) => s.textContent === 'Recording saved')",
        "the recording was not saved");
      const saved = await stored(service, run.token, test);
      assert.ok(saved.recording, "the service has no recording");
      assert.equal(await page(run.app, "return document.querySelectorAll('[data-again], [data-discard]').length"), 0);
    } finally {
      await run.app.stop();
    }
  });
});

describe("marks and notes go out by themselves", () => {
  const env = useServiceBehindProxy({ withApp: true });
  const pressedNow = (app, index, status) =>
    page(app, "return document.querySelector(`[data-i='${arguments[0]}'][data-mark='${arguments[1]}']`).getAttribute('aria-pressed')",
      index, status);

  test("a press shows at once, says it is saving, and reaches a held service with no further press", async () => {
    const { service, proxy, run: { app, token } } = env;
    const test = await openFlow(app, "Buy a mug");
    const held = proxy.when("PATCH", /\/steps\/0$/).hold();
    await click(app.driver, '[data-i="0"][data-mark="passed"]');
    assert.equal(await pressedNow(app, 0, "passed"), "true");
    await held.arrived;
    await waitFor(app, "return document.querySelector('.pending')?.textContent === 'Saving…'", "no Saving… beside the mark");
    held.release();
    await serviceHas(service, token, test, (t) => t.steps[0].status === "passed", "the mark never arrived");
    await waitFor(app, "return !document.querySelector('.pending')", "the mark still reads as saving");
    await click(app.driver, "#back");
  });

  test("two marks and a note made while the service is away arrive in order once it is back", async () => {
    const { service, proxy, run: { app, token } } = env;
    const test = await openFlow(app, "Buy a mug");
    proxy.when("PATCH", /\/steps\/\d+$/).drop(Infinity);
    const sentBefore = proxy.requests.length;
    // Each press waits for its failed send to be shown, which draws the screen again.
    const unsavedMarks = (count) =>
      waitFor(app, "return document.querySelectorAll('.pending').length === arguments[0]", "a mark is not told unsaved", count);
    await click(app.driver, '[data-i="0"][data-mark="passed"]');
    await unsavedMarks(1);
    await click(app.driver, '[data-i="1"][data-mark="failed"]');
    await unsavedMarks(2);
    await typeInto(app.driver, "#n1", "The card was refused");
    await click(app.driver, "h1");
    await waitFor(app, "return document.querySelectorAll('.unsaved').length >= 2", "nothing reads as not saved");
    assert.deepEqual(await page(app, "return [...document.querySelectorAll('[aria-pressed=true]')].map((b) => b.dataset.mark)"),
      ["passed", "failed"]);
    await pause(20000);
    proxy.reset();
    await serviceHas(service, token, test,
      (t) => t.steps[0].status === "passed" && t.steps[1].status === "failed" && t.steps[1].note.includes("The card was refused"),
      "what was made while the service was away never arrived");
    const arrived = proxy.requests.slice(sentBefore).filter((r) => /\/steps\/\d+$/.test(r)).map((r) => r.split("/").at(-1));
    // Each try goes out in the order the changes were made: step 1 first.
    assert.equal(arrived[0], "0");
    assert.equal(await page(app, "return document.querySelectorAll('.unsaved').length"), 0);
    await click(app.driver, "#back");
  });

  test("a Broken mark cleared by a slip comes back with Undo", async () => {
    const { service, run: { app, token } } = env;
    const test = await openFlow(app, "Buy a mug");
    await mark(app, 0, "failed");
    await typeInto(app.driver, "#n0", "Nothing happens on Pay");
    await click(app.driver, "h1");
    await serviceHas(service, token, test, (t) => t.steps[0].note.includes("Nothing happens"), "the note never arrived");
    await click(app.driver, '[data-i="0"][data-mark="failed"]');
    await waitFor(app, "return document.getElementById('toast').textContent.startsWith('Step 1: Broken cleared')",
      "no toast tells of the cleared mark");
    await click(app.driver, "#toast button");
    await serviceHas(service, token, test,
      (t) => t.steps[0].status === "failed" && t.steps[0].note.includes("Nothing happens on Pay"),
      "the mark did not come back");
    await click(app.driver, "#back");
  });
});
