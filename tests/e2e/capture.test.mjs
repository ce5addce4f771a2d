// Screenshots and screen recording end to end: the real app and the real capture tool under
// Xvfb, each capture taken as the page takes it: described, read as a File, then released.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { binDir, invoke, processesOfRun, run, runWithCaptures, startApp, takeCapture } from "./support/app.mjs";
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
    // The keeper's copy of the one file the tool wrote whose name ends so.
    await body(app, (ending) => {
      const names = readdirSync(keep).filter((name) => name.endsWith(ending));
      assert.equal(names.length, 1, `kept: ${names}`);
      return readFileSync(join(keep, names[0]));
    });
  } finally {
    await app.stop();
    rmSync(keep, { recursive: true, force: true });
  }
}

// What waits in the app's capture folder, and what the app left in the temporary folder.
const captureFolder = (app) => join(app.dataHome, "korvane", "captures");
const scratchFiles = (app) => [
  ...(existsSync(captureFolder(app)) ? readdirSync(captureFolder(app)) : []),
  ...readdirSync(app.tmpDir).filter((name) => name.startsWith("korvane-")),
];

test("a screenshot through the bridge is a PNG of the site window's page, without the window manager's frame", async () => {
  const site = await startSiteServer();
  try {
    await withApp(async (app, kept) => {
      await invoke(app.driver, "open_site", { url: `${site.origin}/quadrants.html?as=shot` });
      await site.report("shot");
      const frame = await settledWindow(app.display, "Site under test");

      const shot = await takeCapture(app.driver, "screenshot");
      assert.ok(shot.bytes, `screenshot gave no capture: ${JSON.stringify(shot)}`);
      const bytes = shot.bytes;
      // xfwm4's title bar and borders are no part of it: the page alone, from its first row.
      assert.deepEqual(pngSize(bytes), { width: frame.width, height: frame.height });
      assertShowsQuadrants(decodePng(bytes));
      assert.ok(bytes.equals(kept(".png")), "page bytes equal the file's");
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
    for (let i = 0; i < 100 && !scratchFiles(app).some((name) => name.endsWith(".mov")); i++) await new Promise((r) => setTimeout(r, 100));
    await new Promise((r) => setTimeout(r, 3000));
    const stopped = await takeCapture(app.driver, "stop_recording");
    assert.ok(stopped.bytes, `stop_recording gave no capture: ${JSON.stringify(stopped)}`);
    const bytes = stopped.bytes;
    assert.ok(bytes.equals(kept(".mov")), "page bytes equal the file's");
    assert.deepEqual(scratchFiles(app), []);

    const { format, seconds: duration } = await probeMovie(bytes, app.tmpDir);
    assert.match(format, /mov/);
    assert.ok(duration > 2.5 && duration < 3.8, `duration ${duration}`);
    // A still screen is a few frames each held long: a browser must play them for all that time,
    // not run through the holds. Players may count the last held frame a frame or two apart.
    const played = await playInChromium(bytes);
    assert.ok(Math.abs(played.seconds - duration) < 0.1, `Chromium reads ${played.seconds} s, ffprobe ${duration} s`);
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
    const outcome = await runWithCaptures(app.driver, `
      await window.__KORVANE__.core.invoke("start_recording", {});
      const start = performance.now();
      try {
        const movie = await window.__KORVANE__.core.invoke("stop_recording", {});
        return { milliseconds: performance.now() - start, bytes: await captureBytes(movie.capture) };
      } catch (error) {
        return { milliseconds: performance.now() - start, rejected: String(error) };
      }`);
    assert.equal(outcome.rejected, undefined, `rejected after ${outcome.milliseconds} ms`);
    const { format } = await probeMovie(outcome.bytes, app.tmpDir);
    assert.match(format, /mov/);
    assert.deepEqual(scratchFiles(app).filter((name) => name.endsWith(".mov")), []);
  } finally {
    await app.stop();
  }
});

test("quitting while recording leaves no recorder running and the finished movie in the capture folder", async () => {
  await withApp(async (app) => {
    await invoke(app.driver, "start_recording", {});
    await new Promise((r) => setTimeout(r, 1500));
    assert.ok(processesOfRun(app, /screencapture/).length > 0, "the recorder runs");

    // Ending the session closes the only window, and the app quits by itself.
    await app.driver.quit();
    for (let i = 0; i < 250 && processesOfRun(app, /./).length > 0; i++) await new Promise((r) => setTimeout(r, 100));
    assert.deepEqual(processesOfRun(app, /./), [], "nothing of the app's is left running");
    const [movie, ...others] = scratchFiles(app);
    assert.match(movie ?? "", /^recording-.*\.mov$/);
    assert.deepEqual(others, []);
    const { format } = await probeMovie(readFileSync(join(captureFolder(app), movie)), app.tmpDir);
    assert.match(format, /mov/);
  });
});

// The way the page takes captures: a description, the file handed over as a File that WebKit
// reads from the disk, and the file deleted only once the page releases it.
test("a capture taken as a file is handed to the page as a File and kept until released", async () => {
  await withApp(async (app, kept) => {
    const shot = await invoke(app.driver, "screenshot", {});
    const capture = shot.resolved;
    assert.match(capture?.capture ?? "", /^screenshot-.*\.png$/, JSON.stringify(shot));
    assert.equal(capture.type, "image/png");
    const file = kept(".png");
    assert.equal(capture.size, file.length);

    // Twice, as an upload tried again takes it again.
    const read = await run(app.driver, `
      const invoke = window.__KORVANE__.core.invoke;
      const first = await invoke("read_capture", { capture: arguments[0] });
      const again = await invoke("read_capture", { capture: arguments[0] });
      const bytes = new Uint8Array(await again.arrayBuffer());
      let text = "";
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return { isFile: first instanceof File && again instanceof File, size: first.size, type: again.type, bytes: btoa(text) };`, capture.capture);
    assert.equal(read.isFile, true);
    assert.equal(read.size, file.length);
    assert.equal(read.type, "image/png");
    assert.ok(Buffer.from(read.bytes, "base64").equals(file), "the File holds the file's bytes");
    assert.deepEqual(scratchFiles(app), [capture.capture], "read is not released");
    assert.deepEqual((await invoke(app.driver, "leftover_captures", {})).resolved.map((c) => c.capture), [capture.capture]);

    assert.deepEqual(await invoke(app.driver, "release_capture", { capture: capture.capture }), { resolved: null });
    assert.deepEqual(scratchFiles(app), []);
    const gone = await invoke(app.driver, "read_capture", { capture: capture.capture });
    assert.match(gone.rejected ?? "", /No such file/);
    const outside = await invoke(app.driver, "read_capture", { capture: "../../korvane/cookies.sqlite" });
    assert.match(outside.rejected ?? "", /no capture called/);
  });
});
