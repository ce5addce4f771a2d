// Bytes per minute of the tool's movies as a tester makes them: the real app shows a page that
// scrolls without pause, then one whose whole picture changes every second (clock.html), and
// the tool's recorder records the whole 1440 x 900 screen with each encoder setting in turn
// (build/bin/encoder-trial <x264 preset> <seconds between keyframes>), its processor time
// measured beside. The reference, in the same run: the same frames (the tool's movie with the
// chosen settings, decoded) encoded by ffmpeg's libx264 at its default preset.
//   node bench/capture/movie-size.mjs [--seconds N] [--rounds N]   (default 10 s, 3 rounds)
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { binDir, run, startApp } from "../../tests/e2e/support/app.mjs";
import { startSiteServer } from "../../tests/fixtures/site/server.mjs";
import { processorTicks, ticksPerSecond } from "./processes.mjs";

const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at < 0 ? fallback : Number(process.argv[at + 1]);
};
const seconds = option("--seconds", 10);
const rounds = option("--rounds", 3);
const settle = 1000; // ms: the tool's start is not what is measured
const chosen = "superfast 10";
const settings = ["ultrafast 1", "ultrafast 10", "superfast 10", "veryfast 10"]; // the first: as before
const recorderTrial = join(binDir, "encoder-trial");
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function durationOf(movie) {
  const probed = spawnSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", movie],
    { encoding: "utf8" });
  return Number(probed.stdout.trim());
}

const bytesPerMinute = (movie) => (statSync(movie).size / durationOf(movie)) * 60;

// One recording of the screen as it shows: its bytes per minute and % of one core.
async function record(display, setting, movie) {
  rmSync(movie, { force: true });
  const recorder = spawn(recorderTrial, [...setting.split(" "), "-v", "-x", "-k", movie], {
    env: { ...process.env, DISPLAY: display },
    stdio: "inherit",
  });
  const ended = new Promise((resolve) => recorder.on("exit", resolve));
  while (!existsSync(movie)) await pause(20);
  await pause(settle);
  const before = processorTicks([recorder.pid]);
  await pause(seconds * 1000);
  const load = ((processorTicks([recorder.pid]) - before) / ticksPerSecond / seconds) * 100;
  recorder.kill("SIGINT");
  if ((await ended) !== 0) throw new Error(`the tool failed with ${setting}`);
  return { size: bytesPerMinute(movie), load };
}

function libx264Default(movie, encoded) {
  const made = spawnSync("ffmpeg", ["-v", "error", "-y", "-i", movie, "-c:v", "libx264", "-fps_mode", "passthrough",
    encoded]);
  if (made.status !== 0) throw new Error(`ffmpeg failed: ${made.stderr}`);
  return bytesPerMinute(encoded);
}

const mib = (bytes) => (bytes / 2 ** 20).toFixed(2);
const folder = mkdtempSync(join(tmpdir(), "korvane-movie-size-"));
const site = await startSiteServer();
const app = await startApp();
try {
  let shown = 0;
  for (const [scene, page] of [["scrolling page", "scroller.html"], ["page that changes every second", "clock.html"]]) {
    await run(app.driver, `await window.__KORVANE__.core.invoke("open_site", { url: arguments[0] });`,
      `${site.origin}/${page}?as=size-${shown}`);
    await site.report(`size-${shown++}`);
    const results = Object.fromEntries(settings.map((setting) => [setting, { size: [], load: [] }]));
    const reference = [];
    for (let round = 0; round < rounds; round++) {
      for (const setting of settings) {
        const movie = join(folder, `${setting.replace(" ", "-")}.mov`);
        const { size, load } = await record(app.display, setting, movie);
        results[setting].size.push(size);
        results[setting].load.push(load);
        if (setting === chosen) reference.push(libx264Default(movie, join(folder, "reference.mov")));
      }
    }
    const base = median(reference);
    console.log(`${scene}, 1440 x 900, ${seconds} s a recording, medians of ${rounds}; reference, the same frames ` +
      `through libx264 at its default preset: ${mib(base)} MiB a minute`);
    for (const setting of settings) {
      const size = median(results[setting].size);
      console.log(`  ${setting.padEnd(13)} (preset, s between keyframes): ${mib(size)} MiB a minute, ` +
        `ratio to the reference ${(size / base).toFixed(2)}, ${median(results[setting].load).toFixed(1)} % of one core` +
        `${setting === chosen ? "  <- the tool's settings" : ""}`);
    }
  }
} finally {
  await app.stop();
  await site.close();
  rmSync(folder, { recursive: true, force: true });
}
