// Computed styles of the screens as drawn from the service's records, in light and dark.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openPage, png } from "./support/browser.mjs";
import { openNewTest, clickAndRedraw } from "./support/run-screen.mjs";
import { useBrowserAndService } from "./support/setup.mjs";

const env = useBrowserAndService({ servicePerTest: false });

// Found and read in one script: the screen is redrawn whole, also between two steps of a test.
const style = (page, selector, properties, pseudo = null) =>
  page.evaluate(
    ([found, names, pseudoElement]) => {
      const computed = getComputedStyle(document.querySelector(found), pseudoElement);
      return Object.fromEntries(names.map((name) => [name, computed.getPropertyValue(name)]));
    },
    [selector, properties, pseudo],
  );
const colours = ["background-color", "color"];
const box = (page, selector) => page.$eval(selector, (e) => e.getBoundingClientRect().toJSON());

// Text on pressed Works and Broken buttons, dark in both appearances, for contrast.
const onMark = "rgb(28, 25, 23)";
const palettes = {
  light: { paper: "rgb(250, 250, 249)", surface: "rgb(255, 255, 255)", inset: "rgb(245, 245, 244)", primary: "rgb(28, 25, 23)", onPrimary: "rgb(255, 255, 255)", focus: "rgb(47, 69, 200)" },
  dark: { paper: "rgb(28, 25, 23)", surface: "rgb(41, 37, 36)", inset: "rgb(28, 25, 23)", primary: "rgb(245, 245, 244)", onPrimary: "rgb(28, 25, 23)", focus: "rgb(139, 155, 245)" },
};

test("the main surfaces follow the light and the dark appearance", async () => {
  for (const [colorScheme, p] of Object.entries(palettes)) {
    const { page } = await openNewTest(env.run, env.service, "Buy a mug", { contextOptions: { colorScheme } });
    await clickAndRedraw(page, '[data-i="0"][data-mark="skipped"]');
    await clickAndRedraw(page, '[data-i="1"][data-mark="failed"]');
    await page.focus("#n1");
    await page.evaluate(async () => (await import("/frame.js")).toast("Saved"));
    const seen = {
      page: (await style(page, "body", ["background-color"]))["background-color"],
      card: (await style(page, ".card", ["background-color"]))["background-color"],
      field: await style(page, "#n1", ["background-color", "outline-color", "outline-width"]),
      primary: await style(page, "#finish", colours),
      skip: await style(page, ".btn.skip.on", colours),
      broken: await style(page, ".btn.bad.on", colours),
      toast: await style(page, "#toast", colours),
      badge: (await style(page, '.num.todo', ["background-color"]))["background-color"],
    };
    assert.deepEqual(
      seen,
      {
        page: p.paper,
        card: p.surface,
        field: { "background-color": p.surface, "outline-color": p.focus, "outline-width": "2px" },
        primary: { "background-color": p.primary, color: p.onPrimary },
        skip: { "background-color": p.primary, color: p.onPrimary },
        broken: { "background-color": "rgb(239, 68, 68)", color: onMark },
        toast: { "background-color": p.primary, color: p.onPrimary },
        badge: p.inset,
      },
      colorScheme,
    );
    await page.context().close();
  }
});

test("hover colours only plain buttons; pressed, primary and ghost buttons keep theirs", async () => {
  const { page } = await openNewTest(env.run, env.service, "Return a mug");
  await clickAndRedraw(page, '[data-i="0"][data-mark="passed"]');
  const { light } = palettes;
  const transparent = "rgba(0, 0, 0, 0)";
  const cases = [
    ["#site", light.inset], // small plain
    ['[data-i="1"][data-mark="passed"]', light.inset], // mark button not pressed
    ['[data-i="0"][data-mark="passed"]', "rgb(16, 185, 129)"], // pressed Works
    ["#stop", transparent], // ghost
    ['[data-shot="0"]', transparent], // small ghost
  ];
  for (const [selector, background] of cases) {
    await page.hover(selector);
    assert.equal((await style(page, selector, ["background-color"]))["background-color"], background, selector);
  }
  assert.deepEqual(await style(page, '[data-shot="0"]', ["height", "color"]), { height: "28px", color: "rgb(87, 83, 78)" });
  assert.deepEqual(await style(page, '[data-i="0"][data-mark="passed"]', ["height", "color"]), { height: "28px", color: onMark });

  const finish = await style(page, "#finish", ["opacity", "cursor", "background-color"]);
  assert.deepEqual(finish, { opacity: "0.5", cursor: "default", "background-color": light.primary });

  const login = await openPage(env.run, { api: env.service.origin });
  await login.page.hover("#login button[type=submit]");
  assert.equal((await style(login.page, "#login button[type=submit]", ["background-color"]))["background-color"], light.primary);
  await login.page.context().close();
  await page.context().close();
});

test("the log-in column is narrow and centred; other screens start at the top", async () => {
  const { page } = await openPage(env.run, { api: env.service.origin });
  await page.waitForSelector("#login");
  const main = await box(page, "#app");
  assert.equal(main.width, 400);
  const top = (await box(page, ".brand")).top;
  const bottom = (await box(page, "#login")).bottom;
  assert.ok(Math.abs((top + bottom) / 2 - 400) <= 1, `content centred at ${(top + bottom) / 2}`);

  await page.setViewportSize({ width: 300, height: 800 });
  assert.equal((await box(page, "#login")).width, 260);
  await page.context().close();

  const run2 = await openNewTest(env.run, env.service, "Buy a mug");
  assert.equal((await box(run2.page, "#back")).top, 32);
  assert.equal((await box(run2.page, "#app")).width, 480);
  await run2.page.evaluate(async () => (await import("/frame.js")).toast("Saved"));
  const toastBox = await box(run2.page, "#toast");
  assert.deepEqual([toastBox.left, 480 - toastBox.right, 800 - toastBox.bottom], [16, 16, 16]);
  await run2.page.context().close();
});

test("badges, list dividers and screenshot thumbnails", async () => {
  const { page } = await openNewTest(env.run, env.service, "Buy a mug", { answers: { screenshot: { bytes: png } } });
  await clickAndRedraw(page, '[data-i="0"][data-mark="skipped"]');
  await clickAndRedraw(page, '[data-i="1"][data-mark="passed"]');
  await clickAndRedraw(page, '[data-shot="2"]');
  const badge = ["background-color", "color", "width", "height", "border-radius"];
  assert.deepEqual(await style(page, ".num.skipped", badge), await style(page, ".num.todo", badge));
  assert.deepEqual(await style(page, ".num.passed", colours), { "background-color": "rgb(209, 250, 229)", color: "rgb(6, 95, 70)" });
  await page.waitForFunction(() => document.querySelector("img.shot")?.complete);
  const shot = await box(page, "img.shot");
  // The 1px border sits inside the 56px; the picture inside it keeps its 32 × 20 proportions.
  assert.equal(shot.height, 56);
  assert.ok(Math.abs(shot.width - (2 + 54 * (32 / 20))) < 0.5, `width ${shot.width}`);

  await page.click("#back");
  await page.waitForSelector(".list button");
  const dividers = await page.evaluate(() => {
    const list = [...document.querySelectorAll(".list")].find((l) => l.children.length > 1);
    return [...list.children].map((row) => getComputedStyle(row).borderTopWidth);
  });
  assert.deepEqual(dividers, ["0px", ...Array(dividers.length - 1).fill("1px")]);
  await page.context().close();
});

test("the recording dot blinks, and stands still with reduced motion", async () => {
  const cases = [
    ["no-preference", { "animation-name": "blink", "animation-duration": "1.2s", "animation-iteration-count": "infinite" }],
    ["reduce", { "animation-name": "none" }],
  ];
  for (const [reducedMotion, animation] of cases) {
    const { page } = await openNewTest(env.run, env.service, "Buy a mug", { contextOptions: { reducedMotion } });
    await clickAndRedraw(page, "#rec");
    const dot = await style(page, ".rec", ["width", "height", "border-radius", "background-color", ...Object.keys(animation)], "::before");
    assert.deepEqual(dot, { width: "8px", height: "8px", "border-radius": "50%", "background-color": "rgb(239, 68, 68)", ...animation }, reducedMotion);
    if (reducedMotion === "reduce") {
      assert.equal((await style(page, ".rec", ["opacity"], "::before")).opacity, "1");
    }
    await page.context().close();
  }
});
