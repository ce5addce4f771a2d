// Captures as files, in the app's own engine against the real service: a movie of 1 GiB saved
// without the app holding it, and a recording that outlives a kill of the app at every moment.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { closeSync, createReadStream, existsSync, mkdirSync, mkdtempSync, openSync, rmSync, symlinkSync, writeFileSync, writeSync, ftruncateSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { By } from "selenium-webdriver";
import { settledWindow } from "../fixtures/site/x11.mjs";
import { startService } from "../ui/support/service.mjs";
import { appProcesses, invoke, processesOfRun, startApp, statusKib } from "./support/app.mjs";
import { click, css, reloadWithStorage, withPageState } from "./support/journey.mjs";
import { probeMovie, writeQuickTimeHead } from "./support/media.mjs";
import { startProxy } from "./support/proxy.mjs";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const demoSeed = path.join(repo, "service/demo.json");
const fakeTools = path.join(repo, "tests/fixtures/fake-tools");
const WAIT = 20000;
const MiB = 1 << 20;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const page = (app, script, ...args) => withPageState(app.driver, script, ...args);
const waitFor = (app, script, message, ms = WAIT, ...args) => app.driver.wait(() => page(app, script, ...args), ms, message);

const env = {};
before(async () => {
  env.folder = mkdtempSync(path.join(tmpdir(), "korvane-evidence-files-"));
  env.service = await startService(demoSeed);
  env.proxy = await startProxy(env.service.origin);
});
after(async () => {
  await env.proxy?.stop();
  await env.service?.stop();
  rmSync(env.folder, { recursive: true, force: true });
});

async function startTesting(options) {
  const app = await startApp(options);
  const token = await env.service.token("tester@example.com");
  await reloadWithStorage(app.driver, { kr_api: env.proxy.origin, kr_token: token });
  return { app, token };
}

async function openFlow(app, flowName) {
  await waitFor(app, "return [...document.querySelectorAll('[data-flow]')].some((b) => b.textContent.includes(arguments[0]))",
    "no such flow", WAIT, flowName);
  for (const button of await app.driver.findElements(By.css("[data-flow]"))) {
    if ((await button.getText()).includes(flowName)) {
      await button.click();
      break;
    }
  }
  await waitFor(app, "return state.test && document.querySelector('h1').textContent === arguments[0]", "the test did not open", WAIT, flowName);
  await settledWindow(app.display, "Korvane");
  return page(app, "return state.test");
}

async function continueTest(app, testId) {
  await click(app.driver, `[data-test="${testId}"]`);
  await waitFor(app, "return state.test && state.test._id === arguments[0] && !!document.querySelector('#site')",
    "the test did not open", WAIT, testId);
  await settledWindow(app.display, "Korvane");
}

const uploadParts = /^\/v1\/uploads\//;

const stored = (token, test) =>
  env.service.request(token, "GET", `/v1/projects/${encodeURIComponent(test.project)}/manual-tests/${encodeURIComponent(test._id)}`);

async function storedMovie(token, test) {
  for (const deadline = Date.now() + 10 * 60 * 1000; Date.now() < deadline; await pause(200)) {
    const held = await stored(token, test);
    if (held.recording) return held.recording;
  }
  assert.fail("the service never had the recording");
}

// A QuickTime head, the rest sparse but for a marked MiB at uneven places, so that a part lost,
// repeated or out of order changes the hash.
function prepareMovie(file, size) {
  const fd = openSync(file, "w");
  writeQuickTimeHead(fd, size);
  const mark = Buffer.alloc(MiB);
  for (let at = 5 * MiB + 12345, n = 1; at + MiB < size; at += 97 * MiB + 4321, n++) {
    mark.fill(n);
    writeSync(fd, mark, 0, mark.length, at);
  }
  ftruncateSync(fd, size);
  closeSync(fd);
}

async function sha256(chunks) {
  const digest = createHash("sha256");
  for await (const chunk of chunks) digest.update(chunk);
  return digest.digest("hex");
}


test("a recording of 1 GiB is saved whole, and the app's memory does not grow with it", async () => {
  const size = 1024 * MiB;
  const movie = path.join(env.folder, "prepared.mov");
  prepareMovie(movie, size);
  const hash = await sha256(createReadStream(movie));
  const log = path.join(env.folder, "tools.log");
  const { app, token } = await startTesting({
    env: { PATH: `${fakeTools}:${process.env.PATH}`, FAKE_RECORDER: "links-movie", FAKE_MOVIE_SOURCE: movie, FAKE_TOOLS_LOG: log },
  });
  try {
    const test = await openFlow(app, "Read about the shop");
    await click(app.driver, "#rec");
    await css(app.driver, "#stoprec");
    // The stand-in logs its start once it is ready for the interrupt.
    await app.driver.wait(() => existsSync(log), WAIT, "the recorder did not start");
    const processes = appProcesses(app);
    for (const p of processes) {
      p.before = statusKib(p.pid, "VmRSS:");
      // Resets the peak to the present size, so that the peak read afterwards is this save's.
      writeFileSync(`/proc/${p.pid}/clear_refs`, "5");
    }
    // Held half-way, so that the saving line has time to tell how far it is.
    const halfWay = env.proxy.when("PATCH", uploadParts).stall(size / 2);
    await click(app.driver, "#stoprec");
    // The tester works on while it saves: a mark arrives, and a new recording can start.
    await waitFor(app, "return !!document.getElementById('saving')", "no saving line");
    assert.equal(await page(app, "return !!document.getElementById('rec')"), true, "no new recording while it saves");
    await click(app.driver, '[data-i="0"][data-mark="passed"]');
    await waitFor(app, "return state.test.steps[0].status === 'passed'", "the mark did not arrive while it saves");
    await waitFor(app, "return /^Saving the recording… \\d+ % — about \\d+ (s|min) left$/.test(document.getElementById('saving')?.textContent)",
      "the saving line tells no per cent and time left");
    halfWay.release();
    await waitFor(app, "return [...document.querySelectorAll('span.muted')].some((s) => s.textContent === 'Recording saved')",
      "the recording was not saved", 10 * 60 * 1000);
    const growth = Object.fromEntries(["korvane", "WebKitWebProcess", "WebKitNetworkProcess"].map((program) => [program, 0]));
    for (const p of processes) growth[p.program] += (statusKib(p.pid, "VmHWM:") - p.before) / 1024;
    console.log(`peak growth while saving 1 GiB, MiB: ${JSON.stringify(growth, (k, v) => (typeof v === "number" ? Math.round(v) : v))}`);

    const recording = await storedMovie(token, test);
    assert.equal(recording.size, size);
    assert.equal(await sha256((await fetch(recording.url)).body), hash, "the service's movie is not the recorder's");
    // No process holds the movie: each grows by less than a quarter of it (the web processes
    // by 30 to 140 MiB from one run to the next, the hidden page that hands the file over
    // among them; the others by a few MiB).
    for (const [program, mib] of Object.entries(growth)) assert.ok(mib < size / MiB / 4, `${program} grew by ${Math.round(mib)} MiB`);
    const leftovers = await page(app, "return window.__KORVANE__.core.invoke('leftover_captures', {})");
    assert.deepEqual(leftovers, [], "the capture was not released");
  } finally {
    await app.stop();
  }
});

// Kills the app's UI process as a crash would, and waits for the recorder to finish its movie.
async function killApp(app) {
  for (const pid of processesOfRun(app, /\/korvane$/)) process.kill(pid, "SIGKILL");
  for (let i = 0; i < 200 && processesOfRun(app, /screencapture/).length > 0; i++) await pause(100);
  await app.stop();
}

async function uploadedAgainPlays(run, test) {
  await continueTest(run.app, test._id);
  // Offered again, and sent by itself 10 s after the start unless the tester is quicker.
  await waitFor(run.app, "return document.querySelector('[data-again]')?.textContent === 'Upload the recording again' || !!state.test.recording",
    "the recording is not offered again after the kill");
  await page(run.app, "document.querySelector('[data-again]')?.click()");
  await waitFor(run.app, "return !document.querySelector('[data-again]')", "the recording is still offered");
  const recording = await storedMovie(run.token, test);
  const { seconds } = await probeMovie(Buffer.from(await (await fetch(recording.url)).arrayBuffer()), env.folder);
  assert.ok(seconds > 0.5, `the uploaded movie lasts ${seconds} s`);
}

test("a recording outlives a kill of the app while recording, right after the stop, and during the upload", async () => {
  const dataHome = path.join(env.folder, "data");
  const tests = [];
  let run = await startTesting({ dataHome });
  const kills = [
    async () => {
      await pause(2000);
    },
    async () => {
      await pause(2000);
      await click(run.app.driver, "#stoprec");
    },
    async () => {
      await pause(2000);
      const upload = env.proxy.when("PATCH", uploadParts).hold();
      await click(run.app.driver, "#stoprec");
      await upload.arrived;
    },
  ];
  try {
    for (const [n, killAt] of kills.entries()) {
      const test = await openFlow(run.app, "Read about the shop");
      tests.push(test);
      await click(run.app.driver, "#rec");
      await css(run.app.driver, "#stoprec");
      await killAt();
      await killApp(run.app);
      env.proxy.reset();
      run = await startTesting({ dataHome });
      await uploadedAgainPlays(run, test);
      if (n < kills.length - 1) await click(run.app.driver, "#back");
    }
  } finally {
    await run.app.stop();
    env.proxy.reset();
  }
});

async function recordAndStop(app) {
  await click(app.driver, "#rec");
  await css(app.driver, "#stoprec");
  await pause(1000);
  await click(app.driver, "#stoprec");
}

async function savedWhole(token, test, size, hash) {
  const recording = await storedMovie(token, test);
  assert.equal(recording.size, size);
  assert.equal(await sha256((await fetch(recording.url)).body), hash, "the service's movie is not the recorder's");
}

test("a save cut at 90 %, or killed half-way, goes on from what the service holds", async () => {
  const size = 256 * MiB;
  const movie = path.join(env.folder, "resumed.mov");
  prepareMovie(movie, size);
  const hash = await sha256(createReadStream(movie));
  const options = {
    dataHome: path.join(env.folder, "resumed-data"),
    env: { PATH: `${fakeTools}:${process.env.PATH}`, FAKE_RECORDER: "links-movie", FAKE_MOVIE_SOURCE: movie },
  };
  let run = await startTesting(options);
  try {
    const cut = await openFlow(run.app, "Read about the shop");
    let before = env.proxy.bodyBytes(uploadParts);
    env.proxy.when("PATCH", uploadParts).cut(Math.round(size * 0.9));
    await recordAndStop(run.app);
    // Tried again by itself, 10 s after the drop.
    await savedWhole(run.token, cut, size, hash);
    const afterCut = env.proxy.bodyBytes(uploadParts) - before;
    console.log(`bytes sent for a movie of ${size} cut at 90 %: ${afterCut} (${(afterCut / size).toFixed(3)}×)`);
    assert.ok(afterCut <= size * 1.1, `sent ${afterCut} bytes for ${size}`);
    await waitFor(run.app, "return [...document.querySelectorAll('span.muted')].some((s) => s.textContent === 'Recording saved')",
      "the page does not show the recording saved");

    env.proxy.reset();
    await click(run.app.driver, "#back");
    const killed = await openFlow(run.app, "Read about the shop");
    before = env.proxy.bodyBytes(uploadParts);
    env.proxy.when("PATCH", uploadParts).stall(size / 2);
    await recordAndStop(run.app);
    for (const deadline = Date.now() + 5 * 60 * 1000; env.proxy.bodyBytes(uploadParts) - before < size / 2; await pause(100))
      assert.ok(Date.now() < deadline, "the upload never got half-way");
    await killApp(run.app);
    env.proxy.reset();
    // The page, started again, sends the leftover to its test by itself.
    run = await startTesting(options);
    await savedWhole(run.token, killed, size, hash);
    const afterKill = env.proxy.bodyBytes(uploadParts) - before;
    console.log(`bytes sent for a movie of ${size} killed half-way: ${afterKill} (${(afterKill / size).toFixed(3)}×)`);
    assert.ok(afterKill <= size * 1.1, `sent ${afterKill} bytes for ${size}`);
  } finally {
    await run.app.stop();
    env.proxy.reset();
  }
});

test("the native upload refuses a capture outside the folder, a link planted in it and a redirect", async () => {
  const redirector = createServer((request, reply) => {
    request.resume();
    reply.writeHead(307, { Location: env.service.origin + request.url });
    reply.end();
  });
  await new Promise((resolve) => redirector.listen(0, "127.0.0.1", resolve));
  const { app, token } = await startTesting({});
  try {
    const test = await openFlow(app, "Read about the shop");
    const folder = path.join(app.dataHome, "korvane", "captures");
    mkdirSync(folder, { recursive: true, mode: 0o700 });
    const outside = path.join(env.folder, "outside.mov");
    prepareMovie(outside, MiB);
    symlinkSync(outside, path.join(folder, "recording-1-1-1.mov"));
    prepareMovie(path.join(folder, "recording-1-1-2.mov"), MiB);
    const upload = (capture, service = env.proxy.origin) =>
      invoke(app.driver, "upload_capture", { capture, service, project: test.project, test: test._id, token });

    assert.match((await upload("../../outside.mov")).rejected ?? "", /no capture called/);
    assert.match((await upload("recording-1-1-1.mov")).rejected ?? "", /not a plain file|Too many levels/);
    const redirected = await upload("recording-1-1-2.mov", `http://127.0.0.1:${redirector.address().port}`);
    assert.ok(redirected.resolved?.upload, JSON.stringify(redirected));
    let status;
    for (const deadline = Date.now() + WAIT; Date.now() < deadline; await pause(100)) {
      status = (await invoke(app.driver, "upload_status", { upload: redirected.resolved.upload })).resolved;
      if (status.state !== "sending") break;
    }
    assert.equal(status.state, "failed");
    assert.equal(status.status, 307);
    assert.equal(status.sent, 0);
    assert.ok(!(await stored(token, test)).recording, "the redirect was followed");
  } finally {
    await app.stop();
    redirector.close();
  }
});
