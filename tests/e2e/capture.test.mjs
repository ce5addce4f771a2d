// Screenshots and screen recording end to end: the real app and the real capture tool under
// Xvfb, the bytes as the page receives them through the bridge.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { binDir, invoke, processesOfRun, run, startApp } from "./support/app.mjs";
import { assertShowsQuadrants, decodePng, playInChromium, pngSize, probeMovie } from "./support/media.mjs";
import { startSiteServer } from "../fixtures/site/server.mjs";
import { settledWindow } from "../fixtures/site/x11.mjs";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const realTool = resolve(binDir, "../libexec/korvane/screencapture");
const keeperDir = join(repo, "tests/fixtures/capture-keeper");

// The app with the keeper first on PATH: it runs the real tool and keeps a copy of each file.
async function withApp(body) {
  const keep = mkdtempSync(join(tmpdir(), "korvane-kept-"));
  const app = await startApp({
    env: { PATH: `${keeperDir}:${process.env.PATH}`, KORVANE_REAL_SCREENCAPTURE: realTool, KEEP_DIR: keep },
  });
  try {
    await body(app, (name) => readFileSync(join(keep, name)));
  } finally {
    await app.stop();
    rmSync(keep, { recursive: true, force: true });
  }
}

const scratchFiles = (app) => readdirSync(app.tmpDir).filter((name) => name.startsWith("korvane-"));

test("a screenshot through the bridge is a PNG of the site window's page, without the window manager's frame", async () => {
  const site = await startSiteServer();
  try {
    await withApp(async (app, kept) => {
      await invoke(app.driver, "open_site", { url: `${site.origin}/quadrants.html?as=shot` });
      await site.report("shot");
      const frame = await settledWindow(app.display, "Site under test");

      const shot = await invoke(app.driver, "screenshot", {});
      assert.ok(shot.bytes, `screenshot resolved with bytes, not ${JSON.stringify(shot)}`);
      const bytes = shot.bytes;
      // xfwm4's title bar and borders are no part of it: the page alone, from its first row.
      assert.deepEqual(pngSize(bytes), { width: frame.width, height: frame.height });
      assertShowsQuadrants(decodePng(bytes));
      assert.ok(bytes.equals(kept(`korvane-${await appPid(app)}-shot.png`)), "page bytes equal the file's");
      assert.deepEqual(scratchFiles(app), []);
    });
  } finally {
    await site.close();
  }
});

test("a 3-second recording comes back as a QuickTime movie of about 3 s", async () => {
  await withApp(async (app, kept) => {
    assert.deepEqual(await invoke(app.driver, "start_recording", {}), { resolved: null });
    // The movie is begun with the first frame.
    const movieName = `korvane-${await appPid(app)}-recording.mov`;
    for (let i = 0; i < 100 && !scratchFiles(app).includes(movieName); i++) await new Promise((r) => setTimeout(r, 100));
    await new Promise((r) => setTimeout(r, 3000));
    const stopped = await invoke(app.driver, "stop_recording", {});
    assert.ok(stopped.bytes, `stop_recording resolved with bytes, not ${JSON.stringify(stopped)}`);
    const bytes = stopped.bytes;
    assert.ok(bytes.equals(kept(movieName)), "page bytes equal the file's");
    assert.deepEqual(scratchFiles(app), []);

    const { format, seconds: duration } = await probeMovie(bytes, app.tmpDir);
    assert.match(format, /mov/);
    assert.ok(duration > 2.5 && duration < 3.8, `duration ${duration}`);
    // A still screen is a few frames each held long: a browser must play them for all that time,
    // not run through the holds.
    const played = await playInChromium(bytes);
    assert.ok(Math.abs(played.seconds - duration) < 0.05, `Chromium reads ${played.seconds} s`);
    assert.ok(played.playedSeconds > duration - 0.3 && played.frames > 0,
      `Chromium played it in ${played.playedSeconds} s, ${played.frames} frames`);
    assert.deepEqual(await invoke(app.driver, "stop_recording", {}), { rejected: "Nothing is being recorded" });
  });
});

// The real tool alone, without the keeper: the script's own start-up would stand between the
// interrupt and the tool.
test("a stop right after the start comes back with a short movie", async () => {
  const app = await startApp();
  try {
    const outcome = await run(app.driver, `
      await window.__KORVANE__.core.invoke("start_recording", {});
      const start = performance.now();
      try {
        const movie = await window.__KORVANE__.core.invoke("stop_recording", {});
        return { milliseconds: performance.now() - start, bytes: Array.from(new Uint8Array(movie)) };
      } catch (error) {
        return { milliseconds: performance.now() - start, rejected: String(error) };
      }`);
    assert.equal(outcome.rejected, undefined, `rejected after ${outcome.milliseconds} ms`);
    const { format } = await probeMovie(Buffer.from(outcome.bytes), app.tmpDir);
    assert.match(format, /mov/);
    assert.deepEqual(scratchFiles(app).filter((name) => name.endsWith(".mov")), []);
  } finally {
    await app.stop();
  }
});

test("quitting while recording leaves no recorder running and no movie behind", async () => {
  await withApp(async (app) => {
    await invoke(app.driver, "start_recording", {});
    await new Promise((r) => setTimeout(r, 1500));
    assert.ok(processesOfRun(app, /screencapture/).length > 0, "the recorder runs");

    // Ending the session closes the only window, and the app quits by itself.
    await app.driver.quit();
    for (let i = 0; i < 250 && processesOfRun(app, /./).length > 0; i++) await new Promise((r) => setTimeout(r, 100));
    assert.deepEqual(processesOfRun(app, /./), [], "nothing of the app's is left running");
    assert.deepEqual(scratchFiles(app), []);
  });
});

// The app's process id names its scratch files; the app is the process running its binary.
async function appPid(app) {
  const [pid] = processesOfRun(app, /\/korvane$/);
  assert.ok(pid, "the app runs");
  return pid;
}
