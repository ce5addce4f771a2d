// A page whose web process ends comes back: the checklist is loaded again while the recording
// goes on, the hidden page that hands captures over is loaded again, the site's page too, and a
// page that keeps crashing is given up with a sentence in its place. The real app on Xvfb, its
// web processes killed as a crash ends them. WebKitWebDriver ends its session when the page it
// drives crashes, so what follows a crash of the checklist is seen from outside: the page's
// requests to the service, the processes, the windows and the movie.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { appProcesses, invoke, processesOfRun, run, startApp } from "./support/app.mjs";
import { reloadWithStorage } from "./support/journey.mjs";
import { probeMovie } from "./support/media.mjs";
import { startProxy } from "./support/proxy.mjs";
import { startService } from "../ui/support/service.mjs";
import { startSiteServer } from "../fixtures/site/server.mjs";
import { settledWindow, windowsTitled } from "../fixtures/site/x11.mjs";

const exec = promisify(execFile);
const repo = resolve(fileURLToPath(import.meta.url), "../../..");
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const captureFolder = (app) => join(app.dataHome, "korvane", "captures");
const movies = (app) => (existsSync(captureFolder(app)) ? readdirSync(captureFolder(app)).filter((n) => n.endsWith(".mov")) : []);
const webProcesses = (app) => appProcesses(app).filter((p) => p.program === "WebKitWebProcess").map((p) => p.pid);

async function until(done, limitMs, what) {
  const start = Date.now();
  while (Date.now() - start < limitMs) {
    if (await done()) return Date.now() - start;
    await pause(100);
  }
  throw new Error(`${what} within ${limitMs} ms`);
}

function killAll(pids) {
  for (const pid of pids) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {}
  }
}

// Kills the pages' web processes and waits for new ones in their place.
async function crashAndWaitForReload(app) {
  const crashed = webProcesses(app);
  assert.ok(crashed.length > 0, "the page has a web process");
  killAll(crashed);
  return until(() => webProcesses(app).some((pid) => !crashed.includes(pid)), 15000, "a new web process");
}

test("the checklist is loaded again after its web process is killed, the recording going on across it", async (t) => {
  const service = await startService(join(repo, "service/demo.json"));
  const proxy = await startProxy(service.origin);
  const app = await startApp();
  try {
    const token = await service.token("tester@example.com");
    await reloadWithStorage(app.driver, { kr_api: proxy.origin, kr_token: token });
    const main = await settledWindow(app.display, "Korvane");
    assert.deepEqual(await invoke(app.driver, "start_recording", {}), { resolved: null });
    await until(() => movies(app).length > 0, 10000, "the movie begins");
    const started = Date.now();
    await pause(2000);
    const asked = proxy.requests.length;
    const backMs = await crashAndWaitForReload(app);
    // The page loaded again asks the service for the tester's projects, as at any start.
    await until(() => proxy.requests.slice(asked).some((r) => r.startsWith("GET /v1/")), 15000, "the page asks the service again");
    t.diagnostic(`a new web process ${backMs} ms after the kill; asked again: ${proxy.requests.slice(asked).join(", ")}`);
    await pause(2000);

    // The recording ran on: quitting asks about it, and the movie covers before and after.
    const env = { ...process.env, DISPLAY: app.display };
    await exec("xdotool", ["windowfocus", "--sync", main.id, "key", "ctrl+q"], { env });
    let question = [];
    await until(async () => (question = await windowsTitled(app.display, "Quit Korvane?")).length > 0, 10000, "the quit question");
    await exec("xdotool", ["windowfocus", "--sync", question[0], "key", "ctrl+q"], { env });
    const recorded = (Date.now() - started) / 1000;
    await until(() => processesOfRun(app).length === 0, 30000, "the app ends");
    const [movie] = movies(app);
    const { seconds } = await probeMovie(readFileSync(join(captureFolder(app), movie)), app.tmpDir);
    assert.ok(seconds > recorded - 1.5 && seconds < recorded + 1, `${seconds} s of movie for ${recorded} s recorded`);
  } finally {
    await app.stop();
    await proxy.stop();
    await service.stop();
  }
});

test("the hidden page that hands captures over is loaded again after its web process is killed", async () => {
  const app = await startApp();
  try {
    const mainPages = webProcesses(app);
    const take = () =>
      run(app.driver, `
        const invoke = window.__KORVANE__.core.invoke;
        const shot = await invoke("screenshot", {});
        const file = await invoke("read_capture", { capture: shot.capture });
        await invoke("release_capture", { capture: shot.capture });
        return file instanceof File ? file.size : String(file);`);
    assert.ok((await take()) > 0, "the first capture is handed over");
    const handoverPages = webProcesses(app).filter((pid) => !mainPages.includes(pid));
    assert.ok(handoverPages.length > 0, "the hidden page has a web process of its own");
    killAll(handoverPages);
    await until(() => webProcesses(app).some((pid) => !mainPages.includes(pid) && !handoverPages.includes(pid)), 15000, "the hidden page is loaded again");
    for (let i = 0; i < 2; i++) assert.ok((await take()) > 0, `capture ${i + 1} after the crash is handed over`);
  } finally {
    await app.stop();
  }
});

test("a site page killed is loaded again at its address, and the site's activity says so", async () => {
  const site = await startSiteServer();
  const app = await startApp();
  try {
    const mainPages = webProcesses(app);
    await invoke(app.driver, "open_site", { url: `${site.origin}/plain.html?as=first` });
    await site.report("first");
    await invoke(app.driver, "site_activity", {});
    const sitePages = webProcesses(app).filter((pid) => !mainPages.includes(pid));
    assert.ok(sitePages.length > 0, "the site has a web process of its own");
    killAll(sitePages);
    const events = [];
    await until(async () => {
      events.push(...(await invoke(app.driver, "site_activity", {})).resolved);
      return events.some((e) => e.kind === "navigation");
    }, 10000, "the site is loaded again");
    const crash = events.find((e) => e.kind === "crash");
    assert.equal(crash?.text, "The site's page crashed and was loaded again");
    assert.match(events.find((e) => e.kind === "navigation").url, /plain\.html/);
  } finally {
    await app.stop();
    await site.close();
  }
});

test("a checklist that crashes three times within a minute is not loaded again", async () => {
  const app = await startApp();
  try {
    for (let crash = 1; crash <= 2; crash++) {
      await crashAndWaitForReload(app);
      await pause(2000); // the page loaded, as a crash finds it
    }
    killAll(webProcesses(app));
    // Given up: no page comes back, and the app goes on with the sentence in its window.
    await pause(3000);
    assert.deepEqual(webProcesses(app), []);
    assert.equal((await windowsTitled(app.display, "Korvane")).length, 1, "the window stays open");
  } finally {
    await app.stop();
  }
});
