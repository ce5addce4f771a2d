// The real app on the desktops testers use, each started here as a headless Debian compositor
// with XWayland (or an X server with its window manager), GDK_BACKEND left to the app: the two
// windows' frames stand side by side in the work area, a screenshot is the site's page and
// only it, and a recording's last frame shows both windows. One app start per desktop. The
// usual display of the other tests is Xvfb with xfwm4, and Weston has wayland.test.mjs.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { invoke, run, startApp, takeCapture } from "./support/app.mjs";
import { desktopKinds } from "./support/desktops.mjs";
import { assertShowsQuadrants, decodePng, lastFrameOf, probeMovie, quadrants } from "./support/media.mjs";
import { startSiteServer } from "../fixtures/site/server.mjs";
import { settledFrame, workAreaOf } from "../fixtures/site/x11.mjs";

const screen = { width: 1440, height: 900 };

// The colour the checklist's page turns a second into the recording: a movie that shows it
// has read the checklist again after its first frame.
const checklistColour = [250, 120, 200];

// The movie's colours come back through 4:2:0 YUV: each quarter of the site's page is checked
// at its middle, near enough, and the checklist's page at its middle.
function assertShowsBothWindows(picture, site, main) {
  const colours = [[quadrants.topLeft, quadrants.topRight], [quadrants.bottomLeft, quadrants.bottomRight]];
  for (const [row, column] of [[0, 0], [0, 1], [1, 0], [1, 1]]) {
    const x = Math.round(site.x + site.width * (column * 2 + 1) / 4);
    const y = Math.round(site.y + site.height * (row * 2 + 1) / 4);
    const found = picture.rgb(x, y), expected = colours[row][column];
    assert.ok(found.every((value, i) => Math.abs(value - expected[i]) <= 12),
      `(${x}, ${y}) of the movie is ${found}, expected about ${expected}`);
  }
  const x = Math.round(main.x + main.width / 2), y = Math.round(main.y + main.height / 2);
  const found = picture.rgb(x, y);
  assert.ok(found.every((value, i) => Math.abs(value - checklistColour[i]) <= 12),
    `the checklist's page at (${x}, ${y}) is ${found} in the movie, expected about ${checklistColour}`);
  // Near its left edge lies mutter's invisible resize border of the site's frame, which once
  // came out black under XWayland (on X11 the compositor's shadow darkens it there).
  const edge = picture.rgb(main.x + 4, y);
  assert.ok(edge.some((value) => value > 40), `the checklist's page at (${main.x + 4}, ${y}) is ${edge} in the movie`);
}

// The layout's: the site's frame at the work area's left, 30 below its top, the checklist's
// from there to the work area's right, both inside it.
function assertSideBySide(work, siteFrame, mainFrame) {
  const near = (a, b, what) => assert.ok(Math.abs(a - b) <= 1, `${what}: ${a}, expected ${b}`);
  near(siteFrame.x, work.x, "the site window's frame starts at the work area's left");
  near(siteFrame.y, work.y + 30, "the site window's frame starts 30 below the work area's top");
  near(mainFrame.x, siteFrame.x + siteFrame.width, "the checklist's frame starts where the site's ends");
  near(mainFrame.y, siteFrame.y, "both frames start on one line");
  near(mainFrame.x + mainFrame.width, work.x + work.width, "the checklist's frame ends at the work area's right");
  for (const frame of [siteFrame, mainFrame])
    assert.ok(frame.y + frame.height <= work.y + work.height, `a frame ends at ${frame.y + frame.height}, below the work area`);
}

const desktops = ["mutter", "kwin", "mutter-x11"];

for (const kind of desktops) {
  test(`on ${desktopKinds[kind]}: the frames side by side, the screenshot the page's own, the recording both windows`, async (t) => {
    const site = await startSiteServer();
    const app = await startApp({ desktop: kind });
    const folder = mkdtempSync(join(tmpdir(), "korvane-desktop-movie-"));
    try {
      const env = app.desktopEnv;
      assert.deepEqual(await invoke(app.driver, "open_site", { url: `${site.origin}/quadrants.html?as=${kind}` }), { resolved: null });
      await site.report(kind);

      const work = (await workAreaOf(env)) ?? { x: 0, y: 0, ...screen };
      const siteFrame = await settledFrame(env, "Site under test");
      const mainFrame = await settledFrame(env, "Korvane");
      t.diagnostic(`work area ${JSON.stringify(work)}; site ${JSON.stringify(siteFrame)}; checklist ${JSON.stringify(mainFrame)}`);
      assertSideBySide(work, siteFrame, mainFrame);

      const shot = await takeCapture(app.driver, "screenshot");
      assert.ok(shot.bytes, `screenshot gave no capture: ${JSON.stringify(shot)}`);
      const picture = decodePng(shot.bytes);
      assert.deepEqual({ width: picture.width, height: picture.height },
        { width: siteFrame.page.width, height: siteFrame.page.height }, "the picture is the page's size");
      assertShowsQuadrants(picture);

      assert.deepEqual(await invoke(app.driver, "start_recording", {}), { resolved: null });
      await new Promise((resolve) => setTimeout(resolve, 1000));
      await run(app.driver, `document.body.insertAdjacentHTML("beforeend", '<div style="position: fixed; inset: 0; ' +
        'z-index: 2147483647; background: rgb(${checklistColour})"></div>');`);
      await new Promise((resolve) => setTimeout(resolve, 2000));
      const movie = await takeCapture(app.driver, "stop_recording");
      assert.ok(movie.bytes, `stop_recording gave no capture: ${JSON.stringify(movie)}`);
      const { seconds } = await probeMovie(movie.bytes, folder);
      assert.ok(seconds > 1 && seconds < 5, `the 3-second recording lasts ${seconds} s`);
      const frame = await lastFrameOf(movie.bytes, folder);
      assert.deepEqual({ width: frame.width, height: frame.height }, screen);
      assertShowsBothWindows(frame, siteFrame.page, mainFrame.page);
    } finally {
      rmSync(folder, { recursive: true, force: true });
      await app.stop();
      await site.close();
    }
  });
}

// Chromium draws its own frame, with a shadow inside its X window where a compositor runs: the
// frame the tester sees is placed by the layout all the same.
for (const kind of desktops) {
  test(`on ${desktopKinds[kind]}: Chromium's frame beside the checklist's, its screenshot the page's own`, async (t) => {
    const site = await startSiteServer();
    const home = mkdtempSync(join(tmpdir(), "korvane-home-"));
    const app = await startApp({ desktop: kind, env: { HOME: home } });
    try {
      const env = app.desktopEnv;
      await invoke(app.driver, "choose_site_engine", { engine: "Chromium" });
      assert.deepEqual(await invoke(app.driver, "open_site", { url: `${site.origin}/quadrants.html?as=${kind}` }), { resolved: null });
      await site.report(kind);

      const work = (await workAreaOf(env)) ?? { x: 0, y: 0, ...screen };
      const siteFrame = await settledFrame(env, "Quadrants - Chromium");
      const mainFrame = await settledFrame(env, "Korvane");
      t.diagnostic(`work area ${JSON.stringify(work)}; site ${JSON.stringify(siteFrame)}; checklist ${JSON.stringify(mainFrame)}`);
      assertSideBySide(work, siteFrame, mainFrame);

      const shot = await takeCapture(app.driver, "screenshot");
      assert.ok(shot.bytes, `screenshot gave no capture: ${JSON.stringify(shot)}`);
      const picture = decodePng(shot.bytes);
      // The page fills the frame but for its thin borders and its title bar.
      assert.ok(picture.width <= siteFrame.width && picture.width >= siteFrame.width - 20,
        `the page is ${picture.width} wide in a frame ${siteFrame.width} wide`);
      assert.ok(picture.height <= siteFrame.height - 20 && picture.height >= siteFrame.height - 120,
        `the page is ${picture.height} high in a frame ${siteFrame.height} high`);
      assertShowsQuadrants(picture);
    } finally {
      await app.stop();
      rmSync(home, { recursive: true, force: true });
      await site.close();
    }
  });
}
