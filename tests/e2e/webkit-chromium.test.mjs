// The page is built and tested in Chromium; the app shows it in WebKit. The log-in screen's
// layout and palette, light and dark, and the toast must come out the same in both.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { launch } from "../ui/support/browser.mjs";
import { startApp } from "./support/app.mjs";

// Runs in both engines: boxes in CSS pixels and computed colours of what the tester sees.
const measure = `return import("./frame.js").then(({ toast }) => {
  const box = (selector) => {
    const r = document.querySelector(selector).getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  };
  const style = (selector) => getComputedStyle(document.querySelector(selector));
  toast("Saved. Your team can see what broke.");
  const toastElement = document.getElementById("toast");
  return {
    viewport: { width: innerWidth, height: innerHeight },
    dark: matchMedia("(prefers-color-scheme: dark)").matches,
    boxes: { form: box("#login"), heading: box("#login h1"), field: box("#email"), button: box("#login .primary"), toast: box("#toast") },
    colours: {
      paper: style("body").backgroundColor, ink: style("body").color,
      card: style("#login").backgroundColor, field: style("#email").borderColor,
      button: style("#login .primary").backgroundColor, buttonText: style("#login .primary").color,
      toast: style("#toast").backgroundColor, toastText: style("#toast").color,
    },
    toastShown: !toastElement.hidden && toastElement.textContent,
  };
});`;

async function inWebKit(dark) {
  const app = await startApp({ env: dark ? { GTK_THEME: "Adwaita:dark" } : {} });
  try {
    await app.driver.wait(() => app.driver.executeScript("return !!document.querySelector('#login')"), 10000);
    return await app.driver.executeScript(measure);
  } finally {
    await app.stop();
  }
}

async function inChromium(viewport, dark) {
  const run = await launch();
  try {
    const context = await run.browser.newContext({ viewport, colorScheme: dark ? "dark" : "light" });
    const page = await context.newPage();
    await page.goto(run.pageUrl);
    await page.waitForSelector("#login");
    return await page.evaluate(`(() => { ${measure} })()`);
  } finally {
    await run.close();
  }
}

// Text metrics differ by a pixel or two between the engines; anything more is a layout fault.
function assertBoxesClose(webkit, chromium) {
  for (const [name, box] of Object.entries(webkit)) {
    for (const side of ["x", "y", "width", "height"]) {
      const gap = Math.abs(box[side] - chromium[name][side]);
      assert.ok(gap <= 4, `${name}.${side}: WebKit ${box[side]}, Chromium ${chromium[name][side]}`);
    }
  }
}

describe("the page in WebKit and in Chromium", () => {
  for (const dark of [false, true]) {
    test(`log-in screen and toast, ${dark ? "dark" : "light"}`, async () => {
      const webkit = await inWebKit(dark);
      const chromium = await inChromium(webkit.viewport, dark);
      assert.equal(webkit.dark, dark, "WebKit did not follow the system's appearance");
      assert.equal(chromium.dark, dark);
      assertBoxesClose(webkit.boxes, chromium.boxes);
      assert.deepEqual(webkit.colours, chromium.colours);
      assert.equal(webkit.toastShown, "Saved. Your team can see what broke.");
      assert.equal(chromium.toastShown, webkit.toastShown);
    });
  }
});
