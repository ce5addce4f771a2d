// The capture tool on a desktop as the tester meets it: a screenshot of the site window through
// the bridge in the real app, with the tool taking the still itself, beside the same screenshot
// taken through ffmpeg's x11grab (the tool's way before, ffmpeg-tool.mjs), in the
// same run, the apps asked in turn.
// With --xwayland the tool's screenshot is also taken under XWayland on a headless Weston and
// on a headless mutter, from the windows' own pixels; x11grab reads the root window, which
// holds nothing there, so the reference stays on Xvfb.
//   node bench/capture/desktop.mjs [--xwayland]     (KORVANE_BIN_DIR picks another build folder)
import { run, startApp } from "../../tests/e2e/support/app.mjs";
import { startSiteServer } from "../../tests/fixtures/site/server.mjs";
import { throughFfmpeg } from "./ffmpeg-tool.mjs";

const rounds = 15;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const range = (values) => `${Math.min(...values).toFixed(1)}-${Math.max(...values).toFixed(1)}`;

// From the call in the page until the whole picture is there.
const timeScreenshot = (app) => run(app.driver, `
  const start = performance.now();
  const invoke = window.__KORVANE__.core.invoke;
  const { capture } = await invoke("screenshot", {});
  const buffer = await (await invoke("read_capture", { capture })).arrayBuffer();
  await invoke("release_capture", { capture });
  if (buffer.byteLength === 0) throw new Error("no picture");
  return performance.now() - start;`);

async function appShowingTheSite(site, as, options) {
  const app = await startApp(options);
  await run(app.driver, `await window.__KORVANE__.core.invoke("open_site", { url: arguments[0] });`,
    `${site.origin}/quadrants.html?as=${as}`);
  await site.report(as);
  return app;
}

// [name, startApp's options]; the first is the reference the others are set beside.
const subjects = [
  ["the same through ffmpeg's x11grab on Xvfb with xfwm4", { env: throughFfmpeg }],
  ["the tool on Xvfb with xfwm4", {}],
  ...(process.argv.includes("--xwayland")
    ? [["the tool under XWayland on Weston", { desktop: "weston" }], ["the tool under XWayland on mutter", { desktop: "mutter" }]]
    : []),
];

const site = await startSiteServer();
const apps = [];
try {
  for (const [n, [, options]] of subjects.entries()) apps.push(await appShowingTheSite(site, `app-${n}`, options));
  const times = apps.map(() => []);
  for (let i = 0; i < rounds; i++)
    for (const [n, app] of apps.entries()) times[n].push(await timeScreenshot(app));
  const reference = median(times[0]);
  console.log(`screenshot of the site window's page through the bridge, median of ${rounds} (target ratio <= 0.25):`);
  for (const [n, [name]] of subjects.entries())
    console.log(`  ${name}: ${median(times[n]).toFixed(1)} ms (${range(times[n])})` +
      (n === 0 ? " (reference)" : `; ratio ${(median(times[n]) / reference).toFixed(3)}`));
} finally {
  for (const app of apps) await app.stop();
  await site.close();
}
