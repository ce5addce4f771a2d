// Saving a long recording, in the real app against the real service on loopback: the site window
// shows a page that changes every second (tests/fixtures/site/pages/clock.html) while the app
// records the screen for N seconds, or, with --size, while a stand-in recorder
// (tests/fixtures/fake-tools, links-movie) hands over a prepared movie of that many MiB; then
// "Stop recording" is clicked and the time taken until the page shows "Recording saved" is
// measured. Beside it, in the same run, curl uploads the
// same movie bytes to the same endpoint of the same service (POST multipart "file" to
// /v1/projects/<slug>/manual-tests/<id>/recording with the bearer token), on other tests. It
// prints both times, their ratio, and the resident memory of the app's processes (korvane and
// its WebKit processes, from /proc/<pid>/status) just before the click and at their peak while
// the recording is saved.
//   node bench/upload/run.mjs [--seconds N | --size MIB]   (N seconds of recording, default
//                                   180, or a prepared movie of MIB MiB; needs a build:
//                                   scripts/build; KORVANE_BIN_DIR picks another build folder)
import { execFile } from "node:child_process";
import { closeSync, existsSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { appProcesses, startApp, statusKib } from "../../tests/e2e/support/app.mjs";
import { click, css, reloadWithStorage, withPageState } from "../../tests/e2e/support/journey.mjs";
import { startSiteServer } from "../../tests/fixtures/site/server.mjs";
import { settledWindow } from "../../tests/fixtures/site/x11.mjs";
import { writeQuickTimeHead } from "../../tests/e2e/support/media.mjs";
import { startService } from "../../tests/ui/support/service.mjs";

const execFileAsync = promisify(execFile);

function option(name, fallback) {
  const args = process.argv.slice(2);
  const at = args.findIndex((arg) => arg === name || arg.startsWith(name + "="));
  if (at < 0) return fallback;
  const value = args[at].includes("=") ? args[at].split("=")[1] : args[at + 1];
  const number = Number(value);
  if (!Number.isFinite(number) || number <= 0) throw new Error(`${name} needs a positive number`);
  return number;
}

const seconds = option("--seconds", 180);
const sizeMib = option("--size", null);
const fakeTools = join(dirname(fileURLToPath(import.meta.url)), "../../tests/fixtures/fake-tools");
const curlRuns = 5;
const email = "bench@example.com";
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mib = (kib) => (kib / 1024).toFixed(0);

// The app's own processes, named by their part: the main window's web context starts its web and
// network process with the app; the site window's context starts its own pair when the site
// window opens, so start order tells them.
function namedProcesses(app) {
  const kinds = { korvane: "korvane", WebKitWebProcess: "web process", WebKitNetworkProcess: "network process" };
  const found = appProcesses(app).map(({ pid, program }) => {
    const started = Number(readFileSync(`/proc/${pid}/stat`, "latin1").split(") ")[1].split(" ")[19]);
    return { pid, kind: kinds[program], started };
  });
  const order = Object.values(kinds);
  found.sort((a, b) => order.indexOf(a.kind) - order.indexOf(b.kind) || a.started - b.started);
  for (const p of found) {
    const same = found.filter((q) => q.kind === p.kind);
    const windows = ["main window", "site window"];
    p.role = p.kind === "korvane" ? "korvane" :
      same.length === 2 ? `${p.kind} (${windows[same.indexOf(p)]})` : `${p.kind} #${same.indexOf(p) + 1}`;
  }
  return found;
}

// Notes, in the page's own clock, the click on "Stop recording", the upload's request and reply
// (whether the page sends it with fetch or XMLHttpRequest) and the first "Recording saved".
const watchTheStop = `
  const bench = window.__bench = { clicked: null, uploadStarted: null, uploadEnded: null, saved: null };
  bench.done = new Promise((resolve) => {
    new MutationObserver((changes, observer) => {
      if (!document.body.textContent.includes("Recording saved")) return;
      bench.saved = performance.now();
      observer.disconnect();
      resolve();
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
  document.addEventListener("click", (event) => {
    if (bench.clicked === null && event.target.closest("#stoprec")) bench.clicked = performance.now();
  }, true);
  const isUpload = (url, method) => String(method).toUpperCase() === "POST" && /\\/recording$/.test(String(url));
  const fetched = window.fetch;
  window.fetch = function (resource, init = {}) {
    const url = resource instanceof Request ? resource.url : resource;
    const method = init.method ?? (resource instanceof Request ? resource.method : "GET");
    if (!isUpload(url, method)) return fetched.apply(this, arguments);
    bench.uploadStarted = performance.now();
    return fetched.apply(this, arguments).finally(() => { bench.uploadEnded = performance.now(); });
  };
  const open = XMLHttpRequest.prototype.open, send = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.open = function (method, url) {
    this.__benchUpload = isUpload(url, method);
    return open.apply(this, arguments);
  };
  XMLHttpRequest.prototype.send = function () {
    if (this.__benchUpload) {
      bench.uploadStarted = performance.now();
      this.addEventListener("loadend", () => { bench.uploadEnded = performance.now(); });
    }
    return send.apply(this, arguments);
  };`;

const waitForSaved = `
  const done = arguments[arguments.length - 1];
  const bench = window.__bench;
  const late = new Promise((resolve) => setTimeout(resolve, arguments[0]));
  Promise.race([bench.done, late]).then(() => done({
    clicked: bench.clicked, uploadStarted: bench.uploadStarted, uploadEnded: bench.uploadEnded, saved: bench.saved,
    toast: document.getElementById("toast")?.textContent ?? "",
  }));`;

async function curlUpload(service, token, flowId, moviePath) {
  const test = await service.request(token, "POST", "/v1/projects/clock/manual-tests", { flow: flowId, source: "desktop" });
  const { stdout } = await execFileAsync("curl", [
    "-sS", "-o", "/dev/null", "-w", "%{http_code} %{time_total}",
    "-H", `Authorization: Bearer ${token}`,
    "-F", `file=@${moviePath};type=video/quicktime;filename=recording.mov`,
    `${service.origin}/v1/projects/clock/manual-tests/${test._id}/recording`,
  ]);
  const [status, total] = stdout.trim().split(" ");
  if (status !== "200") throw new Error(`curl's upload answered ${status}`);
  return Number(total) * 1000;
}

// A movie the service takes for QuickTime, of bytes that do not repeat within a MiB.
function prepareMovie(path, size) {
  const file = openSync(path, "w");
  const headLength = writeQuickTimeHead(file, size);
  const block = Buffer.alloc(1 << 20);
  for (let i = 0; i < block.length; i += 4) block.writeUInt32LE((Math.imul(i, 2654435761) >>> 0), i);
  for (let written = headLength; written < size; written += block.length)
    writeSync(file, block, 0, Math.min(block.length, size - written), written);
  closeSync(file);
}

const folder = mkdtempSync(join(tmpdir(), "korvane-upload-bench-"));
const preparedMovie = join(folder, "prepared.mov");
const toolsLog = join(folder, "tools.log");
if (sizeMib) prepareMovie(preparedMovie, sizeMib * 1048576);
const site = await startSiteServer();
const seedPath = join(folder, "seed.json");
writeFileSync(seedPath, JSON.stringify({
  users: [{ email, name: "Bench Tester" }],
  projects: [{
    slug: "clock", name: "Clock site", stagingUrl: `${site.origin}/clock.html`, members: [email],
    flows: [{ name: "Watch the clock", userType: null, steps: ["Watch it tick"], startUrl: `${site.origin}/clock.html` }],
  }],
}));
const service = await startService(seedPath);
// The prepared movie is hard-linked into the capture folder, so it must be on the same file
// system as the app's data (both under the temporary folder).
const standIn = sizeMib ? {
  PATH: `${fakeTools}:${process.env.PATH}`, FAKE_RECORDER: "links-movie", FAKE_MOVIE_SOURCE: preparedMovie,
  FAKE_TOOLS_LOG: toolsLog,
} : {};
const app = await startApp({ screen: "1440x900", env: standIn });
try {
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 20 * 60 * 1000 });
  const token = await service.token(email);
  await reloadWithStorage(driver, { kr_api: service.origin, kr_token: token });
  await click(driver, ".list button[data-flow]");
  await site.report("clock", 30000);
  await settledWindow(app.display, "Site under test");
  const flowId = (await withPageState(driver, "return state.test")).flow;

  await click(driver, "#rec");
  const stopButton = await css(driver, "#stoprec");
  if (sizeMib) {
    // The stand-in logs its start once it is ready for the interrupt.
    while (!existsSync(toolsLog)) await new Promise((resolve) => setTimeout(resolve, 50));
  } else {
    console.log(`recording the clock page for ${seconds} s ...`);
    await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  }

  await driver.executeScript(watchTheStop);
  const processes = namedProcesses(app);
  for (const p of processes) {
    p.before = statusKib(p.pid, "VmRSS:");
    p.sampled = p.before;
    // Resets the peak (VmHWM) to the present size, so what it reads afterwards is this stop's.
    writeFileSync(`/proc/${p.pid}/clear_refs`, "5");
  }
  const sampler = setInterval(() => {
    for (const p of processes) {
      try { p.sampled = Math.max(p.sampled, statusKib(p.pid, "VmRSS:")); } catch {}
    }
  }, 20);
  const clickedAt = performance.now();
  await stopButton.click();
  const seen = await driver.executeAsyncScript(waitForSaved, 15 * 60 * 1000);
  const wall = performance.now() - clickedAt;
  clearInterval(sampler);
  for (const p of processes) p.peak = Math.max(p.sampled, statusKib(p.pid, "VmHWM:"));
  if (seen.saved === null) throw new Error(`the page never showed "Recording saved" (toast: "${seen.toast}")`);

  const test = await withPageState(driver, "return state.test");
  let moviePath = preparedMovie;
  if (!sizeMib) {
    const stored = Buffer.from(await (await fetch(test.recording.url)).arrayBuffer());
    if (stored.length !== test.recording.size) throw new Error("the stored movie is not the size the service reported");
    moviePath = join(folder, "recording.mov");
    writeFileSync(moviePath, stored);
  } else if (test.recording.size !== sizeMib * 1048576) {
    throw new Error(`the service holds ${test.recording.size} bytes, not the prepared movie's ${sizeMib * 1048576}`);
  }
  const movie = { length: test.recording.size };
  const curlTimes = [];
  for (let i = 0; i < curlRuns; i++) curlTimes.push(await curlUpload(service, token, flowId, moviePath));

  const appMs = seen.saved - (seen.clicked ?? seen.saved - wall);
  const curlMs = median(curlTimes);
  const megabytes = movie.length / 1e6;
  const what = sizeMib ? `prepared movie of ${sizeMib} MiB` : `movie of ${seconds} s of the clock page`;
  console.log(`${what}: ${megabytes.toFixed(1)} MB (${movie.length} bytes)`);
  console.log(`app: click on "Stop recording" until "Recording saved": ${appMs.toFixed(0)} ms ` +
    `(wall time from the WebDriver click: ${wall.toFixed(0)} ms)`);
  if (seen.uploadStarted !== null && seen.uploadEnded !== null && seen.clicked !== null) {
    console.log(`  of which: until the page sends the upload (recorder stops, movie crosses the bridge) ` +
      `${(seen.uploadStarted - seen.clicked).toFixed(0)} ms; the upload, request to reply ` +
      `${(seen.uploadEnded - seen.uploadStarted).toFixed(0)} ms ` +
      `(${(megabytes / ((seen.uploadEnded - seen.uploadStarted) / 1000)).toFixed(0)} MB/s); ` +
      `reply to "Recording saved" ${(seen.saved - seen.uploadEnded).toFixed(0)} ms`);
  }
  console.log(`curl: the same bytes to the same endpoint, median of ${curlRuns}: ${curlMs.toFixed(0)} ms ` +
    `(${(megabytes / (curlMs / 1000)).toFixed(0)} MB/s; all: ${curlTimes.map((t) => t.toFixed(0)).join(", ")} ms)`);
  console.log(`ratio app/curl: ${(appMs / curlMs).toFixed(1)}`);
  console.log(`resident memory of the app's processes, MiB (before the click -> peak while saving):`);
  for (const p of processes) {
    console.log(`  ${p.role.padEnd(30)} pid ${String(p.pid).padEnd(8)} ${mib(p.before).padStart(5)} -> ${mib(p.peak).padStart(5)}`);
  }
  const sum = (field) => processes.reduce((total, p) => total + p[field], 0);
  console.log(`  ${"all".padEnd(43)} ${mib(sum("before")).padStart(5)} -> ${mib(sum("peak")).padStart(5)} ` +
    `(peaks of each, added; the movie is ${(movie.length / 1048576).toFixed(1)} MiB)`);
} finally {
  await app.stop();
  await service.stop();
  await site.close();
  rmSync(folder, { recursive: true, force: true });
}
