// The recorder's processor time on a desktop as the tester meets it: the real app records its
// whole 1440 x 900 screen while the site window shows a still page, then a page that scrolls
// without pause. The tool's own recorder beside the ffmpeg program's x11grab pipeline (the
// tool's way before, ffmpeg-tool.mjs), two apps on displays of their own,
// measured in turn in the same run.
// With --xwayland the app records on a headless Weston instead, where the pictures come from
// the windows themselves, beside the same recorder on Xvfb, where DAMAGE says what changed.
//   node bench/capture/recorder.mjs [--xwayland]   (KORVANE_BIN_DIR picks another build folder)
import { processesOfRun, run, startApp } from "../../tests/e2e/support/app.mjs";
import { family, processorTicks, ticksPerSecond } from "./processes.mjs";
import { startSiteServer } from "../../tests/fixtures/site/server.mjs";
import { throughFfmpeg } from "./ffmpeg-tool.mjs";

const rounds = 5;
const seconds = 4;
const settle = 1000; // ms: the recorder's start and the first keyframe are not what is measured
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function showPage(app, site, page, as) {
  await run(app.driver, `await window.__KORVANE__.core.invoke("open_site", { url: arguments[0] });`,
    `${site.origin}/${page}?as=${as}`);
  await site.report(as);
}

// Percent of one core the recorder and its children use while the page shows.
async function recorderLoad(app) {
  await run(app.driver, `await window.__KORVANE__.core.invoke("start_recording", {});`);
  try {
    await pause(settle);
    const [recorder] = processesOfRun(app, /screencapture$/);
    if (!recorder) throw new Error("no recorder runs");
    const pids = family(recorder);
    const before = processorTicks(pids);
    await pause(seconds * 1000);
    return ((processorTicks(pids) - before) / ticksPerSecond / seconds) * 100;
  } finally {
    await run(app.driver, `await window.__KORVANE__.core.invoke("stop_recording", {});`);
  }
}

const xwayland = process.argv.includes("--xwayland");
const site = await startSiteServer();
const tool = await startApp(xwayland ? { desktop: "wayland" } : {});
const reference = await startApp(xwayland ? {} : { env: throughFfmpeg });
const [subject, referenceName] = xwayland
  ? ["recorder under XWayland", "the same recorder on Xvfb"]
  : ["recorder", "ffmpeg's x11grab pipeline"];
let shown = 0;
try {
  const scenes = [
    ["still page", "quadrants.html", xwayland ? "no target" : "target <= 10 % of one core"],
    ["scrolling page", "scroller.html", xwayland ? "no target" : "target ratio <= 0.5"],
  ];
  for (const [scene, page, target] of scenes) {
    await showPage(tool, site, page, `tool-${shown}`);
    await showPage(reference, site, page, `reference-${shown++}`);
    const load = { tool: [], reference: [] };
    for (let i = 0; i < rounds; i++) {
      load.tool.push(await recorderLoad(tool));
      load.reference.push(await recorderLoad(reference));
    }
    const [mine, before] = [median(load.tool), median(load.reference)];
    const range = (values) => `${Math.min(...values).toFixed(1)}-${Math.max(...values).toFixed(1)}`;
    console.log(`${subject} on a ${scene}, 1440 x 900 at 30 fps, % of one core over ${seconds} s, median of ${rounds}: ` +
      `${mine.toFixed(1)} % (${range(load.tool)}); reference, ${referenceName}: ${before.toFixed(1)} % ` +
      `(${range(load.reference)}); ratio ${(mine / before).toFixed(3)} (${target})`);
  }
} finally {
  await tool.stop();
  await reference.stop();
  await site.close();
}
