// A full disk is named: a screenshot that finds no room says so, and a recording that the disk
// cut short is handed over saying how long it is. The real app and capture tool on Xvfb, the
// capture folder a small tmpfs (which needs the right to mount; skipped where there is none).
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, statfsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { invoke, startApp } from "./support/app.mjs";
import { startSiteServer } from "../fixtures/site/server.mjs";

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const room = (folder) => {
  const disk = statfsSync(folder);
  return disk.bavail * disk.bsize;
};
// Takes all the disk's room left, in a file that is no capture.
const fill = (folder, name) =>
  execFileSync("fallocate", ["-l", String(Math.max(room(folder), 4096)), join(folder, name)]);

// The app on data whose capture folder is a tmpfs of 8 MiB, with a site page that keeps changing.
async function withSmallDisk(t, body) {
  const dataHome = mkdtempSync(join(tmpdir(), "korvane-full-"));
  const captures = join(dataHome, "korvane", "captures");
  mkdirSync(captures, { recursive: true, mode: 0o700 });
  try {
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=8m,mode=0700", "tmpfs", captures], { stdio: "ignore" });
  } catch {
    rmSync(dataHome, { recursive: true, force: true });
    t.skip("no tmpfs can be mounted here");
    return;
  }
  const site = await startSiteServer();
  const app = await startApp({ dataHome });
  try {
    await invoke(app.driver, "open_site", { url: `${site.origin}/scroller.html` });
    await body(app, captures);
  } finally {
    await app.stop();
    await site.close();
    execFileSync("umount", [captures]);
    rmSync(dataHome, { recursive: true, force: true });
  }
}

test("a screenshot on a full disk says the disk is full and leaves nothing behind", async (t) => {
  await withSmallDisk(t, async (app, captures) => {
    fill(captures, "filler");
    const shot = await invoke(app.driver, "screenshot", {});
    assert.equal(shot.rejected, "The disk is full. Free some space, then take the screenshot again.");
    assert.deepEqual(readdirSync(captures), ["filler"]);
  });
});

test("a recording the disk cut short is handed over with how long it is", async (t) => {
  await withSmallDisk(t, async (app, captures) => {
    assert.deepEqual(await invoke(app.driver, "start_recording", {}), { resolved: null });
    const started = Date.now();
    await pause(2000);
    fill(captures, "filler");
    await pause(4000);
    const recorded = (Date.now() - started) / 1000;
    const stopped = await invoke(app.driver, "stop_recording", {});
    const movie = stopped.resolved;
    assert.match(movie?.capture ?? "", /^recording-/, JSON.stringify(stopped));
    const said = movie.cut_short?.match(/^The disk is full, so the recording stopped after (\d+) s\. Free some space before you record again\.$/);
    assert.ok(said, `cut_short: ${movie.cut_short}`);
    const seconds = Number(said[1]);
    assert.ok(seconds >= 1 && seconds < recorded - 2, `${seconds} s said for ${recorded} s recorded, the disk full after 2`);
  });
});
