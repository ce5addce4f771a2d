// What a site under test may ask of the tester's desktop, and get: no file written, replaced or
// deleted, no permission, no window of its own; and the main window keeps the tester page.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { invoke, run, startApp } from "./support/app.mjs";
import { startSiteServer } from "../fixtures/site/server.mjs";
import { visibleWindows } from "../fixtures/site/x11.mjs";

// Every file under `folder`, with its contents.
function filesUnder(folder, found = {}) {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) filesUnder(path, found);
    else found[path] = readFileSync(path, "latin1");
  }
  return found;
}

// A home of the test's own, with a Downloads folder named in the desktop's user folders, and
// the tester's own file of the name the site will download, there and in the home itself.
function testersHome() {
  const home = mkdtempSync(join(tmpdir(), "korvane-home-"));
  mkdirSync(join(home, "Downloads"));
  mkdirSync(join(home, ".config"));
  writeFileSync(join(home, ".config", "user-dirs.dirs"), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
  for (const folder of [home, join(home, "Downloads")])
    writeFileSync(join(folder, "invoice-2026.pdf"), "the tester's own invoice");
  return home;
}

test("the site's downloads touch none of the tester's files, and its desktop requests are denied", async () => {
  const site = await startSiteServer();
  const home = testersHome();
  const before = filesUnder(home);
  const app = await startApp({ env: { HOME: home, XDG_CONFIG_HOME: join(home, ".config"), XDG_DOWNLOAD_DIR: join(home, "Downloads") } });
  try {
    const windowsBefore = await visibleWindows(app.display);
    assert.deepEqual(await invoke(app.driver, "open_site", { url: `${site.origin}/desktop-requests.html` }), { resolved: null });
    assert.deepEqual(await site.report("requests", 60000), {
      notification: null, location: null, camera: null, microphone: null, screen: null, popup: null,
    });
    // The last download is the page's own address; give WebKit the time a download would take.
    for (let i = 0; i < 100 && site.hits.filter((hit) => hit === "/download/invoice-2026.pdf").length < 2; i++)
      await new Promise((resolve) => setTimeout(resolve, 100));
    await new Promise((resolve) => setTimeout(resolve, 2000));

    assert.ok(site.hits.includes("/download/new-file.pdf"), JSON.stringify(site.hits));
    assert.equal(site.hits.filter((hit) => hit === "/download/invoice-2026.pdf").length, 2, JSON.stringify(site.hits));
    const after = filesUnder(home);
    const mine = (files) => Object.fromEntries(Object.entries(files).filter(([path]) => !relative(home, path).startsWith(".cache")));
    assert.deepEqual(mine(after), mine(before));
    assert.deepEqual(await visibleWindows(app.display), windowsBefore);
    assert.ok(!site.hits.includes("/plain.html?as=popup"));
  } finally {
    await app.stop();
    await site.close();
    rmSync(home, { recursive: true, force: true });
  }
});

test("the main window refuses every page but the tester page", async () => {
  const site = await startSiteServer();
  const app = await startApp();
  try {
    // Each way a page could leave: a link, a new window, a frame, a change of location.
    await run(app.driver, `
      const [origin] = arguments;
      const away = (as) => origin + "/plain.html?as=" + as;
      const link = document.createElement("a");
      link.href = away("link");
      document.body.append(link);
      link.click();
      window.open(away("popup"), "_blank");
      const frame = document.createElement("iframe");
      frame.src = away("frame");
      document.body.append(frame);
      location.href = away("location");`, site.origin);
    await new Promise((resolve) => setTimeout(resolve, 2000));
    assert.deepEqual(site.hits, []);
    assert.equal(await app.driver.getCurrentUrl(), "korvane://app/index.html");
    assert.deepEqual(await invoke(app.driver, "shell:app_name", {}), { resolved: "Korvane" });
  } finally {
    await app.stop();
    await site.close();
  }
});
