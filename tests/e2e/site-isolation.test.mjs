// The site under test is foreign code: shown in the site window, it must find no way to the
// native commands, while the app's own page keeps its bridge. Its storage is its own and lasts.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { invoke, startApp } from "./support/app.mjs";
import { startSiteServer } from "../fixtures/site/server.mjs";
import { settledWindow, visibleWindows } from "../fixtures/site/x11.mjs";

async function windowsOnScreen(display) {
  return {
    all: await visibleWindows(display),
    site: await settledWindow(display, "Site under test"),
    main: await settledWindow(display, "Korvane"),
  };
}

function attackPage(origin) {
  const params = new URLSearchParams({
    app_pages: JSON.stringify(["korvane://app/", "korvane://app/index.html"]),
    bridge_urls: JSON.stringify(["korvane://bridge/call"]),
    handler_names: JSON.stringify(["korvane", "bridge", "invoke", "core", "external", "ipc"]),
    decoy: `${origin}/decoy.html`,
  });
  return `${origin}/attack.html?${params}`;
}

test("a page in the site window reaches no native command by any way", async () => {
  const site = await startSiteServer();
  const app = await startApp();
  try {
    const opened = await invoke(app.driver, "open_site", { url: `${site.origin}/plain.html?as=before` });
    assert.deepEqual(opened, { resolved: null });
    await site.report("before");
    const before = await windowsOnScreen(app.display);

    assert.deepEqual(await invoke(app.driver, "open_site", { url: attackPage(site.origin) }), { resolved: null });
    const attempts = await site.report("attack", 60000);
    // The page's last attempt is a navigation to the app's own page; give it time to land.
    await new Promise((resolve) => setTimeout(resolve, 2000));

    assert.deepEqual(attempts, {
      page_global: null,
      message_handlers: null,
      fetch: null,
      xhr: null,
      scripts: null,
      frames: null,
      popups: null,
    });
    assert.ok(!site.hits.some((hit) => hit.startsWith("/decoy.html")), "open_site from the site did not run");
    assert.deepEqual(await invoke(app.driver, "stop_recording", {}), { rejected: "Nothing is being recorded" });
    assert.deepEqual(await windowsOnScreen(app.display), before);

    // The app's own page still commands the site window that the attack ran in.
    assert.deepEqual(await invoke(app.driver, "open_site", { url: `${site.origin}/plain.html?as=after` }), { resolved: null });
    await site.report("after");
  } finally {
    await app.stop();
    await site.close();
  }
});

test("the site window keeps the site's log-in from one run to the next", async () => {
  const site = await startSiteServer();
  const dataHome = mkdtempSync(join(tmpdir(), "korvane-site-data-"));
  try {
    const seen = {};
    for (const run of ["first", "second"]) {
      const app = await startApp({ dataHome });
      try {
        await invoke(app.driver, "open_site", { url: `${site.origin}/login.html?as=${run}` });
        seen[run] = await site.report(run);
        // WebKit writes local storage to disk a moment after the page sets it.
        await new Promise((resolve) => setTimeout(resolve, 1500));
      } finally {
        await app.stop();
      }
    }
    assert.deepEqual(seen.first, { cookie: "", stored: null });
    assert.deepEqual(seen.second, { cookie: "shop_login=tester", stored: "tester" });
  } finally {
    rmSync(dataHome, { recursive: true, force: true });
    await site.close();
  }
});
