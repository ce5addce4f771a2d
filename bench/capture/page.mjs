// The capture commands as the page meets them, in the real app: a screenshot with a tool that
// exits at once, and stop_recording of a 256 MiB movie, each beside a loopback fetch of the
// same bytes timed in the same page in the same run.
//   node bench/capture/page.mjs [screenshot|movie]      (KORVANE_BIN_DIR picks another build folder; build the
//                                     capture_bench target first, for its instant tool)
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { binDir, processesOfRun, run, startApp } from "../../tests/e2e/support/app.mjs";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const instantTool = resolve(binDir, "../bench/capture/instant-tool");
const fakeTools = join(repo, "tests/fixtures/fake-tools");
const shotSize = 256 * 1024;
const movieSize = 256 * 1024 * 1024;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function serve(bytes) {
  return new Promise((done) => {
    const server = createServer((request, response) => {
      response.setHeader("Access-Control-Allow-Origin", "*");
      response.setHeader("Content-Type", "application/octet-stream");
      response.end(bytes);
    });
    server.listen(0, "127.0.0.1", () => done(server));
  });
}

// Both sides are timed in the page, from the call until the whole ArrayBuffer is there; the
// capture is taken as the page takes it, described, read from a File, then released.
const timeInvoke = (app, command, size) => run(app.driver, `
  const invoke = window.__KORVANE__.core.invoke;
  const start = performance.now();
  const { capture } = await invoke(arguments[0], {});
  const buffer = await (await invoke("read_capture", { capture })).arrayBuffer();
  await invoke("release_capture", { capture });
  if (buffer.byteLength !== arguments[1]) throw new Error("reply of " + buffer.byteLength);
  return performance.now() - start;`, command, size);
const timeFetch = (app, server, size) => run(app.driver, `
  const start = performance.now();
  const buffer = await (await fetch(arguments[0])).arrayBuffer();
  if (buffer.byteLength !== arguments[1]) throw new Error("reply of " + buffer.byteLength);
  return performance.now() - start;`, `http://127.0.0.1:${server.address().port}/`, size);

function statusKib(pid, field) {
  const line = readFileSync(`/proc/${pid}/status`, "latin1").split("\n").find((l) => l.startsWith(field));
  return Number(line.split(/\s+/)[1]);
}

function uiProcess(app) {
  const [pid] = processesOfRun(app, /\/korvane$/);
  if (!pid) throw new Error("the app's process was not found");
  return pid;
}

async function screenshots() {
  const server = await serve(Buffer.alloc(shotSize, 0x70));
  const app = await startApp({ env: { PATH: `${instantTool}:${process.env.PATH}` } });
  try {
    const calls = 200, shot = [], fetched = [];
    for (let i = 0; i < calls; i++) {
      shot.push(await timeInvoke(app, "screenshot", shotSize));
      fetched.push(await timeFetch(app, server, shotSize));
    }
    console.log(`screenshot through the bridge, median of ${calls}: ${median(shot).toFixed(2)} ms per call ` +
      `(target <= 10 ms); reference, a loopback fetch of the same 256 KiB: ${median(fetched).toFixed(2)} ms`);
  } finally {
    await app.stop();
    server.close();
  }
}

async function largeMovie() {
  const folder = mkdtempSync(join(tmpdir(), "korvane-movie-bench-"));
  const source = join(folder, "movie.mov");
  const movie = Buffer.alloc(movieSize, 0x6d);
  writeFileSync(source, movie);
  const server = await serve(movie);
  const app = await startApp({
    env: { PATH: `${fakeTools}:${process.env.PATH}`, FAKE_RECORDER: "links-movie", FAKE_MOVIE_SOURCE: source },
  });
  try {
    await app.driver.manage().setTimeouts({ script: 600000 });
    const pid = uiProcess(app);
    const rounds = 3, stop = [], fetched = [], peak = [];
    for (let i = 0; i < rounds; i++) {
      await run(app.driver, `await window.__KORVANE__.core.invoke("start_recording", {});`);
      await new Promise((r) => setTimeout(r, 1000));
      const idle = statusKib(pid, "VmRSS:");
      writeFileSync(`/proc/${pid}/clear_refs`, "5");
      stop.push(await timeInvoke(app, "stop_recording", movieSize));
      peak.push((statusKib(pid, "VmHWM:") - idle) / 1024);
      fetched.push(await timeFetch(app, server, movieSize));
    }
    console.log(`stop_recording of a 256 MiB movie, median of ${rounds}: the page holds the ArrayBuffer after ` +
      `${median(stop).toFixed(0)} ms; reference, a loopback fetch of the same bytes: ${median(fetched).toFixed(0)} ms ` +
      `(ratio ${(median(stop) / median(fetched)).toFixed(2)})`);
    console.log(`stop_recording of a 256 MiB movie: peak resident memory of the UI process above idle ` +
      `${median(peak).toFixed(0)} MiB = ${(median(peak) / 256).toFixed(2)} x the movie (target <= 1.1 x)`);
  } finally {
    await app.stop();
    server.close();
    rmSync(folder, { recursive: true, force: true });
  }
}

if (process.argv[2] !== "movie") await screenshots();
if (process.argv[2] !== "screenshot") await largeMovie();
