// The site window with the real app under Xvfb: where the two windows stand, measured on the X
// server; a site window the tester arranged is kept, one the tester closed opens anew.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { invoke, startApp } from "./support/app.mjs";
import { startSiteServer } from "../fixtures/site/server.mjs";
import { settledWindow, windowsTitled } from "../fixtures/site/x11.mjs";

const mainMinimumWidth = 420;
const run = promisify(execFile);

// The windows get whole pixels, so a logical edge may land half a pixel either way.
function assertNear(actual, expected, what) {
  for (const key of Object.keys(expected))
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
  { screen: "1024x768", site: { x: 0, y: 30, width: 665.6, height: 728 }, main: { x: 665.6, y: 30, width: 358.4, height: 728 } },
];

for (const layout of layouts) {
  test(`on a ${layout.screen} screen the site fills the left and the checklist the right column`, async () => {
    await withAppAndSite(layout.screen, async (app, site) => {
      await openSite(app, site, "first");

      assertNear(await settledWindow(app.display, "Site under test"), layout.site, "site window");
      // Below its minimum width the main window keeps the minimum and overlaps the site window.
      const main = { ...layout.main, width: Math.max(layout.main.width, mainMinimumWidth) };
      assertNear(await settledWindow(app.display, "Korvane"), main, "main window");
    });
  });
}

test("a second call keeps the site window where the tester put it and shows the new address", async () => {
  await withAppAndSite("1440x900", async (app, site) => {
    await openSite(app, site, "first");
    const env = { ...process.env, DISPLAY: app.display };
    const moved = { x: 200, y: 150, width: 700, height: 500 };
    const firstSite = await settledWindow(app.display, "Site under test");
    await run("xdotool", ["windowmove", "--sync", firstSite.id, String(moved.x), String(moved.y)], { env });
    await run("xdotool", ["windowsize", "--sync", firstSite.id, String(moved.width), String(moved.height)], { env });
    const main = await settledWindow(app.display, "Korvane");
    await run("xdotool", ["windowmove", "--sync", main.id, "10", "10"], { env });

    await openSite(app, site, "second");

    const secondSite = await settledWindow(app.display, "Site under test");
    assert.equal(secondSite.id, firstSite.id, "the same site window");
    assertNear(secondSite, moved, "site window");
    assertNear(await settledWindow(app.display, "Korvane"), layouts[0].main, "main window");
  });
});

test("a site window the tester closed opens again at the left", async () => {
  await withAppAndSite("1440x900", async (app, site) => {
    await openSite(app, site, "first");
    const first = await settledWindow(app.display, "Site under test");
    const env = { ...process.env, DISPLAY: app.display };
    await run("xdotool", ["windowmove", first.id, "200", "150"], { env });
    await run("xdotool", ["windowfocus", "--sync", first.id], { env });
    await run("xdotool", ["key", "ctrl+w"], { env });
    for (let i = 0; i < 50 && (await windowsTitled(app.display, "Site under test")).length; i++)
      await new Promise((resolve) => setTimeout(resolve, 100));
    assert.deepEqual(await windowsTitled(app.display, "Site under test"), [], "the site window closed");

    await openSite(app, site, "again");

    assertNear(await settledWindow(app.display, "Site under test"), layouts[0].site, "new site window");
  });
});
