// A site slow to answer, in the real app with the real service: while the site window waits for
// it, it shows an empty page, not the previous test's, and the checklist says the site is
// loading, then that it did not load in 30 s; once it answers, the checklist says nothing more.
import { test } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { invoke, startApp, takeCapture } from "./support/app.mjs";
import { assertShowsQuadrants, decodePng } from "./support/media.mjs";
import { startShopService, startTheFlow } from "./support/shop.mjs";
import { startSiteServer } from "../fixtures/site/server.mjs";
import { settledFrame } from "../fixtures/site/x11.mjs";

// A site that answers nothing until told to, then a plain page to every request.
async function startHeldSite() {
  const held = [];
  let answering = false;
  const answer = (response) => response.writeHead(200, { "content-type": "text/html" }).end("<p>At last.</p>");
  const server = http.createServer((request, response) => (answering ? answer(response) : held.push(response)));
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    held,
    answer() {
      answering = true;
      held.splice(0).forEach(answer);
    },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

const siteLoadLine = (driver) => driver.executeScript('return document.getElementById("siteload")?.textContent ?? null');

async function lineReads(driver, text, timeoutMs) {
  await driver.wait(async () => (await siteLoadLine(driver)) === text, timeoutMs, `the checklist never said "${text}"`);
}

// The site window's page, as a screenshot takes it.
async function sitePicture(driver) {
  const shot = await takeCapture(driver, "screenshot");
  assert.ok(shot.bytes, `screenshot gave no capture: ${JSON.stringify(shot)}`);
  return decodePng(shot.bytes);
}

function assertOneColour(picture) {
  const first = picture.rgb(0, 0).join();
  for (let y = 0; y < picture.height; y += 4)
    for (let x = 0; x < picture.width; x += 4)
      assert.equal(picture.rgb(x, y).join(), first, `(${x}, ${y}) differs from the empty page's colour ${first}`);
}

test("a site that does not answer: an empty site window, then the checklist's two sentences", async () => {
  const site = await startSiteServer();
  const slow = await startHeldSite();
  const service = await startShopService(`${slow.origin}/shop`);
  const app = await startApp();
  try {
    // The previous test's page stands in the site window.
    await invoke(app.driver, "open_site", { url: `${site.origin}/quadrants.html?as=before` });
    await site.report("before");
    // The screenshot reads the screen: the two windows stand side by side first.
    await settledFrame(app.display, "Site under test");
    await settledFrame(app.display, "Korvane");
    assertShowsQuadrants(await sitePicture(app.driver));

    await startTheFlow(app, service);
    await app.driver.wait(() => slow.held.length > 0, 20000, "the site was never asked for");
    assert.deepEqual((await invoke(app.driver, "site_load", {})).resolved, { loading: true });
    await lineReads(app.driver, "The site is loading…", 20000);
    const waiting = await sitePicture(app.driver);
    assertOneColour(waiting);
    assert.notDeepEqual(waiting.rgb(0, 0), [200, 30, 30], "the previous page's colour");

    await lineReads(app.driver, "The site did not load in 30 s.", 60000);
    slow.answer();
    await lineReads(app.driver, "", 20000);
    assert.deepEqual((await invoke(app.driver, "site_load", {})).resolved, { loading: false });
  } finally {
    await app.stop();
    await service.stop();
    await slow.close();
    await site.close();
  }
});
