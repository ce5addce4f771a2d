// The real app on a headless Wayland desktop (Weston with XWayland), GDK_BACKEND left to the
// app: where the compositor shows the windows, and what a screenshot through the bridge holds.
import { test } from "node:test";
import assert from "node:assert/strict";
import { invoke, run, startApp, takeCapture } from "./support/app.mjs";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { assertShowsQuadrants, decodePng, lastFrameOf, probeMovie } from "./support/media.mjs";
import { westonView } from "./support/weston.mjs";
import { startSiteServer } from "../fixtures/site/server.mjs";
import { settledWindow, windowsTitled } from "../fixtures/site/x11.mjs";

const screen = { width: 1440, height: 900 };

// The colours of tests/fixtures/site/pages/quadrants.html, one per quarter of the page.
const quadrants = [[[200, 30, 30], [30, 160, 60]], [[40, 60, 200], [230, 200, 40]]];

// A movie's colours come back through 4:2:0 YUV, so each quarter is checked at its middle, near
// enough: a black movie, or one of the wrong place, fails.
function assertQuartersNear(picture, page) {
  for (const [row, column] of [[0, 0], [0, 1], [1, 0], [1, 1]]) {
    const x = Math.round(page.x + page.width * (column * 2 + 1) / 4);
    const y = Math.round(page.y + page.height * (row * 2 + 1) / 4);
    const found = picture.rgb(x, y), expected = quadrants[row][column];
    assert.ok(found.every((value, i) => Math.abs(value - expected[i]) <= 12),
      `(${x}, ${y}) of the movie is ${found}, expected about ${expected}`);
  }
}

async function withAppAndSite(options, body) {
  const site = await startSiteServer();
  const app = await startApp({ desktop: "wayland", ...options });
  try {
    await body(app, site);
  } finally {
    await app.stop();
    await site.close();
  }
}

test("on a Wayland desktop the windows are X windows, their frames side by side, a screenshot the site's page, a recording shows the site", async (t) => {
  await withAppAndSite({}, async (app, site) => {
    assert.deepEqual(await invoke(app.driver, "open_site", { url: `${site.origin}/quadrants.html?as=wayland` }), { resolved: null });
    await site.report("wayland");

    // On the X display at all: the app chose XWayland by itself. The layout holds for the frames
    // Weston shows (a 6-px border, a 27-px title bar; its frame window also holds a 32-px
    // invisible shadow around them): from (0, 30), split at 1000, ending at the screen's edges.
    const page = await settledWindow(app.display, "Site under test");
    const main = await settledWindow(app.display, "Korvane");
    const shown = await westonView(app.desktopEnv, "Site under test");
    t.diagnostic(`the site's page at ${JSON.stringify(page)}, the checklist's at ${JSON.stringify(main)}; ` +
      `Weston shows the site window's frame, its shadow included, at ${JSON.stringify(shown)}, the main window's at ` +
      JSON.stringify(await westonView(app.desktopEnv, "Korvane")));
    const border = 6, title = 27, shadow = 32;
    assert.deepEqual({ x: shown.x + shadow, y: shown.y + shadow }, { x: 0, y: 30 }, "Weston shows the site's frame at (0, 30)");
    assert.deepEqual(page, { id: page.id, x: border, y: 30 + title, width: 1000 - 2 * border, height: 860 - title - border });
    assert.deepEqual(main, { id: main.id, x: 1000 + border, y: 30 + title, width: 440 - 2 * border, height: 860 - title - border });

    const shot = await takeCapture(app.driver, "screenshot");
    assert.ok(shot.bytes, `screenshot gave no capture: ${JSON.stringify(shot)}`);
    const picture = decodePng(shot.bytes);
    assert.deepEqual({ width: picture.width, height: picture.height }, { width: page.width, height: page.height });
    assertShowsQuadrants(picture);

    // The root window holds no picture there: the movie is made from the windows themselves,
    // each read again where it changed. The checklist turns pink a second in: its new pixels
    // must be in the last frame, not those of the first.
    assert.deepEqual(await invoke(app.driver, "start_recording", {}), { resolved: null });
    await new Promise((resolve) => setTimeout(resolve, 1000));
    await run(app.driver, `document.body.insertAdjacentHTML("beforeend",
      '<div style="position: fixed; inset: 0; z-index: 2147483647; background: rgb(250, 120, 200)"></div>');`);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const movie = await takeCapture(app.driver, "stop_recording");
    assert.ok(movie.bytes, `stop_recording gave no capture: ${JSON.stringify(movie)}`);
    const folder = mkdtempSync(join(tmpdir(), "korvane-wayland-movie-"));
    try {
      // It ends at the stop: a recorder that reads the windows more slowly than its frame rate
      // once never saw the interrupt, and the app killed it 20 s later.
      const { seconds } = await probeMovie(movie.bytes, folder);
      assert.ok(seconds > 0 && seconds < 5, `the 2-second recording lasts ${seconds} s`);
      const frame = await lastFrameOf(movie.bytes, folder);
      assert.deepEqual({ width: frame.width, height: frame.height }, screen);
      assertQuartersNear(frame, page);
      const checklist = frame.rgb(Math.round(main.x + main.width / 2), Math.round(main.y + main.height / 2));
      assert.ok(checklist.every((value, i) => Math.abs(value - [250, 120, 200][i]) <= 12),
        `the checklist's middle is ${checklist} in the last frame, expected about 250,120,200`);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });
});

test("with native Wayland windows, as the user may choose, a screenshot fails with Linux's words for it", async () => {
  await withAppAndSite({ env: { GDK_BACKEND: "wayland" } }, async (app, site) => {
    // Wayland gives the app's windows no places: the page is told, for the tester to arrange them.
    assert.deepEqual(await invoke(app.driver, "open_site", { url: `${site.origin}/quadrants.html?as=native` }),
      { resolved: { placement: "refused" } });
    await site.report("native");
    assert.deepEqual(await windowsTitled(app.display, "Site under test"), [], "the site window is no X window");
    assert.deepEqual(await takeCapture(app.driver, "screenshot"), {
      rejected: "The screenshot did not work: this desktop lets Korvane read no other window's pixels, so start Korvane on an X11 session or with XWayland (leave GDK_BACKEND unset).",
    });
  });
});
