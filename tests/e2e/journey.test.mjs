// A whole test run in the real app against the reference service, and the app ending while
// recording: by Quit, by a signal to end, and killed outright.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { startService } from "../ui/support/service.mjs";
import { processesOfRun, startApp } from "./support/app.mjs";
import { pngSize, probeMovie } from "./support/media.mjs";
import { click, css, playJourney, reloadWithStorage, testPath } from "./support/journey.mjs";
import { settledWindow, windowsTitled } from "../fixtures/site/x11.mjs";

const run = promisify(execFile);
const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const demoSeed = path.join(repo, "service/demo.json");

async function download(url) {
  const reply = await fetch(url);
  assert.ok(reply.ok, `${url}: ${reply.status}`);
  return { type: reply.headers.get("content-type"), bytes: Buffer.from(await reply.arrayBuffer()) };
}

describe("a test run from log-in to finish", () => {
  let service, app, journey;

  before(async () => {
    service = await startService(demoSeed);
    app = await startApp({ screen: "1440x900" });
    journey = await playJourney({
      driver: app.driver, display: app.display, service,
      email: "tester@example.com", projectName: "Mugshot shop", flowName: "Buy a mug",
      note: "The pay button did nothing", recordSeconds: 3,
    });
  });
  after(async () => {
    await app?.stop();
    await service?.stop();
  });

  test("the site window opens at the left and the checklist moves into its column", () => {
    // 1440 wide: the checklist's frame is capped at 440, the site's takes the other 1000.
    assert.deepEqual(journey.site, { ...journey.site, x: 0, y: 30, width: 1000, height: 860 });
    assert.deepEqual(journey.main, { ...journey.main, x: 1000, y: 30, width: 440, height: 860 });
  });

  test("a second click on a pressed mark cleared it", () => {
    assert.equal(journey.cleared, "todo");
  });

  test("the service holds what the page showed", async () => {
    const stored = await service.request(journey.token, "GET", testPath(journey));
    assert.equal(journey.finished.status, "failed");
    assert.equal(stored.status, journey.finished.status);
    assert.deepEqual(stored.steps.map((s) => s.status), ["passed", "failed", "skipped", "passed", "failed"]);
    assert.deepEqual(stored.steps.map((s) => s.status), journey.finished.steps.map((s) => s.status));
    assert.equal(stored.steps[1].note, "The pay button did nothing");
    assert.equal(stored.steps[0].screenshot, journey.finished.steps[0].screenshot);
  });

  test("the screenshot is a PNG of the site window's page", async () => {
    const stored = await service.request(journey.token, "GET", testPath(journey));
    const shot = await download(stored.steps[0].screenshot);
    assert.equal(shot.type, "image/png");
    assert.deepEqual(pngSize(shot.bytes), { width: journey.site.page.width, height: journey.site.page.height });
  });

  test("the recording of about 3 s was uploaded before the finish", async () => {
    // The service refuses uploads to a finished test, so a recording on it came first.
    const stored = await service.request(journey.token, "GET", testPath(journey));
    assert.ok(stored.recording, "no recording on the finished test");
    const movie = await download(stored.recording.url);
    // Served as MP4, which browsers play (docs/service.md); its container stays QuickTime.
    assert.equal(movie.type, "video/mp4");
    const { seconds, format } = await probeMovie(movie.bytes, app.tmpDir);
    assert.match(format, /mov/);
    // It begins at the tool's first picture, which a busy machine holds back past the start's
    // answer by up to a second or so.
    assert.ok(seconds > 1 && seconds < 6, `the movie lasts ${seconds} s`);
  });
});

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// The tool, and ffmpeg should the tool be asked to record through it.
const capture = /ffmpeg|screencapture/;
// The app's capture folder, where a movie stays until the page has its own copy.
const captureFolder = (app) => path.join(app.dataHome, "korvane", "captures");
const movies = (app) => existsSync(captureFolder(app)) ? readdirSync(captureFolder(app)).filter((name) => name.endsWith(".mov")) : [];

// The one movie left in the capture folder plays, and lasts about as long as it was recorded.
async function assertMovieKept(app, recordedSeconds) {
  const [movie] = movies(app);
  assert.ok(movie, "no movie was left");
  const { format, seconds } = await probeMovie(readFileSync(path.join(captureFolder(app), movie)), app.tmpDir);
  assert.match(format, /mov/);
  assert.ok(seconds > 1, `the movie lasts ${seconds} s`);
  assert.ok(seconds < recordedSeconds + 2, `${seconds} s of movie for ${recordedSeconds} s before the end`);
}

// As timeUntil, for a check that is asynchronous.
async function timeUntilAsync(done, limitMs) {
  const start = Date.now();
  while (!(await done()) && Date.now() - start < limitMs) await pause(100);
  return Date.now() - start;
}

// Polls until `done` holds or the time is up; resolves with how long it took in ms.
async function timeUntil(done, limitMs) {
  const start = Date.now();
  while (!done() && Date.now() - start < limitMs) await pause(20);
  return Date.now() - start;
}

/**
 * Starts the app against the service, opens a flow and presses "Record my screen", as a tester
 * does; `body` gets the app and the main window's X id while the recorder runs.
 */
async function whileRecording(body) {
  const service = await startService(demoSeed);
  const app = await startApp({ screen: "1440x900" });
  try {
    const token = await service.token("tester@example.com");
    await reloadWithStorage(app.driver, { kr_api: service.origin, kr_token: token });
    await click(app.driver, "button[data-flow]");
    // The checklist moves into its column as the site opens; a click before it settles can miss.
    await settledWindow(app.display, "Site under test");
    const main = await settledWindow(app.display, "Korvane");
    await click(app.driver, "#rec");
    await css(app.driver, "#stoprec");
    // The movie exists from the recorder's first frame on.
    await timeUntil(() => processesOfRun(app, capture).length > 0 && movies(app).length > 0, 10000);
    assert.ok(processesOfRun(app, capture).length > 0, "no recorder was started");
    await body(app, main);
  } finally {
    await app.stop();
    await service.stop();
  }
}

function appProcess(app) {
  const [pid] = processesOfRun(app, /\/korvane$/);
  assert.ok(pid, "the app runs");
  return pid;
}

describe("quitting while recording", () => {
  test("asks first, quits at a second Ctrl+Q, and leaves no recorder running and the movie kept", async () => {
    await whileRecording(async (app, main) => {
      const recording = Date.now();
      await pause(1500);
      const env = { ...process.env, DISPLAY: app.display };
      await run("xdotool", ["windowfocus", "--sync", main.id], { env });
      await run("xdotool", ["key", "ctrl+q"], { env });
      // The question stands in a window of its own; the app and its recorder go on meanwhile.
      let question = [];
      await timeUntilAsync(async () => (question = await windowsTitled(app.display, "Quit Korvane?")).length > 0, 10000);
      assert.equal(question.length, 1, "no question was asked");
      await pause(500);
      assert.ok(processesOfRun(app, capture).length > 0, "the recorder ended before the answer");
      await run("xdotool", ["windowfocus", "--sync", question[0]], { env });
      await run("xdotool", ["key", "ctrl+q"], { env });
      await timeUntil(() => processesOfRun(app).length === 0, 30000);
      assert.deepEqual(processesOfRun(app), [], "nothing of the app's is left running");
      await assertMovieKept(app, (Date.now() - recording) / 1000);
    });
  });
});

describe("ending the app by a signal while recording", () => {
  // A logout or `kill` takes Quit's way out: the recorder is stopped and its movie finished before
  // the app ends. SIGINT and SIGHUP end the event loop the same way (tests/native/shell), and
  // from there the way out is one, so they are not played here again.
  test("SIGTERM stops the recorder and keeps its movie, as Quit does", async () => {
    await whileRecording(async (app) => {
      const recording = Date.now();
      await pause(1500);
      const pid = appProcess(app);
      process.kill(pid, "SIGTERM");
      await timeUntil(() => !processesOfRun(app).includes(pid), 30000);
      assert.ok(!processesOfRun(app).includes(pid), "the app goes on after SIGTERM");
      // The exit path waits for the recorder; without it the tool would end after the app.
      assert.deepEqual(processesOfRun(app, capture), [], "the app did not take its exit path");
      await assertMovieKept(app, (Date.now() - recording) / 1000);
    });
  });

  // Killed outright (or crashed), the app can do nothing: the capture tool sees its parent go.
  // The movie's length shows when the recording stopped; finishing the file may take longer on a
  // loaded machine, so the processes' end is only reported.
  test("SIGKILL: the capture tool stops recording within 2 s and leaves a finished movie", async (t) => {
    await whileRecording(async (app) => {
      const recording = Date.now();
      await pause(2000);
      process.kill(appProcess(app), "SIGKILL");
      const recordedSeconds = (Date.now() - recording) / 1000;
      const goneMs = await timeUntil(() => processesOfRun(app, capture).length === 0, 20000);
      t.diagnostic(`capture processes gone ${goneMs} ms after the app's SIGKILL`);
      assert.deepEqual(processesOfRun(app, capture), [], "the recorder goes on without the app");
      await assertMovieKept(app, recordedSeconds);
    });
  });
});
