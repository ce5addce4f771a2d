// The site window with the real app under Xvfb with a window manager: where the two windows'
// frames stand, measured on the X server; a site window the tester arranged is kept, one the
// tester closed opens anew.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { invoke, startApp } from "./support/app.mjs";
import { startSiteServer } from "../fixtures/site/server.mjs";
import { settledFrame, windowsTitled } from "../fixtures/site/x11.mjs";

const run = promisify(execFile);

// The windows get whole pixels, so a logical edge may land half a pixel either way.
function assertNear(actual, expected, what) {
  for (const key of ["x", "y", "width", "height"].filter((key) => key in expected))
    assert.ok(Math.abs(actual[key] - expected[key]) <= 1, `${what} ${key}: ${actual[key]}, expected about ${expected[key]}`);
}

async function withAppAndSite(screen, body) {
  const site = await startSiteServer();
  const app = await startApp({ screen });
  try {
    await body(app, site);
  } finally {
    await app.stop();
    await site.close();
  }
}

async function openSite(app, site, as) {
  assert.deepEqual(await invoke(app.driver, "open_site", { url: `${site.origin}/plain.html?as=${as}` }), { resolved: null });
  assert.equal((await site.report(as)).href, `${site.origin}/plain.html?as=${as}`);
}

const layouts = [
  { screen: "1440x900", site: { x: 0, y: 30, width: 1000, height: 860 }, main: { x: 1000, y: 30, width: 440, height: 860 } },
  // The column of 35 % would be narrower than the main window's minimum of 420 and xfwm4's
  // borders of 5 px: the main window stands wholly on the screen at its right edge, the site
  // window takes the rest.
  { screen: "1024x768", site: { x: 0, y: 30, width: 594, height: 728 }, main: { x: 594, y: 30, width: 430, height: 728 } },
];

for (const layout of layouts) {
  test(`on a ${layout.screen} screen the site fills the left and the checklist the right column`, async () => {
    await withAppAndSite(layout.screen, async (app, site) => {
      await openSite(app, site, "first");

      assertNear(await settledFrame(app.display, "Site under test"), layout.site, "site window");
      const main = await settledFrame(app.display, "Korvane");
      assertNear(main, layout.main, "main window");
      assert.ok(main.x + main.width <= Number(layout.screen.split("x")[0]), "the main window ends on the screen");
    });
  });
}

// One tester's session: arrange the site window, show the site again, close it, show it again.
test("the site window stays where the tester put it and, once closed, opens again at the left", async () => {
  await withAppAndSite("1440x900", async (app, site) => {
    const env = { ...process.env, DISPLAY: app.display };
    const xdotool = (...args) => run("xdotool", args.map(String), { env });
    await openSite(app, site, "first");
    const arranged = { x: 200, y: 150, width: 700, height: 500 };
    const first = await settledFrame(app.display, "Site under test");
    await xdotool("windowmove", "--sync", first.id, arranged.x, arranged.y);
    await xdotool("windowsize", "--sync", first.id, arranged.width, arranged.height);
    await xdotool("windowmove", "--sync", (await settledFrame(app.display, "Korvane")).id, 10, 10);
    const arrangedFrame = await settledFrame(app.display, "Site under test");
    assertNear(arrangedFrame, { x: arranged.x, y: arranged.y }, "arranged site window");

    await openSite(app, site, "second");

    const second = await settledFrame(app.display, "Site under test");
    assert.equal(second.id, first.id, "the same site window");
    assertNear(second, arrangedFrame, "arranged site window");
    assertNear(await settledFrame(app.display, "Korvane"), layouts[0].main, "main window");

    // Closed the way a tester does it: the File menu's Close Window key on the focused window.
    await xdotool("windowfocus", "--sync", second.id);
    await xdotool("key", "ctrl+w");
    for (let i = 0; i < 50 && (await windowsTitled(app.display, "Site under test")).length; i++)
      await new Promise((resolve) => setTimeout(resolve, 100));
    assert.deepEqual(await windowsTitled(app.display, "Site under test"), [], "the site window closed");

    await openSite(app, site, "third");

    assertNear(await settledFrame(app.display, "Site under test"), layouts[0].site, "new site window");
  });
});
