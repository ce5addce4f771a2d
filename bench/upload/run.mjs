// Saving a long recording, in the real app against the real service on loopback: the site window
// shows a page that changes every second (tests/fixtures/site/pages/clock.html) while the app
// records the screen for N seconds, or, with --sizes, while a stand-in recorder
// (tests/fixtures/fake-tools, links-movie) hands over a prepared movie of each size in turn; then
// "Stop recording" is clicked and the time taken until the page shows "Recording saved" is
// measured, with the processor time of the app's processes (korvane, whose worker thread sends
// the movie, and its WebKit processes), that of the same processes left alone for as long again
// after it (their idle work), and their memory. Beside each save, interleaved, curl uploads the
// same movie bytes to the same service on other tests, with its own processor time, two ways
// (curl-upload.sh): as the app does (tus: a create, then one PATCH of the whole file; the same
// work at the service) and as a form to the recording route (multipart). It prints the
// medians of --runs of each, the ratios, and the resident memory of the app's processes just
// before the click and at their peak while saving.
// --shaped MBIT puts a relay of our own between both clients and the service, which lets
// through MBIT megabits a second each way after a 10 ms delay (a 20 ms round trip).
//   node bench/upload/run.mjs [--seconds N | --sizes MIB,MIB,...] [--runs N] [--shaped MBIT]
//                                   (default --sizes 64,256,1024 --runs 3; N seconds of recording
//                                   instead; needs a build: scripts/build; KORVANE_BIN_DIR picks
//                                   another build folder)
import { execFile } from "node:child_process";
import { closeSync, existsSync, mkdtempSync, openSync, readFileSync, rmSync, statSync, unlinkSync, writeFileSync, writeSync } from "node:fs";
import { createConnection, createServer } from "node:net";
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
const args = process.argv.slice(2);

function option(name, fallback) {
  const at = args.findIndex((arg) => arg === name || arg.startsWith(name + "="));
  if (at < 0) return fallback;
  return args[at].includes("=") ? args[at].split("=")[1] : args[at + 1];
}

function positive(name, text) {
  const number = Number(text);
  if (!Number.isFinite(number) || number <= 0) throw new Error(`${name} needs positive numbers`);
  return number;
}

const seconds = option("--seconds", null) === null ? null : positive("--seconds", option("--seconds"));
const sizes = seconds ? [null] : String(option("--sizes", "64,256,1024")).split(",").map((size) => positive("--sizes", size));
const runs = positive("--runs", option("--runs", 3));
const shapedMbit = option("--shaped", null) === null ? null : positive("--shaped", option("--shaped"));
const fakeTools = join(dirname(fileURLToPath(import.meta.url)), "../../tests/fixtures/fake-tools");
const email = "bench@example.com";
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mib = (kib) => (kib / 1024).toFixed(0);
const ticksPerSecond = 100;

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

// User and system time of a process so far, in seconds.
function processorSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "latin1").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;
}

// Notes, in the page's own clock, the click on "Stop recording" and the first "Recording saved".
const watchTheStop = `
  const bench = window.__bench = { clicked: null, saved: null };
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
  }, true);`;

const waitForSaved = `
  const done = arguments[arguments.length - 1];
  const bench = window.__bench;
  const late = new Promise((resolve) => setTimeout(resolve, arguments[0]));
  Promise.race([bench.done, late]).then(() => done({
    clicked: bench.clicked, saved: bench.saved, toast: document.getElementById("toast")?.textContent ?? "",
  }));`;

// One of curl's uploads of the movie to a new test (curl-upload.sh, "multipart" or "tus"): its
// time and processor time (bash's `time` of the children), in ms and s.
const curlUploadScript = join(dirname(fileURLToPath(import.meta.url)), "curl-upload.sh");
const curlAnswers = { multipart: "200", tus: "204" };

async function curlUpload(way, service, origin, token, flowId, moviePath) {
  const test = await service.request(token, "POST", "/v1/projects/clock/manual-tests", { flow: flowId, source: "desktop" });
  const { stdout, stderr } = await execFileAsync("bash", ["-c", 'TIMEFORMAT="%U %S"; time "$@"', "curl-upload",
    curlUploadScript, way, token, moviePath, String(statSync(moviePath).size),
    `${origin}/v1/projects/clock/manual-tests/${test._id}/recording`]);
  const [status, ...seconds] = stdout.trim().split(" ");
  if (status !== curlAnswers[way]) throw new Error(`curl's ${way} upload answered ${status}`);
  const [user, system] = stderr.trim().split("\n").at(-1).split(" ").map(Number);
  return { ms: seconds.reduce((total, s) => total + Number(s), 0) * 1000, cpu: user + system };
}

// A movie the service takes for QuickTime, of bytes that do not repeat within a MiB. Written
// anew at the same path, so the stand-in recorder links the new one.
function prepareMovie(path, size) {
  if (existsSync(path)) unlinkSync(path);
  const file = openSync(path, "w");
  const headLength = writeQuickTimeHead(file, size);
  const block = Buffer.alloc(1 << 20);
  for (let i = 0; i < block.length; i += 4) block.writeUInt32LE((Math.imul(i, 2654435761) >>> 0), i);
  for (let written = headLength; written < size; written += block.length)
    writeSync(file, block, 0, Math.min(block.length, size - written), written);
  closeSync(file);
}

// A link of `mbit` megabits a second each way with a 10 ms delay each way, on loopback.
async function startShapedRelay(targetOrigin, mbit) {
  const target = new URL(targetOrigin);
  const bytesPerMs = (mbit * 1e6) / 8 / 1000;
  const delayMs = 10;
  const shape = (from, to) => {
    let freeAt = 0;
    from.on("data", (chunk) => {
      const now = performance.now();
      freeAt = Math.max(now, freeAt) + chunk.length / bytesPerMs;
      if (freeAt - now > 20) from.pause();
      setTimeout(() => {
        to.write(chunk);
        if (from.isPaused() && freeAt - performance.now() <= 20) from.resume();
      }, freeAt - now + delayMs);
    });
    from.on("end", () => setTimeout(() => to.end(), Math.max(0, freeAt - performance.now()) + delayMs));
    from.on("error", () => to.destroy());
  };
  const server = createServer((client) => {
    const upstream = createConnection(Number(target.port), target.hostname);
    shape(client, upstream);
    shape(upstream, client);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, stop: () => server.close() };
}

const folder = mkdtempSync(join(tmpdir(), "korvane-upload-bench-"));
const preparedMovie = join(folder, "prepared.mov");
const toolsLog = join(folder, "tools.log");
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
const relay = shapedMbit ? await startShapedRelay(service.origin, shapedMbit) : null;
const origin = relay ? relay.origin : service.origin;
// The prepared movie is hard-linked into the capture folder, so it must be on the same file
// system as the app's data (both under the temporary folder).
const standIn = seconds ? {} : {
  PATH: `${fakeTools}:${process.env.PATH}`, FAKE_RECORDER: "links-movie", FAKE_MOVIE_SOURCE: preparedMovie,
  FAKE_TOOLS_LOG: toolsLog,
};
const app = await startApp({ screen: "1440x900", env: standIn });

// One save in the app: its time, the processor time of the app's processes, and their memory.
async function saveInApp(driver, sizeMib) {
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
    p.cpu = processorSeconds(p.pid);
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
  const seen = await driver.executeAsyncScript(waitForSaved, 30 * 60 * 1000);
  const wall = performance.now() - clickedAt;
  clearInterval(sampler);
  for (const p of processes) {
    p.peak = Math.max(p.sampled, statusKib(p.pid, "VmHWM:"));
    p.cpu = processorSeconds(p.pid) - p.cpu;
  }
  if (seen.saved === null) throw new Error(`the page never showed "Recording saved" (toast: "${seen.toast}")`);
  const test = await withPageState(driver, "return state.test");
  if (sizeMib && test.recording.size !== sizeMib * 1048576)
    throw new Error(`the service holds ${test.recording.size} bytes, not the prepared movie's ${sizeMib * 1048576}`);
  rmSync(toolsLog, { force: true });
  const ms = seen.saved - (seen.clicked ?? seen.saved - wall);
  const idleCpu = await idleProcessorSeconds(processes, wall);
  return { ms, cpu: processes.reduce((total, p) => total + p.cpu, 0), idleCpu, processes, test };
}

// The processor time of the same processes left on the same screen for `ms` after the save: the
// app's idle work, which the save's figure holds too.
async function idleProcessorSeconds(processes, ms) {
  const before = processes.map((p) => processorSeconds(p.pid));
  await new Promise((resolve) => setTimeout(resolve, ms));
  return processes.reduce((total, p, i) => total + processorSeconds(p.pid) - before[i], 0);
}

// A new test of the flow, for the next save; by script, as a toast may cover the buttons.
async function nextTest(driver) {
  const before = await withPageState(driver, "return state.test._id");
  await driver.executeScript("document.getElementById('back').click()");
  await driver.wait(() => driver.executeScript("return !!document.querySelector('.list button[data-flow]')"), 30000);
  await driver.executeScript("document.querySelector('.list button[data-flow]').click()");
  await driver.wait(async () => (await withPageState(driver, "return state.test?._id")) !== before &&
    driver.executeScript("return !!document.getElementById('rec')"), 30000);
}

try {
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 30 * 60 * 1000 });
  const token = await service.token(email);
  await reloadWithStorage(driver, { kr_api: origin, kr_token: token });
  await click(driver, ".list button[data-flow]");
  await site.report("clock", 30000);
  await settledWindow(app.display, "Site under test");
  const flowId = (await withPageState(driver, "return state.test")).flow;
  if (relay) console.log(`through a relay of ${shapedMbit} Mbit/s each way, 20 ms round trip`);

  for (const sizeMib of sizes) {
    const saves = [], curls = { tus: [], multipart: [] };
    let moviePath = preparedMovie;
    if (sizeMib) prepareMovie(preparedMovie, sizeMib * 1048576);
    for (let run = 0; run < runs; run++) {
      saves.push(await saveInApp(driver, sizeMib));
      if (!sizeMib && run === 0) {
        const recording = saves[0].test.recording;
        moviePath = join(folder, "recording.mov");
        writeFileSync(moviePath, Buffer.from(await (await fetch(recording.url)).arrayBuffer()));
      }
      for (const way of Object.keys(curls)) curls[way].push(await curlUpload(way, service, origin, token, flowId, moviePath));
      await nextTest(driver);
    }
    const bytes = saves[0].test.recording.size;
    const megabytes = bytes / 1e6;
    const appMs = median(saves.map((s) => s.ms)), appCpu = median(saves.map((s) => s.cpu));
    const what = sizeMib ? `prepared movie of ${sizeMib} MiB` : `movie of ${seconds} s of the clock page`;
    console.log(`\n${what}: ${megabytes.toFixed(1)} MB (${bytes} bytes), medians of ${runs} interleaved runs`);
    console.log(`  app, "Stop recording" to "Recording saved": ${appMs.toFixed(0)} ms (${(megabytes / (appMs / 1000)).toFixed(0)} MB/s; ` +
      `all: ${saves.map((s) => s.ms.toFixed(0)).join(", ")})`);
    const idleCpu = median(saves.map((s) => s.idleCpu));
    console.log(`  processor time, app's processes: ${appCpu.toFixed(2)} s (idle for as long after: ${idleCpu.toFixed(2)} s)`);
    for (const [way, uploads] of Object.entries(curls)) {
      const curlMs = median(uploads.map((c) => c.ms)), curlCpu = median(uploads.map((c) => c.cpu));
      console.log(`  curl, ${way.padEnd(9)}: ${curlMs.toFixed(0)} ms (${(megabytes / (curlMs / 1000)).toFixed(0)} MB/s; ` +
        `all: ${uploads.map((c) => c.ms.toFixed(0)).join(", ")}); processor ${curlCpu.toFixed(2)} s`);
      console.log(`    ratio app/curl: time ${(appMs / curlMs).toFixed(2)}, processor ${(appCpu / curlCpu).toFixed(2)}`);
    }
    const last = saves.at(-1).processes;
    const sum = (field) => last.reduce((total, p) => total + p[field], 0);
    console.log(`  resident memory of the app's processes in the last run, MiB (before the click -> peak while saving):`);
    for (const p of last)
      console.log(`    ${p.role.padEnd(30)} ${mib(p.before).padStart(5)} -> ${mib(p.peak).padStart(5)}  (processor ${p.cpu.toFixed(2)} s)`);
    console.log(`    ${"all".padEnd(30)} ${mib(sum("before")).padStart(5)} -> ${mib(sum("peak")).padStart(5)} ` +
      `(grew ${mib(sum("peak") - sum("before"))} MiB; peaks of each, added)`);
  }
} finally {
  await app.stop();
  relay?.stop();
  await service.stop();
  await site.close();
  rmSync(folder, { recursive: true, force: true });
}
