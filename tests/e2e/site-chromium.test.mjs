// The site window in Chromium: the real app on Xvfb with xfwm4, Debian's Chromium driven over
// its DevTools pipe, the tester's home a folder of the test's own.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { execFileSync } from "node:child_process";
import { activityUntil, invoke, processesOfRun, startApp, takeCapture } from "./support/app.mjs";
import { click } from "./support/journey.mjs";
import { noteAtService, startShopService, startTheFlow } from "./support/shop.mjs";
import { assertShowsQuadrants, decodePng, pngSize } from "./support/media.mjs";
import { startSiteServer } from "../fixtures/site/server.mjs";
import { geometryOf, settledFrame, windowsTitled } from "../fixtures/site/x11.mjs";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Every live process whose command line names the folder: Chromium's, which all carry its
// profile's path, and the keeper's.
function processesNaming(folder) {
  const found = [];
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "latin1");
      if (stat.slice(stat.lastIndexOf(")") + 2)[0] === "Z") continue;
      if (readFileSync(`/proc/${pid}/cmdline`, "latin1").includes(folder)) found.push(Number(pid));
    } catch {}
  }
  return found;
}

async function noneLeftWithin(folder, ms) {
  for (let waited = 0; waited < ms && processesNaming(folder).length; waited += 100) await sleep(100);
  return processesNaming(folder);
}

async function withChromiumApp(body, { dataHome } = {}) {
  const home = mkdtempSync(join(tmpdir(), "korvane-home-"));
  const app = await startApp({ env: { HOME: home }, dataHome });
  try {
    await body(app, home);
  } finally {
    await app.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

test("the choice of Chromium is offered, kept for the next start, and reopens the site where it was", async () => {
  const site = await startSiteServer();
  const dataHome = mkdtempSync(join(tmpdir(), "korvane-kept-"));
  try {
    await withChromiumApp(async (app) => {
      const offered = await invoke(app.driver, "site_engines", {});
      assert.deepEqual(offered, { resolved: { engines: ["WebKit", "Chromium"], chosen: "WebKit" } });
      await invoke(app.driver, "open_site", { url: `${site.origin}/plain.html?as=first` });
      await site.report("first");
      const chosen = await invoke(app.driver, "choose_site_engine", { engine: "Chromium" });
      assert.ok(!("rejected" in chosen), JSON.stringify(chosen));
      // The same address, loaded again, now by Chromium.
      const loads = () => site.hits.filter((hit) => hit.startsWith("/plain.html?as=first")).length;
      for (let i = 0; i < 100 && loads() < 2; i++) await sleep(100);
      assert.equal(loads(), 2);
      const environment = await invoke(app.driver, "shell:environment", {});
      assert.match(environment.resolved.engine, /^Chromium \d+\.\d+\.\d+\.\d+$/);
      const refused = await invoke(app.driver, "choose_site_engine", { engine: "Netscape" });
      assert.deepEqual(refused, { rejected: "No such browser here: Netscape" });
    }, { dataHome });
    await withChromiumApp(async (app) => {
      const offered = await invoke(app.driver, "site_engines", {});
      assert.equal(offered.resolved.chosen, "Chromium");
    }, { dataHome });
  } finally {
    await site.close();
    rmSync(dataHome, { recursive: true, force: true });
  }
});

test("Chromium's window takes the site window's place, and its screenshot is the page's own pixels", async () => {
  const site = await startSiteServer();
  try {
    await withChromiumApp(async (app, home) => {
      await invoke(app.driver, "choose_site_engine", { engine: "Chromium" });
      const opened = await invoke(app.driver, "open_site", { url: `${site.origin}/quadrants.html?as=shot` });
      assert.deepEqual(opened, { resolved: null });
      await site.report("shot");
      // Chromium draws its own frame, its X window the frame and a thin edge around it (its
      // _GTK_FRAME_EXTENTS): the frame at the layout's place on the 1440 x 900 screen, beside
      // the checklist's.
      const frame = await settledFrame(app.display, "Quadrants - Chromium");
      assert.deepEqual({ x: frame.x, y: frame.y, width: frame.width, height: frame.height },
                       { x: 0, y: 30, width: 1000, height: 860 });
      const main = await settledFrame(app.display, "Korvane");
      assert.deepEqual({ x: main.x, y: main.y }, { x: 1000, y: 30 });

      const shot = await takeCapture(app.driver, "screenshot");
      assert.ok(shot.bytes, JSON.stringify(shot));
      const size = pngSize(shot.bytes);
      // The page inside Chromium's frame, below its title bar: nothing of the frame.
      assert.ok(size.width > 980 && size.width <= 1000, `width ${size.width}`);
      assert.ok(size.height > 760 && size.height < 860, `height ${size.height}`);
      assertShowsQuadrants(decodePng(shot.bytes));
      assert.equal(existsSync(join(home, ".config", "chromium")), false);
    });
  } finally {
    await site.close();
  }
});

test("the tester's click, the failed request and the console error reach the record; downloads are refused", async () => {
  const site = await startSiteServer();
  try {
    await withChromiumApp(async (app, home) => {
      // A crash dump of the tester's own Chromium, older than the 30 days Debian's launcher keeps.
      const pending = join(home, ".config", "chromium", "Crash Reports", "pending");
      mkdirSync(pending, { recursive: true });
      const dump = join(pending, "old.dmp");
      writeFileSync(dump, "dump");
      const old = new Date(Date.now() - 40 * 24 * 3600 * 1000);
      utimesSync(dump, old, old);
      await invoke(app.driver, "choose_site_engine", { engine: "Chromium" });
      await invoke(app.driver, "open_site", { url: `${site.origin}/payment.html?as=pay` });
      await site.report("pay");
      await invoke(app.driver, "site_activity", {});
      const [id] = await windowsTitled(app.display, "Payment - Chromium");
      const frame = await geometryOf(app.display, id);
      const env = { ...process.env, DISPLAY: app.display };
      execFileSync("xdotool", ["mousemove", "--sync", frame.x + 300, frame.y + 400, "click", "1"].map(String), { env });
      await site.report("pay-paid");
      const events = await activityUntil(app.driver, (event) => event.kind === "console");
      const lines = events.map(({ kind, method, url, status, text }) =>
        kind === "request" ? `${method} ${url} ${status}` : `${kind} ${text ?? url}`);
      assert.deepEqual(lines.filter((line) => !line.startsWith("navigation")), [
        'action Click button "Pay now"',
        `POST ${site.origin}/status/500 500`,
        "console Payment failed: total is undefined",
      ]);

      await invoke(app.driver, "open_site", { url: `${site.origin}/download/receipt.pdf` });
      await sleep(2000);
      assert.ok(site.hits.includes("/download/receipt.pdf"), "the site offered the download");
      const written = execFileSync("find", [home, "-name", "receipt*"]).toString().trim();
      assert.equal(written, "", "nothing of the download in the tester's home");
      const config = execFileSync("find", [join(home, ".config")]).toString().trim().split("\n");
      assert.deepEqual(config.map((path) => path.slice(home.length)),
                       ["/.config", "/.config/chromium", "/.config/chromium/Crash Reports",
                        "/.config/chromium/Crash Reports/pending", "/.config/chromium/Crash Reports/pending/old.dmp"]);
    });
  } finally {
    await site.close();
  }
});

test("no Chromium process is left 5 s after the app ends, or after it is killed", async () => {
  const site = await startSiteServer();
  try {
    for (const ending of ["quit", "kill"]) {
      const home = mkdtempSync(join(tmpdir(), "korvane-home-"));
      const app = await startApp({ env: { HOME: home } });
      const profile = join(app.dataHome, "korvane", "chromium");
      try {
        await invoke(app.driver, "choose_site_engine", { engine: "Chromium" });
        await invoke(app.driver, "open_site", { url: `${site.origin}/plain.html?as=${ending}` });
        await site.report(ending);
        assert.ok(processesNaming(profile).length > 2, "Chromium runs");
        if (ending === "kill")
          for (const pid of processesOfRun(app, /\/korvane$/)) process.kill(pid, "SIGKILL");
        else await app.driver.quit();
        assert.deepEqual(await noneLeftWithin(profile, 5000), [], `after the app's ${ending}`);
      } finally {
        await app.stop();
        rmSync(home, { recursive: true, force: true });
      }
    }
  } finally {
    await site.close();
  }
});

test("a step marked Broken in Chromium names the tester's click, the failed request and the console error", async () => {
  const site = await startSiteServer();
  const service = await startShopService(`${site.origin}/payment.html?as=shop`);
  try {
    await withChromiumApp(async (app) => {
      await invoke(app.driver, "choose_site_engine", { engine: "Chromium" });
      const journey = await startTheFlow(app, service, "Payment - Chromium");
      await site.report("shop");
      const [id] = await windowsTitled(app.display, "Payment - Chromium");
      const frame = await geometryOf(app.display, id);
      execFileSync("xdotool", ["mousemove", "--sync", frame.x + 300, frame.y + 400, "click", "1"].map(String),
                   { env: { ...process.env, DISPLAY: app.display } });
      await site.report("shop-paid");
      await sleep(500);
      await click(app.driver, 'button[data-i="0"][data-mark="failed"]');
      const note = await noteAtService(app, journey, 0, (text) => text.includes("Console:"), "the note did not reach the service");
      assert.match(note, /^1\. Click button "Pay now"$/m, note);
      assert.match(note, new RegExp(`^- POST ${site.origin}/status/500 → 500 at \\d\\d:\\d\\d:\\d\\d$`, "m"), note);
      assert.match(note, /^- Console: Payment failed: total is undefined at /m, note);
    });
  } finally {
    await service.stop();
    await site.close();
  }
});

function parentOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "latin1");
  return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
}

// Chromium's own processes under the app's keeper, by their part: "renderer", or "browser" for
// the one that has no --type. Chromium writes its processes' titles over their command lines
// and environment, where the run's mark is, so they are found as the keeper's descendants.
function chromiumProcesses(app, part) {
  const family = new Set(processesOfRun(app, /korvane-browser-keeper$/));
  const all = readdirSync("/proc").filter((name) => /^\d+$/.test(name)).map(Number);
  for (let grown = true; grown;) {
    grown = false;
    for (const pid of all) {
      try {
        if (!family.has(pid) && family.has(parentOf(pid))) grown = family.add(pid);
      } catch {}
    }
  }
  return [...family].filter((pid) => {
    // Its title, written in one piece; the pages of Chromium's own window are none of the site's.
    const argv = readFileSync(`/proc/${pid}/cmdline`, "latin1").split(/[\0 ]/);
    if (!argv[0].endsWith("/chromium") || argv.includes("--top-chrome-webui")) return false;
    const type = argv.find((argument) => argument.startsWith("--type="))?.slice("--type=".length);
    return (type ?? "browser") === part;
  });
}

function killEach(pids) {
  assert.ok(pids.length > 0, "there is a process to kill");
  for (const pid of pids) process.kill(pid, "SIGKILL");
}

// The crashes the site's activity tells, read until the site has navigated after the last one;
// with where it navigated.
async function crashesOfSite(app) {
  const events = [];
  const navigatedAfterCrash = () => events.findLastIndex((e) => e.kind === "navigation") > events.findLastIndex((e) => e.kind === "crash");
  for (let i = 0; i < 100 && !(events.some((e) => e.kind === "crash") && navigatedAfterCrash()); i++) {
    events.push(...(await invoke(app.driver, "site_activity", {})).resolved);
    await sleep(100);
  }
  return { crashes: events.filter((e) => e.kind === "crash").map((e) => e.text), address: events.findLast((e) => e.kind === "navigation")?.url };
}

test("a crash of Chromium's page or of the browser opens the site again at its address, up to three within a minute", async () => {
  const site = await startSiteServer();
  try {
    await withChromiumApp(async (app) => {
      const profile = join(app.dataHome, "korvane", "chromium");
      const loads = () => site.hits.filter((hit) => hit.startsWith("/payment.html?as=crash")).length;
      const loadedAgain = async (before, what) => {
        for (let i = 0; i < 300 && loads() <= before; i++) await sleep(100);
        assert.ok(loads() > before, `the site is loaded again after ${what}`);
      };
      await invoke(app.driver, "choose_site_engine", { engine: "Chromium" });
      await invoke(app.driver, "open_site", { url: `${site.origin}/payment.html?as=crash` });
      await site.report("crash");
      await invoke(app.driver, "site_activity", {});

      for (const part of ["renderer", "browser"]) {
        const before = loads();
        killEach(chromiumProcesses(app, part));
        // A screenshot asked for at once waits for its answer while the crash is told, so the
        // crash is read within that call, with nothing more coming down the pipe after it.
        const shot = takeCapture(app.driver, "screenshot");
        await loadedAgain(before, `its ${part} was killed`);
        await shot;
        const { crashes, address } = await crashesOfSite(app);
        assert.deepEqual(crashes, ["The site's page crashed and was loaded again"], part);
        assert.match(address, /\/payment\.html$/, part);
        // The page loaded again records the tester's actions as before, and the browser started
        // again stands where the first one stood.
        const frame = await settledFrame(app.display, "Payment - Chromium");
        assert.deepEqual({ x: frame.x, y: frame.y }, { x: 0, y: 30 }, part);
        execFileSync("xdotool", ["mousemove", "--sync", frame.x + 300, frame.y + 400, "click", "1"].map(String), { env: { ...process.env, DISPLAY: app.display } });
        const events = await activityUntil(app.driver, (event) => event.kind === "action");
        assert.deepEqual(events.filter((event) => event.kind === "action").map((event) => event.text), ['Click button "Pay now"'], part);
      }

      // The third crash within the minute: no Chromium again, the next read of the activity
      // says so, and the site shows again when the tester asks.
      killEach(chromiumProcesses(app, "browser"));
      assert.deepEqual(await noneLeftWithin(profile, 10000), [], "no Chromium after the third crash");
      await sleep(1000);
      assert.deepEqual(processesNaming(profile), [], "none started again");
      const { resolved: told } = await invoke(app.driver, "site_activity", {});
      assert.deepEqual(told.filter((event) => event.kind === "crash").map((event) => event.text), [
        "The site's page crashed three times within a minute, so it is not loaded again. Show the site again from the checklist to try once more.",
      ]);
      const before = loads();
      await invoke(app.driver, "open_site", { url: `${site.origin}/payment.html?as=crash` });
      await loadedAgain(before, "the tester showed the site");
    });
  } finally {
    await site.close();
  }
});

test("Chromium's window closed by the tester stays closed, no crash, and the site shows again", async () => {
  const site = await startSiteServer();
  try {
    await withChromiumApp(async (app) => {
      const profile = join(app.dataHome, "korvane", "chromium");
      await invoke(app.driver, "choose_site_engine", { engine: "Chromium" });
      await invoke(app.driver, "open_site", { url: `${site.origin}/plain.html?as=close` });
      await site.report("close");
      const [id] = await windowsTitled(app.display, "Plain shop - Chromium");
      execFileSync("xdotool", ["windowactivate", "--sync", id, "key", "ctrl+w"], { env: { ...process.env, DISPLAY: app.display } });
      assert.deepEqual(await noneLeftWithin(profile, 10000), [], "Chromium ends with its window");
      await sleep(1000);
      assert.deepEqual(processesNaming(profile), [], "and is not started again");
      await invoke(app.driver, "open_site", { url: `${site.origin}/plain.html?as=again` });
      await site.report("again");
      const events = await activityUntil(app.driver, (event) => event.kind === "navigation");
      assert.deepEqual(events.filter((event) => event.kind === "crash"), []);
    });
  } finally {
    await site.close();
  }
});
