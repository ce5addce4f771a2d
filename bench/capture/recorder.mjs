// The recorder's processor time on a desktop as the tester meets it: the real app records its
// whole 1440 x 900 screen while the site window shows a still page, then a page that scrolls
// without pause, and the pictures a second each movie holds beside those the scrolling page
// drew meanwhile (what any recorder could have taken). The tool's own recorder beside the
// ffmpeg program's x11grab pipeline (the tool's way before, ffmpeg-tool.mjs), two apps on
// displays of their own, measured in turn in the same run.
// With --xwayland the app records under XWayland on a headless Weston and on a headless mutter,
// where the pictures come from the windows themselves, beside the same recorder on Xvfb with
// xfwm4, where the root window holds the screen; a third scene puts a window over the site's
// place that the X server paints anew 60 times a second (build/bin/painter), so that the
// pictures a second are the recorder's own pace, not the browser's.
//   node bench/capture/recorder.mjs [--xwayland]   (KORVANE_BIN_DIR picks another build folder)
import { execFile, spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { binDir, processesOfRun, run, startApp, takeCapture } from "../../tests/e2e/support/app.mjs";
import { family, processorTicks, ticksPerSecond } from "./processes.mjs";
import { startSiteServer } from "../../tests/fixtures/site/server.mjs";
import { throughFfmpeg } from "./ffmpeg-tool.mjs";

const rounds = 5;
const seconds = 4;
const settle = 1000; // ms: the recorder's start and the first keyframe are not what is measured
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const range = (values) => `${Math.min(...values).toFixed(1)}-${Math.max(...values).toFixed(1)}`;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const scratch = mkdtempSync(join(tmpdir(), "korvane-recorder-bench-"));

async function showPage(app, site, page, as) {
  await run(app.driver, `await window.__KORVANE__.core.invoke("open_site", { url: arguments[0] });`,
    `${site.origin}/${page}?as=${as}`);
  await site.report(as);
}

// Pictures a second in a movie: a picture that stays is one frame held, so every packet is a
// picture taken (but the one a held picture gets once a second, at a fragment's start).
async function picturesPerSecond(movie) {
  const file = join(scratch, "movie.mov");
  writeFileSync(file, movie);
  const { stdout } = await promisify(execFile)("ffprobe", ["-v", "error", "-select_streams", "v:0", "-count_packets",
    "-show_entries", "stream=nb_read_packets:format=duration", "-of", "json", file]);
  const { streams, format } = JSON.parse(stdout);
  return Number(streams[0].nb_read_packets) / Number(format.duration);
}

// Percent of one core the recorder and its children use while the page shows, the movie, and
// how many pictures a second the page drew meanwhile where it counts them (`counted`, the name
// of its report).
async function recorderLoad(app, site, counted) {
  const drawn = async () => (counted ? site.report(counted) : null);
  await run(app.driver, `await window.__KORVANE__.core.invoke("start_recording", {});`);
  let measured, failure;
  try {
    await pause(settle);
    const [recorder] = processesOfRun(app, /screencapture$/);
    if (!recorder) throw new Error("no recorder runs");
    const pids = family(recorder);
    const [before, drawnBefore] = [processorTicks(pids), await drawn()];
    await pause(seconds * 1000);
    const [after, drawnAfter] = [processorTicks(pids), await drawn()];
    measured = {
      load: ((after - before) / ticksPerSecond / seconds) * 100,
      drawn: counted ? ((drawnAfter.frames - drawnBefore.frames) * 1000) / (drawnAfter.at - drawnBefore.at) : NaN,
    };
  } catch (error) {
    failure = error;
  }
  const movie = await takeCapture(app.driver, "stop_recording");
  if (failure || !movie.bytes)
    throw new Error(`${failure?.message ?? "no movie"}; stop_recording gave ${JSON.stringify(movie).slice(0, 300)}`);
  return { ...measured, movie: movie.bytes };
}

const xwayland = process.argv.includes("--xwayland");
// [name, startApp's options]; the first is the reference the others are set beside.
const subjects = xwayland
  ? [["the recorder on Xvfb with xfwm4 (root window, DAMAGE)", {}],
     ["the recorder under XWayland on Weston", { desktop: "weston" }],
     ["the recorder under XWayland on mutter", { desktop: "mutter" }]]
  : [["ffmpeg's x11grab pipeline", { env: throughFfmpeg }], ["the recorder", {}]];
// [scene, the site's page, target, whether the painter stands over the site window].
const scenes = [
  ["still page", "quadrants.html", xwayland ? "target <= 5 % of one core" : "target <= 10 % of one core"],
  ["scrolling page", "scroller.html", xwayland ? "target >= 20 pictures a second" : "target ratio <= 0.5"],
  ...(xwayland
    ? [["window of the site's size painted anew 60 times a second (bench/capture/painter.cpp, no browser)",
        "quadrants.html", "target >= 20 pictures a second", true]]
    : []),
];

// A window over the site's place that the X server paints 60 times a second, on the app's desktop.
function startPainter(app) {
  const painter = spawn(join(binDir, "painter"), ["0", "30", "1000", "860"],
    { env: { ...process.env, ...app.desktopEnv }, stdio: "ignore" });
  return () => painter.kill("SIGKILL");
}

const site = await startSiteServer();
const apps = [];
try {
  for (const [, options] of subjects) apps.push(await startApp(options));
  let shown = 0;
  for (const [scene, page, target, painted] of scenes) {
    const counts = page === "scroller.html";
    const loads = apps.map(() => []), pictures = apps.map(() => []), drawn = apps.map(() => []);
    // A page shown again moves the windows on Weston (docs/platforms.md): the still page is
    // shown once. Only the app being measured scrolls: the others' drawing would slow its page.
    if (!counts) for (const app of apps) await showPage(app, site, page, `app-${shown++}`);
    for (let i = 0; i < rounds; i++)
      for (const [n, app] of apps.entries()) {
        const as = `app-${shown++}`;
        if (counts) await showPage(app, site, page, as);
        const stopPainter = painted ? startPainter(app) : () => {};
        const measured = await recorderLoad(app, site, counts && `${as}-frames`).finally(stopPainter);
        if (counts) await showPage(app, site, "quadrants.html", `${as}-still`);
        loads[n].push(measured.load);
        pictures[n].push(await picturesPerSecond(measured.movie));
        drawn[n].push(measured.drawn);
      }
    console.log(`${scene}, 1440 x 900 at 30 fps, % of one core over ${seconds} s and pictures a second in the movie, ` +
      `median of ${rounds} (${target}):`);
    const reference = median(loads[0]);
    for (const [n, [name]] of subjects.entries())
      console.log(`  ${name}: ${median(loads[n]).toFixed(1)} % (${range(loads[n])}), ` +
        `${median(pictures[n]).toFixed(1)} pictures a second (${range(pictures[n])})` +
        (counts ? `, the page drew ${median(drawn[n]).toFixed(1)} a second (${range(drawn[n])})` : "") +
        (n === 0 ? " (reference)" : `; ratio to the reference's processor time ${(median(loads[n]) / reference).toFixed(3)}`));
  }
} finally {
  for (const app of apps) await app.stop();
  await site.close();
  rmSync(scratch, { recursive: true, force: true });
}
