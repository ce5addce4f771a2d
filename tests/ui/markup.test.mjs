// Marking up a step's screenshot: what the tester draws lands in the uploaded PNG's pixels.
import { test } from "node:test";
import assert from "node:assert/strict";
import { answer, sentForms } from "./support/browser.mjs";
import { openNewTest, clickAndRedraw } from "./support/run-screen.mjs";
import { useBrowserAndService } from "./support/setup.mjs";

const env = useBrowserAndService();
const width = 400;
const height = 300;

// A picture whose every pixel differs from its neighbours: stripes of grey, 2 px wide.
async function stripedPng(page) {
  return page.evaluate(async ([w, h]) => {
    const canvas = new OffscreenCanvas(w, h);
    const context = canvas.getContext("2d");
    for (let x = 0; x < w; x += 2) {
      context.fillStyle = x % 4 ? "#202020" : "#e0e0e0";
      context.fillRect(x, 0, 2, h);
    }
    const bytes = new Uint8Array(await (await canvas.convertToBlob({ type: "image/png" })).arrayBuffer());
    return btoa(String.fromCharCode(...bytes));
  }, [width, height]);
}

// [r, g, b] at the given picture points of a PNG given in base64.
function pixels(page, base64, points) {
  return page.evaluate(async ([data, spots]) => {
    const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))]));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext("2d");
    context.drawImage(bitmap, 0, 0);
    return {
      size: [bitmap.width, bitmap.height],
      at: spots.map(([x, y]) => [...context.getImageData(x, y, 1, 1).data.slice(0, 3)]),
    };
  }, [base64, points]);
}

// Drags across the editor's picture between two points given in picture pixels.
async function drag(page, from, to) {
  const box = await page.locator(".editor canvas").boundingBox();
  const at = ([x, y]) => [box.x + (x / width) * box.width, box.y + (y / height) * box.height];
  await page.mouse.move(...at(from));
  await page.mouse.down();
  await page.mouse.move(...at([(from[0] + to[0]) / 2, (from[1] + to[1]) / 2]));
  await page.mouse.move(...at(to));
  await page.mouse.up();
}

async function openEditorOnFirstStep(page) {
  await answer(page, "screenshot", { bytes: await stripedPng(page) });
  await clickAndRedraw(page, '[data-shot="0"]');
  await page.click('[data-markup="0"]');
  await page.waitForSelector(".editor canvas");
}

test("a box and a hidden area change the uploaded picture where they were drawn, and nothing else", async () => {
  const { page } = await openNewTest(env.run, env.service, "Buy a mug");
  await openEditorOnFirstStep(page);
  await drag(page, [40, 40], [160, 120]); // Box is the first tool
  await page.click('[data-tool="hide"]');
  assert.deepEqual(await page.$$eval("[data-tool]", (b) => b.map((t) => t.getAttribute("aria-pressed"))), ["false", "false", "true"]);
  await drag(page, [240, 160], [360, 260]);
  await page.click("#save");
  await page.waitForFunction(() => window.__bridge.forms.length === 2 && !document.querySelector(".editor"));
  await page.waitForFunction(() => document.querySelector('[data-markup="0"]'));

  const [original, marked] = await sentForms(page);
  assert.equal(marked.parts[0].filename, "step-1.png");
  assert.equal(marked.parts[0].type, "image/png");
  const points = [
    [100, 40], // on the box's top edge
    [40, 80], // on its left edge
    [100, 80], // inside the box, untouched
    [301, 210], [302, 210], // inside the hidden area, two neighbouring stripes
    [21, 250], [22, 250], // far from both
  ];
  const before = await pixels(page, original.parts[0].base64, points);
  const after = await pixels(page, marked.parts[0].base64, points);
  assert.deepEqual(after.size, [width, height]);
  const red = ([r, g, b]) => r > 200 && g < 100 && b < 100;
  assert.ok(red(after.at[0]) && red(after.at[1]), `box edges: ${after.at[0]} ${after.at[1]}`);
  assert.deepEqual(after.at[2], before.at[2]);
  assert.notDeepEqual(before.at[3], before.at[4]);
  assert.deepEqual(after.at[3], after.at[4], "the hidden area still shows the stripes");
  assert.deepEqual(after.at.slice(5), before.at.slice(5));
  await page.context().close();
});

test("Undo takes back the last shape; Cancel and Escape close the editor and upload nothing", async () => {
  const { page } = await openNewTest(env.run, env.service, "Buy a mug");
  await openEditorOnFirstStep(page);
  await drag(page, [40, 40], [160, 120]);
  await page.click("#undo");
  await page.click("#cancel");
  assert.equal(await page.locator(".editor").count(), 0);

  // From the keyboard: a box from corner to corner with the arrows and Enter, then Escape.
  await page.click('[data-markup="0"]');
  await page.waitForSelector(".editor canvas:focus");
  await page.keyboard.press("Enter");
  for (let i = 0; i < 3; i++) await page.keyboard.press("Shift+ArrowRight");
  await page.keyboard.press("Enter");
  await page.keyboard.press("Escape");
  assert.equal(await page.locator(".editor").count(), 0);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.markup), "0", "the focus went back to Mark up");
  await new Promise((r) => setTimeout(r, 300));
  assert.equal((await sentForms(page)).length, 1, "something was uploaded besides the screenshot");
  await page.context().close();
});
