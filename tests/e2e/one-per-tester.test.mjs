// One Korvane per tester: a second start on the same data hands over to the first (the session
// bus's application name), and where it cannot reach the first, it leaves the first's captures
// alone, its running recording above all. The real apps on Xvfb.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { appBinary, invoke, processesOfRun, startApp } from "./support/app.mjs";

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const captureFolder = (app) => join(app.dataHome, "korvane", "captures");
const movies = (app) => (existsSync(captureFolder(app)) ? readdirSync(captureFolder(app)).filter((n) => n.endsWith(".mov")) : []);

async function until(done, limitMs, what) {
  const start = Date.now();
  while (Date.now() - start < limitMs) {
    if (await done()) return;
    await pause(100);
  }
  throw new Error(`${what} within ${limitMs} ms`);
}

async function recording(app) {
  assert.deepEqual(await invoke(app.driver, "start_recording", {}), { resolved: null });
  await until(() => movies(app).length > 0, 10000, "the movie begins");
  return movies(app)[0];
}

async function stopsWithItsMovie(app, movie) {
  const stopped = await invoke(app.driver, "stop_recording", {});
  assert.equal(stopped.resolved?.capture, movie, JSON.stringify(stopped));
  assert.ok(stopped.resolved.size > 0);
}

// Each app here is on a desktop, and a session bus, of its own: the second cannot reach the first.
test("a second app on the same data that cannot reach the first leaves the first's recording alone", async () => {
  const first = await startApp();
  let second;
  try {
    const movie = await recording(first);
    second = await startApp({ dataHome: first.dataHome });
    const leftovers = (await invoke(second.driver, "leftover_captures", {})).resolved;
    assert.deepEqual(leftovers, [], "the first's running movie is no leftover to the second");
    const released = await invoke(second.driver, "release_capture", { capture: movie });
    assert.match(released.rejected ?? "", /another Korvane that is running/);
    const read = await invoke(second.driver, "read_capture", { capture: movie });
    assert.match(read.rejected ?? "", /another Korvane that is running/);
    await pause(1000);
    await stopsWithItsMovie(first, movie);
  } finally {
    await second?.stop();
    await first.stop();
  }
});

test("on the same session bus, a second start on the same data hands over to the first and ends", async (t) => {
  const first = await startApp();
  try {
    const movie = await recording(first);
    const began = Date.now();
    const second = spawn(appBinary, [], { env: first.env, stdio: "ignore" });
    const status = await new Promise((resolve) => second.once("exit", (code, signal) => resolve(code ?? signal)));
    t.diagnostic(`the second start ended after ${Date.now() - began} ms`);
    assert.equal(status, 0);
    assert.equal(processesOfRun(first, /\/korvane$/).length, 1, "one app runs on this data");
    assert.deepEqual(movies(first), [movie]);
    await stopsWithItsMovie(first, movie);
  } finally {
    await first.stop();
  }
});
