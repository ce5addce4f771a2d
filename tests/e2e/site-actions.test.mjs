// The tester's own actions in the site, made for real on the X display: the record names what
// they clicked, typed into and chose, never what they typed, and nothing the site did itself.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { activityUntil, invoke, startApp } from "./support/app.mjs";
import { startSiteServer } from "../fixtures/site/server.mjs";
import { clickAtSpot, settledWindow, visibleWindows, windowsTitled } from "../fixtures/site/x11.mjs";

const run = promisify(execFile);

test("a tester's clicks, typing, choice, keys and link are recorded by name, and nothing else", async () => {
  const site = await startSiteServer();
  const app = await startApp();
  const xdotool = (...args) => run("xdotool", args.map(String), { env: { ...process.env, DISPLAY: app.display } });
  try {
    assert.deepEqual(await invoke(app.driver, "open_site", { url: `${site.origin}/actions.html?as=shop` }), { resolved: null });
    const { traces, at } = await site.report("shop");
    assert.equal(traces, null);
    const window = await settledWindow(app.display, "Site under test");
    const windowsBefore = await visibleWindows(app.display);
    const clickOn = (name) => clickAtSpot(app.display, window, at[name]);
    await xdotool("windowfocus", "--sync", window.id);
    await clickOn("add");
    await clickOn("email");
    await site.report("email-focus-1");
    await xdotool("type", "--delay", 30, "tess@example.com");
    await clickOn("password");
    await xdotool("type", "--delay", 30, "hunter2-secret");
    await xdotool("key", "Tab");
    await xdotool("key", "Down");
    await xdotool("key", "Escape");
    await clickOn("email");
    // xdotool may lose a key on a busy machine: the record counts what reached the field.
    const { holds } = await site.report("email-focus-2");
    assert.ok(holds > 10, `the field holds ${holds} of the 16 characters typed`);
    await xdotool("key", "Return");
    await clickOn("next");

    const events = await activityUntil(app.driver, (event) => event.kind === "navigation" && event.url.endsWith("/plain.html"));
    const actions = events.filter((event) => event.kind === "action").map((event) => event.text);
    assert.deepEqual(actions, [
      'Click button "Add to basket"',
      `Type ${holds} characters in textbox "Email"`,
      'Choose "Blue" in combobox "Colour"',
      "Press Escape",
      'Press Enter in textbox "Email"',
      'Click link "Next page"',
    ]);
    for (const event of events) assert.ok(event.time && !/tess@|hunter2|secret/.test(JSON.stringify(event)), JSON.stringify(event));
    assert.ok(events.findIndex((event) => event.kind === "navigation" && event.url === `${site.origin}/plain.html`) >
              events.findIndex((event) => event.text === 'Click link "Next page"'));
    // The link asked for a new window: its page opened in the site window, and no other window did.
    assert.deepEqual(await windowsTitled(app.display, "Site under test"), [window.id]);
    assert.deepEqual(await visibleWindows(app.display), windowsBefore);
  } finally {
    await app.stop();
    await site.close();
  }
});
