// The capture tool on a desktop as the tester meets it: a screenshot of the site window through
// the bridge in the real app, with the tool taking the still itself, beside the same screenshot
// taken through ffmpeg's x11grab (the tool's way before, ffmpeg-tool.mjs), in the
// same run, the two apps asked in turn.
//   node bench/capture/desktop.mjs      (KORVANE_BIN_DIR picks another build folder)
import { run, startApp } from "../../tests/e2e/support/app.mjs";
import { startSiteServer } from "../../tests/fixtures/site/server.mjs";
import { throughFfmpeg } from "./ffmpeg-tool.mjs";

const rounds = 15;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// From the call in the page until the whole picture is there.
const timeScreenshot = (app) => run(app.driver, `
  const start = performance.now();
  const buffer = await window.__KORVANE__.core.invoke("screenshot", {});
  if (!(buffer instanceof ArrayBuffer) || buffer.byteLength === 0) throw new Error("no picture");
  return performance.now() - start;`);

async function appShowingTheSite(site, as, env) {
  const app = await startApp({ env });
  await run(app.driver, `await window.__KORVANE__.core.invoke("open_site", { url: arguments[0] });`,
    `${site.origin}/quadrants.html?as=${as}`);
  await site.report(as);
  return app;
}

const site = await startSiteServer();
const direct = await appShowingTheSite(site, "direct", {});
const ffmpeg = await appShowingTheSite(site, "ffmpeg", throughFfmpeg);
try {
  const times = { direct: [], ffmpeg: [] };
  for (let i = 0; i < rounds; i++) {
    times.direct.push(await timeScreenshot(direct));
    times.ffmpeg.push(await timeScreenshot(ffmpeg));
  }
  const [mine, before] = [median(times.direct), median(times.ffmpeg)];
  console.log(`screenshot of the 1000 x 860 site window through the bridge, median of ${rounds}: ` +
    `${mine.toFixed(1)} ms (${Math.min(...times.direct).toFixed(1)}-${Math.max(...times.direct).toFixed(1)}); ` +
    `reference, the same through ffmpeg's x11grab: ${before.toFixed(1)} ms ` +
    `(${Math.min(...times.ffmpeg).toFixed(1)}-${Math.max(...times.ffmpeg).toFixed(1)}); ` +
    `ratio ${(mine / before).toFixed(3)} (target <= 0.25)`);
} finally {
  await direct.stop();
  await ffmpeg.stop();
  await site.close();
}
