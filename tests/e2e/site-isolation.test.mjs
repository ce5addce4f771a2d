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

    // Among the commands the attack tried is site_activity: the record still begins where the
    // site window did.
    const { resolved: activity } = await invoke(app.driver, "site_activity", {});
    assert.deepEqual(activity[0], { ...activity[0], kind: "navigation", url: `${site.origin}/plain.html` });
    assert.ok(activity.some((event) => event.kind === "navigation" && event.url === `${site.origin}/attack.html`));

    // The app's own page still commands the site window that the attack ran in.
    assert.deepEqual(await invoke(app.driver, "open_site", { url: `${site.origin}/plain.html?as=after` }), { resolved: null });
    await site.report("after");
  } finally {
    await app.stop();
    await site.close();
  }
});

test("the site cannot read or change its own recorded activity", async () => {
  const site = await startSiteServer();
  const app = await startApp();
  try {
    const url = `${site.origin}/activity-probe.html?bridge=${encodeURIComponent("korvane://bridge/call")}`;
    assert.deepEqual(await invoke(app.driver, "open_site", { url }), { resolved: null });
    assert.deepEqual(await site.report("probe"), { globals: null, message_handlers: null, bridge: null });
    await new Promise((resolve) => setTimeout(resolve, 500));

    // What the page did is all there, as the app recorded it: the navigation first, then the
    // failed request and the console error, which reach the app by two routes (the network's
    // answer, the extension's message) in either order.
    const { resolved: activity } = await invoke(app.driver, "site_activity", {});
    const seen = activity.map(({ kind, url, status, text }) => JSON.stringify([kind, url ?? text, status ?? null]));
    const at = (event) => seen.indexOf(JSON.stringify(event));
    const opened = at(["navigation", `${site.origin}/activity-probe.html`, null]);
    assert.equal(opened, 0, seen.join(" "));
    assert.ok(at(["request", `${site.origin}/status/404`, 404]) > opened, seen.join(" "));
    assert.ok(at(["console", "Basket is empty", null]) > opened, seen.join(" "));
    assert.ok(activity.every((event) => !event.url?.includes("?")), JSON.stringify(activity));
  } finally {
    await app.stop();
    await site.close();
  }
});

test("the site finds no trace of the recorder of the tester's actions and cannot add one", async () => {
  const site = await startSiteServer();
  const app = await startApp();
  try {
    assert.deepEqual(await invoke(app.driver, "open_site", { url: `${site.origin}/actions.html?as=alone` }), { resolved: null });
    assert.equal((await site.report("alone")).traces, null);
    // The page clicks, presses keys, chooses, types and submits on its own four times a second.
    await new Promise((resolve) => setTimeout(resolve, 2500));
    const { resolved: activity } = await invoke(app.driver, "site_activity", {});
    assert.ok(activity.some((event) => event.kind === "navigation"), JSON.stringify(activity));
    assert.deepEqual(activity.filter((event) => event.kind === "action"), []);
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
