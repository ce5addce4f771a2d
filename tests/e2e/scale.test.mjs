// The real app on each desktop at scale 2, a 2880 × 1800 screen shown as 1440 × 900: the frames
// side by side, and a screenshot that is the site's page and only it. One app start per desktop.
// Two kinds of scale 2 meet the app: on Xvfb and mutter the X screen is in pixels and GTK draws
// at scale 2 (GDK_SCALE, as a desktop's settings daemon would say); KWin and Weston scale X
// clients themselves, so X and GTK work at scale 1 on a 1440 × 900 X screen, and the picture is
// the window's own pixels, not the compositor's enlargement of them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { invoke, startApp, takeCapture } from "./support/app.mjs";
import { desktopKinds } from "./support/desktops.mjs";
import { assertShowsQuadrants, decodePng } from "./support/media.mjs";
import { westonView } from "./support/weston.mjs";
import { startSiteServer } from "../fixtures/site/server.mjs";
import { settledFrame, settledWindow, workAreaOf } from "../fixtures/site/x11.mjs";

const run = promisify(execFile);
const pixels = { width: 2880, height: 1800 };

// The scale of the compositor's output, as a Wayland client hears it (wl_output).
async function outputScale(env) {
  const { stdout } = await run("weston-info", [], { env: { ...process.env, ...env } });
  return Number(stdout.match(/scale: (\d+)/)?.[1]);
}

// Weston's frame is no X property: its scene graph shows the frame window, 32 px of invisible
// shadow around the frame.
async function westonFrame(env, title) {
  const shadow = 32;
  const view = await westonView(env, title);
  return { x: view.x + shadow, y: view.y + shadow, width: view.width - 2 * shadow, height: view.height - 2 * shadow,
    page: await settledWindow(env, title) };
}

const desktops = [
  { kind: "x11", appScale: 2 },
  { kind: "mutter-x11", appScale: 2 },
  { kind: "mutter", appScale: 2, composites: true },
  { kind: "kwin", appScale: 1, composites: true },
  { kind: "weston", appScale: 1, composites: true },
];

for (const { kind, appScale, composites } of desktops) {
  test(`on ${desktopKinds[kind]} at scale 2: the frames side by side, the screenshot the page's own`, async (t) => {
    const site = await startSiteServer();
    const app = await startApp({ desktop: kind, screen: `${pixels.width}x${pixels.height}`, scale: 2 });
    try {
      const env = app.desktopEnv;
      if (composites) assert.equal(await outputScale(env), 2, "the compositor's output is at scale 2");
      const { resolved: environment } = await invoke(app.driver, "shell:environment", {});
      assert.equal(environment.screen.scale, appScale, "the app's windows are at the scale the desktop gives X clients");

      assert.deepEqual(await invoke(app.driver, "open_site", { url: `${site.origin}/quadrants.html?as=${kind}` }), { resolved: null });
      await site.report(kind);

      // The layout in X's pixels: from 30 below the work area's top, split at 1000 of 1440.
      const screen = { width: pixels.width / 2 * appScale, height: pixels.height / 2 * appScale };
      const work = (await workAreaOf(env)) ?? { x: 0, y: 0, ...screen };
      const frameOf = kind === "weston" ? westonFrame : settledFrame;
      const siteFrame = await frameOf(env, "Site under test");
      const mainFrame = await frameOf(env, "Korvane");
      t.diagnostic(`work area ${JSON.stringify(work)}; site ${JSON.stringify(siteFrame)}; checklist ${JSON.stringify(mainFrame)}`);
      const near = (a, b, what) => assert.ok(Math.abs(a - b) <= 1, `${what}: ${a}, expected ${b}`);
      near(siteFrame.x, work.x, "the site window's frame starts at the work area's left");
      near(siteFrame.y, work.y + 30 * appScale, "the site window's frame starts 30 below the work area's top");
      near(mainFrame.x, siteFrame.x + siteFrame.width, "the checklist's frame starts where the site's ends");
      near(mainFrame.y, siteFrame.y, "both frames start on one line");
      near(mainFrame.x + mainFrame.width, work.x + work.width, "the checklist's frame ends at the work area's right");

      // A page that starts on an odd pixel at scale 2 (mutter draws its title bar 37 px high
      // whatever the scale) is taken from the next whole unit: up to a pixel less each side.
      const shot = await takeCapture(app.driver, "screenshot");
      assert.ok(shot.bytes, `screenshot gave no capture: ${JSON.stringify(shot)}`);
      const picture = decodePng(shot.bytes);
      const page = siteFrame.page;
      t.diagnostic(`the page ${page.width} × ${page.height} at (${page.x}, ${page.y}), the picture ${picture.width} × ${picture.height}`);
      for (const side of ["width", "height"])
        assert.ok(picture[side] <= page[side] && picture[side] >= page[side] - 2 * (appScale - 1),
          `the picture's ${side} is ${picture[side]}, the page's ${page[side]}`);
      assertShowsQuadrants(picture);
    } finally {
      await app.stop();
      await site.close();
    }
  });
}
