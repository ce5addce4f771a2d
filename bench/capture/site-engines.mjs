// The site in WebKit and in Chromium, in the same run of the real app on Xvfb with xfwm4:
// a screenshot of the site (WebKit: the capture tool reading the screen; Chromium: the page's
// own picture over DevTools) beside the one-frame ffmpeg x11grab of the same page, and the
// site's first paint after "Show the site" (open_site with no site window, until the page
// reports two animation frames drawn). Medians of `--runs N` (default 5).
//   node bench/capture/site-engines.mjs [--runs N]
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { invoke, startApp, takeCapture } from "../../tests/e2e/support/app.mjs";
import { startSiteServer } from "../../tests/fixtures/site/server.mjs";
import { geometryOf, windowsTitled } from "../../tests/fixtures/site/x11.mjs";

const runs = Number(process.argv[process.argv.indexOf("--runs") + 1]) || 5;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(0)} ms`;

async function timed(body) {
  const start = performance.now();
  await body();
  return performance.now() - start;
}

const title = (engine) => (engine === "WebKit" ? "Site under test" : "Quadrants - Chromium");

async function closeSiteWindow(name) {
  const [id] = await windowsTitled(app.display, name);
  execFileSync("xdotool", ["windowactivate", "--sync", id, "key", "--clearmodifiers", "ctrl+w"], { env: app.env });
  for (let i = 0; i < 100 && (await windowsTitled(app.display, name)).length; i++) await new Promise((r) => setTimeout(r, 50));
  for (let i = 0; i < 100; i++) {
    const { resolved } = await invoke(app.driver, "shell:window_title", { label: "site" });
    if (resolved === undefined) break;
    await new Promise((r) => setTimeout(r, 50));
  }
}

const home = mkdtempSync(join(tmpdir(), "korvane-bench-home-"));
const site = await startSiteServer();
const app = await startApp({ env: { HOME: home } });
const rows = [];
try {
  for (const engine of ["WebKit", "Chromium"]) {
    await invoke(app.driver, "choose_site_engine", { engine });
    const paints = [];
    for (let run = 0; run < runs; run++) {
      const name = `${engine}-${run}`;
      paints.push(await timed(async () => {
        await invoke(app.driver, "open_site", { url: `${site.origin}/quadrants.html?as=${name}` });
        await site.report(name);
      }));
      // Closed by the tester (Ctrl+W), so that the next "Show the site" opens a new window.
      if (run < runs - 1) await closeSiteWindow(title(engine));
    }
    const shots = [];
    for (let run = 0; run < runs; run++)
      shots.push(await timed(async () => {
        const shot = await takeCapture(app.driver, "screenshot");
        if (!shot.bytes) throw new Error(JSON.stringify(shot));
      }));
    const [id] = await windowsTitled(app.display, title(engine));
    const page = await geometryOf(app.display, id);
    const grabs = [];
    const out = join(app.tmpDir, "grab.png");
    for (let run = 0; run < runs; run++)
      grabs.push(await timed(async () => {
        execFileSync("ffmpeg", ["-loglevel", "error", "-y", "-f", "x11grab", "-video_size", `${page.width}x${page.height}`,
          "-i", `${app.display}+${page.x},${page.y}`, "-frames:v", "1", out], { env: app.env });
      }));
    rows.push({ engine, paint: median(paints), shot: median(shots), grab: median(grabs) });
  }
} finally {
  await app.stop();
  await site.close();
  rmSync(home, { recursive: true, force: true });
}
console.log(`medians of ${runs}: first paint after "Show the site"; screenshot through the bridge; ffmpeg one-frame grab`);
for (const { engine, paint, shot, grab } of rows)
  console.log(`${engine.padEnd(9)} paint ${ms(paint)}  screenshot ${ms(shot)}  ffmpeg ${ms(grab)}  screenshot/ffmpeg ${(shot / grab).toFixed(2)}`);
const [webkit, chromium] = rows;
console.log(`Chromium/WebKit: paint ${(chromium.paint / webkit.paint).toFixed(2)}, screenshot ${(chromium.shot / webkit.shot).toFixed(2)}`);
