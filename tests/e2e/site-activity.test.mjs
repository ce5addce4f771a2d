// What the site window did, recorded by the real app and read through site_activity: a checkout
// that fails every way a tester meets, a journey whose Broken step carries it to the service, and
// one whose steps the tester makes on the X display, carried into the note and the bug report.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { activityUntil, invoke, startApp } from "./support/app.mjs";
import { click, css, testPath } from "./support/journey.mjs";
import { noteAtService, startShopService, startTheFlow } from "./support/shop.mjs";
import { startProxy } from "./support/proxy.mjs";
import { startSiteServer } from "../fixtures/site/server.mjs";
import { clickAtSpot, settledWindow } from "../fixtures/site/x11.mjs";

// A loopback port nobody listens on, so connecting to it is refused.
function refusedOrigin() {
  return new Promise((resolve) => {
    const server = createServer().listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(`http://127.0.0.1:${port}`));
    });
  });
}

// The checkout reports under `as` once it has failed and moved on to its receipt.
const checkoutUrl = (site, as, refused) =>
  `${site.origin}/checkout.html?as=${as}&refused=${encodeURIComponent(refused)}&token=s3cret#pay`;

const shape = ({ kind, url, method, status, text, body }) => ({ kind, url, method, status, text, body });

test("the site's navigations, failed requests and errors arrive in order, once, without queries", async () => {
  const site = await startSiteServer();
  const app = await startApp();
  try {
    assert.deepEqual(await invoke(app.driver, "site_activity", {}), { resolved: [] }, "no site window yet");
    const refused = await refusedOrigin();
    assert.deepEqual(await invoke(app.driver, "open_site", { url: checkoutUrl(site, "paid", refused) }), { resolved: null });
    const events = await activityUntil(app.driver, (event) => event.url === `${site.origin}/plain.html`);

    const [, , , failed] = events;
    assert.match(failed?.text ?? "", /refused/i);
    assert.deepEqual(events.map(shape), [
      { kind: "navigation", url: `${site.origin}/checkout.html` },
      { kind: "navigation", url: `${site.origin}/checkout/pay` },
      { kind: "request", url: `${site.origin}/status/500`, method: "POST", status: 500 },
      { kind: "request", url: `${refused}/api/pay`, method: "GET", text: failed.text },
      { kind: "console", text: "Payment failed: total is undefined" },
      { kind: "console", text: "TypeError: null is not an object (evaluating 'null.total')" },
      { kind: "navigation", url: `${site.origin}/plain.html` },
    ].map(shape));
    const times = events.map((event) => event.time);
    for (const time of times) assert.match(time, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.deepEqual([...times].sort(), times);

    await site.report("paid");
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.deepEqual(await invoke(app.driver, "site_activity", {}), { resolved: [] });
  } finally {
    await app.stop();
    await site.close();
  }
});

test("a page that fails carries the start of its text, as one plain line, and none of its headers", async () => {
  const site = await startSiteServer();
  const app = await startApp();
  try {
    const say = `Down for maintenance:\n${"until noon ".repeat(300)}`;
    const url = `${site.origin}/status/503?say=${encodeURIComponent(say)}&token=s3cret`;
    assert.deepEqual(await invoke(app.driver, "open_site", { url }), { resolved: null });
    const events = await activityUntil(app.driver, (event) => event.kind === "request");
    const failed = events.find((event) => event.kind === "request");
    assert.deepEqual({ ...failed, time: undefined, body: undefined },
                     { kind: "request", url: `${site.origin}/status/503`, method: "GET", status: 503, time: undefined, body: undefined });
    assert.ok(failed.body.startsWith("Down for maintenance: until noon until noon "), failed.body);
    // The first 2 KB, cut where a character ends.
    assert.equal(failed.body, `Down for maintenance: ${"until noon ".repeat(300)}`.slice(0, 2048) + "…");
    // Neither a header of the answer (its cookie, its request id) nor the address's query.
    assert.doesNotMatch(JSON.stringify(events), /s3cret/);
  } finally {
    await app.stop();
    await site.close();
  }
});

test("a console line full of control and direction characters reaches the record as one plain line", async () => {
  const site = await startSiteServer();
  const app = await startApp();
  try {
    const text = "\u202EPayment\u202C failed:\n\u2066total\u2069\r\nis\u0085undefined\u2028at\u2029" +
                 "\u200Echeckout\u200F\u061C\u202A\u202B\u202D\u2067\u2068 \u0007\u001B[31mred\u007F\u009B\tend";
    const url = `${site.origin}/console-line.html?as=line&text=${encodeURIComponent(text)}`;
    assert.deepEqual(await invoke(app.driver, "open_site", { url }), { resolved: null });
    await site.report("line");
    const events = await activityUntil(app.driver, (event) => event.kind === "console");
    assert.deepEqual(events.filter((event) => event.kind === "console").map((event) => event.text),
                     ["Payment failed: total is undefined at checkout [31mred end"]);
  } finally {
    await app.stop();
    await site.close();
  }
});

// A service whose one project's site is the failing checkout at `stagingUrl`.
test("a step marked Broken after the failing checkout holds the failed request at the service", async () => {
  const site = await startSiteServer();
  const service = await startShopService(checkoutUrl(site, "paid", await refusedOrigin()));
  const app = await startApp();
  try {
    const journey = await startTheFlow(app, service);
    await site.report("paid");
    await new Promise((resolve) => setTimeout(resolve, 500));

    await click(app.driver, 'button[data-i="0"][data-mark="failed"]');
    const note = await noteAtService(app, journey, 0, (text) => text.includes("→ 500"), "the note did not reach the service");
    assert.match(note, new RegExp(`^- POST ${site.origin}/status/500 → 500 at \\d\\d:\\d\\d:\\d\\d$`, "m"));
    assert.match(note, /^- Console: Payment failed: total is undefined at /m);
    assert.doesNotMatch(note, /s3cret|4111|token=|card=/);
    assert.equal(await app.driver.executeScript("return document.querySelector('.added').textContent"),
                 "Site activity added");
  } finally {
    await app.stop();
    await service.stop();
    await site.close();
  }
});

test("the site's opening load belongs to no step however late it commits, and typing keeps its own line", async () => {
  const site = await startSiteServer();
  // The site comes through a proxy that holds its first page until the test has opened.
  const slowSite = await startProxy(site.origin);
  const opening = slowSite.when("GET", /^\/checkout\.html\?/).hold();
  const service = await startShopService(checkoutUrl(slowSite, "late", await refusedOrigin()));
  const app = await startApp();
  try {
    const journey = await startTheFlow(app, service);
    await opening.arrived;
    opening.release();
    await site.report("late"); // the checkout committed, failed and moved on to its receipt

    await click(app.driver, 'button[data-i="0"][data-mark="failed"]');
    await noteAtService(app, journey, 0, (text) => text.includes("/plain.html"), "the activity did not reach the note");
    const field = await css(app.driver, "#n0");
    await field.sendKeys("Paid twice");
    await app.driver.executeScript("arguments[0].blur()", field);
    const note = await noteAtService(app, journey, 0, (text) => text.includes("Paid twice"), "the typing was not saved");

    const lines = note.split("\n");
    // The opening load belongs to no step, however late it committed.
    assert.equal(lines[0], "What the site did:", note);
    assert.equal(lines.filter((line) => line.includes("/checkout.html")).length, 0, note);
    assert.match(lines[1], new RegExp(`^- Opened ${slowSite.origin}/checkout/pay at `), note);
    assert.equal(lines.at(-1), "Paid twice", note);
    assert.match(lines.at(-2), new RegExp(`^- Opened ${slowSite.origin}/plain.html at \\d\\d:\\d\\d:\\d\\d$`), note);
  } finally {
    await app.stop();
    await service.stop();
    await slowSite.stop();
    await site.close();
  }
});

test("the tester's steps made on the X display reach the Broken note, and Copy bug report copies them", async () => {
  const site = await startSiteServer();
  const service = await startShopService(`${site.origin}/actions.html?as=shop`);
  const app = await startApp();
  const onDisplay = (program, ...args) =>
    promisify(execFile)(program, args.map(String), { env: { ...process.env, DISPLAY: app.display } });
  try {
    const journey = await startTheFlow(app, service);
    const { at } = await site.report("shop");
    const window = await settledWindow(app.display, "Site under test");
    const clickOn = (name) => clickAtSpot(app.display, window, at[name]);
    await onDisplay("xdotool", "windowfocus", "--sync", window.id);
    await clickOn("add"); // the site answers it with a click of its own on "Sneaky button"
    await clickOn("email");
    await onDisplay("xdotool", "type", "--delay", 30, "tess@example.com");
    await clickOn("password");
    await onDisplay("xdotool", "type", "--delay", 30, "hunter2-secret");
    await onDisplay("xdotool", "key", "Tab");
    await onDisplay("xdotool", "key", "Down");
    await clickOn("next");
    await site.report("next");

    await click(app.driver, 'button[data-i="0"][data-mark="failed"]');
    await noteAtService(app, journey, 0, (text) => text.includes("/plain.html"), "the steps did not reach the note");
    const field = await css(app.driver, "#n0");
    await field.sendKeys("The basket stays empty");
    await app.driver.executeScript("arguments[0].blur()", field);
    const note = await noteAtService(app, journey, 0, (text) => text.includes("stays empty"), "the typing was not saved");
    const lines = note.split("\n");
    const steps = lines.slice(0, lines.findIndex((line, i) => i > 0 && !/^\d+\. /.test(line)));
    assert.deepEqual(steps, [
      "Steps:",
      '1. Click button "Add to basket"',
      '2. Type 16 characters in textbox "Email"',
      '3. Choose "Blue" in combobox "Colour"',
      '4. Click link "Next page"',
      `5. Open ${site.origin}/plain.html`,
    ], note);
    assert.doesNotMatch(note, /tess@|hunter2|secret|Sneaky|Password|Subscribe/, note);
    assert.equal(lines.at(-1), "The basket stays empty", note);

    await click(app.driver, '[data-report="0"]');
    await app.driver.wait(() => app.driver.executeScript("return document.getElementById('announce').textContent === 'Copied'"),
                          10000, "Copied was not announced");
    const { stdout: report } = await onDisplay("xclip", "-selection", "clipboard", "-o");
    assert.match(report, /^## Pay for the basket: step 1, Pay\n\nThe basket stays empty\n\n### Steps\n\n/, report);
    assert.ok(report.includes(`\n1. Click button "Add to basket"\n2. Type 16 characters in textbox "Email"\n`), report);
    assert.ok(report.includes(`\n5. Open ${site.origin}/plain.html\n`), report);
    assert.match(report, /\n- WebKitGTK \d+\.\d+\.\d+\n- Screen: \d+ × \d+ pixels, scale 1\n/, report);
  } finally {
    await app.stop();
    await service.stop();
    await site.close();
  }
});

test("a bug report reaches back to the step before, carries the failed page's words, the site window and the moment, and files itself", async () => {
  const site = await startSiteServer();
  const service = await startShopService(`${site.origin}/teapot.html?as=teapot`,
                                         { issueUrl: "https://tracker.example/new?title={title}&body={body}", steps: ["Add the teapot", "Pay"] });
  // A stand-in for the desktop's xdg-open, which notes the address it was to open.
  const tools = mkdtempSync(join(tmpdir(), "korvane-xdg-open-"));
  const opened = join(tools, "opened");
  writeFileSync(join(tools, "xdg-open"), `#!/bin/sh\nprintf '%s' "$1" > '${opened}'\n`);
  chmodSync(join(tools, "xdg-open"), 0o755);
  const app = await startApp({ env: { PATH: `${tools}:${process.env.PATH}` } });
  const onDisplay = (program, ...args) =>
    promisify(execFile)(program, args.map(String), { env: { ...process.env, DISPLAY: app.display } });
  try {
    const journey = await startTheFlow(app, service);
    const { at } = await site.report("teapot");
    await click(app.driver, "#rec");
    await app.driver.wait(() => app.driver.executeScript("return !!document.getElementById('pauserec')"), 20000, "no recording");
    const window = await settledWindow(app.display, "Site under test");
    const clickOn = (name) => clickAtSpot(app.display, window, at[name]);
    await onDisplay("xdotool", "windowfocus", "--sync", window.id);
    await clickOn("add");
    await new Promise((resolve) => setTimeout(resolve, 500));
    await click(app.driver, 'button[data-i="0"][data-mark="passed"]');
    await app.driver.wait(() => app.driver.executeScript("return document.querySelector('[data-i=\"0\"][data-mark=\"passed\"]').getAttribute('aria-pressed') === 'true'"), 10000);
    await onDisplay("xdotool", "windowfocus", "--sync", window.id);
    await clickOn("pay");
    await app.driver.wait(async () => (await onDisplay("xdotool", "getwindowname", window.id)).stdout.trim() !== "Teapot shop", 10000)
      .catch(() => {});
    await new Promise((resolve) => setTimeout(resolve, 1000));
    // Paused, then marked: the moment the pause began, said so.
    await click(app.driver, "#pauserec");
    await click(app.driver, 'button[data-i="1"][data-mark="failed"]');
    const note = await noteAtService(app, journey, 1, (text) => text.includes("card processor down"), "the failed page did not reach the note");
    assert.match(note, /^At \d\d:\d\d in the recording \(paused\)$/m, note);
    assert.match(note, new RegExp(`^- GET ${site.origin}/status/500 → 500 at \\d\\d:\\d\\d:\\d\\d, answered: card processor down$`, "m"), note);
    assert.doesNotMatch(note, /4111|cookie-s3cret|header-s3cret/, note);

    await click(app.driver, '[data-report="1"]');
    await app.driver.wait(() => app.driver.executeScript("return document.getElementById('announce').textContent === 'Copied'"), 10000);
    const { stdout: report } = await onDisplay("xclip", "-selection", "clipboard", "-o");
    // The steps reach back to the step before, each under its step.
    assert.ok(report.includes('### Steps\n\nDuring step 1, Add the teapot:\n\n1. Click button "Add blue teapot"\n\nDuring step 2, Pay:\n\n2. Click link "Pay"\n'), report);
    assert.match(report, /card processor down/);
    assert.doesNotMatch(report, /4111|cookie-s3cret|header-s3cret/, report);
    assert.match(report, /\n- Recording: the recording is still running, at \d\d:\d\d\n/, report);
    assert.ok(report.includes(`\n- Site: <${site.origin}/status/500>\n`), report);
    const size = /\n- Site window: (\d+) × (\d+) CSS pixels, scale 1\n/.exec(report);
    assert.ok(size && Number(size[1]) > 200 && Number(size[2]) > 200, report);

    await click(app.driver, '[data-issue="1"]');
    await app.driver.wait(() => existsSync(opened), 10000, "xdg-open was not run");
    const address = new URL(readFileSync(opened, "utf8"));
    assert.equal(address.origin + address.pathname, "https://tracker.example/new");
    assert.equal(address.searchParams.get("title"), "Pay for the basket: step 2, Pay");
    assert.ok(address.searchParams.get("body").includes("card processor down"), address.href);

    // Once the movie is saved, the report links its player at the moment.
    await click(app.driver, "#stoprec");
    await app.driver.wait(async () => (await journey.service.request(journey.token, "GET", testPath(journey))).recording, 60000, "no recording saved");
    // The page reads the test back once the native upload is done: the report needs that record.
    await app.driver.wait(() => app.driver.executeScript(
      "return [...document.querySelectorAll('span.muted')].some((s) => s.textContent === 'Recording saved')"),
    20000, "the page does not hold the saved recording");
    await click(app.driver, '[data-report="1"]');
    await app.driver.wait(async () => /\/team\/play\//.test((await onDisplay("xclip", "-selection", "clipboard", "-o")).stdout), 20000, "the player was not linked");
    const { stdout: saved } = await onDisplay("xclip", "-selection", "clipboard", "-o");
    assert.match(saved, /\n- Recording: <http:\/\/127\.0\.0\.1:\d+\/team\/play\/[0-9a-f]+\/[0-9a-f]{32}\?step=2&t=\d+(\.\d+)?> at \d\d:\d\d \(paused\)\n/, saved);
  } finally {
    await app.stop();
    await service.stop();
    await site.close();
    rmSync(tools, { recursive: true, force: true });
  }
});
