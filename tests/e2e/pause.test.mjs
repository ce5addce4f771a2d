// Pausing a recording in the real app, through the page's buttons, with the real capture tool
// under Xvfb and the reference service: the movie leaves the pause out, and a step marked Broken
// after the pause is placed in the movie where the movie itself says that moment is.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { startApp } from "./support/app.mjs";
import { error as webdriverErrors } from "selenium-webdriver";
import { click as clickOnce, css, reloadWithStorage, withPageState } from "./support/journey.mjs";
import { probeMovie } from "./support/media.mjs";
import { settledWindow } from "../fixtures/site/x11.mjs";
import { startService } from "../ui/support/service.mjs";

const run = promisify(execFile);
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const email = "pauser@example.com";

// A reply that redraws the screen between finding the button and clicking it leaves the button
// found stale: it is found again.
async function click(driver, selector) {
  for (let tries = 1; ; tries++) {
    try {
      return await clickOnce(driver, selector);
    } catch (e) {
      if (!(e instanceof webdriverErrors.StaleElementReferenceError) || tries === 3) throw e;
    }
  }
}

// The colour the site page shows, set by the test; the page says which one it has painted. A
// clock in its corner ticks all the time, so the screen never stands still and the movie's last
// picture is taken just before the stop.
const colours = { recorded: [0, 170, 0], paused: [220, 0, 220], resumed: [0, 60, 230] };

const signalPage = `<!doctype html><title>Signal</title><body style="margin:0;height:100vh">
<p id="clock" style="position:fixed;top:8px;left:8px;margin:0;font:20px monospace;color:#fff"></p><script>
  setInterval(() => (document.getElementById("clock").textContent = performance.now().toFixed(0)), 100);
  let shown = "";
  async function poll() {
    const colour = await (await fetch("/colour")).text();
    if (colour !== shown) {
      document.body.style.background = "rgb(" + colour + ")";
      shown = colour;
      requestAnimationFrame(() => setTimeout(() => fetch("/painted", { method: "POST", body: colour })));
    }
    setTimeout(poll, 20);
  }
  poll();
</script>`;

async function startSignalSite() {
  let colour = colours.recorded.join(",");
  let painted = "";
  const server = createServer((request, response) => {
    if (request.url === "/colour") return response.writeHead(200, { "content-type": "text/plain" }).end(colour);
    if (request.url === "/painted") {
      let body = "";
      request.on("data", (chunk) => (body += chunk));
      request.on("end", () => ((painted = body), response.writeHead(204).end()));
      return;
    }
    response.writeHead(200, { "content-type": "text/html" }).end(signalPage);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    // Resolves once the page has painted the colour, and a little later, when X has it too.
    async show(name) {
      colour = colours[name].join(",");
      for (let i = 0; i < 250 && painted !== colour; i++) await pause(20);
      assert.equal(painted, colour, `the site page did not paint ${name}`);
      await pause(300);
    },
    close: () => (server.closeAllConnections(), new Promise((resolve) => server.close(resolve))),
  };
}

// Each frame of the movie once, as it was encoded: the mean colour of a square in the middle of
// the site window, named by the nearest of the test's colours.
async function frameColours(movie, site, folder) {
  const file = join(folder, "frames.mov");
  writeFileSync(file, movie);
  const side = 64, x = site.x + Math.floor(site.width / 2) - side / 2, y = site.y + Math.floor(site.height / 2) - side / 2;
  const { stdout } = await run("ffmpeg", ["-v", "error", "-i", file, "-vsync", "passthrough",
    "-vf", `crop=${side}:${side}:${x}:${y},scale=1:1:flags=area`, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
  { encoding: "buffer", maxBuffer: 1 << 24 });
  const names = [];
  for (let at = 0; at + 3 <= stdout.length; at += 3) {
    const rgb = [...stdout.subarray(at, at + 3)];
    const [name, distance] = Object.entries(colours)
      .map(([n, c]) => [n, Math.hypot(...c.map((v, i) => v - rgb[i]))])
      .sort((a, b) => a[1] - b[1])[0];
    names.push(distance < 60 ? name : `rgb(${rgb})`);
  }
  return names;
}

// The boxes of an ISO BMFF file at one level: { type, start (of the content), end }.
function* boxes(bytes, from = 0, to = bytes.length) {
  for (let at = from; at + 8 <= to; ) {
    let size = bytes.readUInt32BE(at), start = at + 8;
    if (size === 1) (size = Number(bytes.readBigUInt64BE(at + 8))), (start = at + 16);
    if (size === 0) size = to - at;
    yield { type: bytes.toString("latin1", at + 4, at + 8), start, end: at + size };
    at += size;
  }
}

const child = (bytes, box, type) => [...boxes(bytes, box.start, box.end)].find((b) => b.type === type);

// Each fragment's prft box: the wall-clock time (ms since the epoch) its first frame was read
// from the screen, and that frame's time in the movie (s).
function producerTimes(bytes) {
  const top = [...boxes(bytes)];
  const mdhd = ["trak", "mdia", "mdhd"].reduce((box, type) => child(bytes, box, type), top.find((b) => b.type === "moov"));
  const timescale = bytes.readUInt32BE(mdhd.start + (bytes[mdhd.start] === 1 ? 20 : 12));
  const stamps = top.filter((b) => b.type === "prft").map((b) => {
    const ntp = bytes.readUInt32BE(b.start + 8), fraction = bytes.readUInt32BE(b.start + 12);
    const media = bytes[b.start] === 1 ? Number(bytes.readBigUInt64BE(b.start + 16)) : bytes.readUInt32BE(b.start + 16);
    return { wallMs: (ntp - 2208988800) * 1000 + (fraction / 2 ** 32) * 1000, seconds: media / timescale };
  });
  assert.ok(stamps.length > 0, "the movie has no prft boxes");
  return stamps;
}

function firstPictureAt(bytes) {
  return producerTimes(bytes)[0].wallMs;
}

// Where the movie says a wall-clock moment is, in seconds; a moment in a pause is where it began.
function movieTimeAt(bytes, wallMs) {
  const stamps = producerTimes(bytes);
  // Before the first picture the time is negative: how long before the movie began.
  const last = stamps.findLast((s) => s.wallMs <= wallMs) ?? stamps[0];
  const next = stamps[stamps.indexOf(last) + 1];
  const seconds = last.seconds + (wallMs - last.wallMs) / 1000;
  return next ? Math.min(seconds, next.seconds) : seconds;
}

test("3 s recorded, 3 s paused, 3 s recorded: a movie of 6 s without the pause, and the Broken step's moment in it", async (t) => {
  const site = await startSignalSite();
  const folder = mkdtempSync(join(tmpdir(), "korvane-pause-"));
  const seed = join(folder, "seed.json");
  writeFileSync(seed, JSON.stringify({
    users: [{ email, name: "Pausing Tester" }],
    projects: [{
      slug: "signal", name: "Signal site", stagingUrl: `${site.origin}/`, members: [email],
      flows: [{ name: "Watch the signal", userType: null, steps: ["Pay", "See the receipt"], startUrl: `${site.origin}/` }],
    }],
  }));
  const service = await startService(seed);
  const app = await startApp({ screen: "1440x900" });
  try {
    const { driver } = app;
    await reloadWithStorage(driver, { kr_api: service.origin, kr_token: await service.token(email) });
    await click(driver, ".list button[data-flow]");
    const siteWindow = await settledWindow(app.display, "Site under test");
    await settledWindow(app.display, "Korvane");
    await site.show("recorded");

    await click(driver, "#rec");
    await css(driver, "#pauserec");
    // When the page's count began, on the wall clock: now, less how far it has counted.
    const countFrom = await driver.executeScript(
      "return import('./recording.js').then((m) => Date.now() - m.recordingMoment().seconds * 1000)");
    await pause(3000);
    const pauseClickedAt = Date.now();
    await click(driver, "#pauserec");
    await css(driver, ".rec.paused");
    const pausedAt = Date.now();
    await pause(200); // the recorder takes the signal within a frame
    await site.show("paused");
    await pause(Math.max(0, 2500 - (Date.now() - pausedAt)));
    // Resumed on a colour of its own, so the movie shows its two parts in order.
    await site.show("resumed");
    await pause(Math.max(0, 3000 - (Date.now() - pausedAt)));
    const resumeClickedAt = Date.now();
    await click(driver, "#pauserec");
    await css(driver, ".rec:not(.paused)");
    const resumedAt = Date.now();

    await pause(1000);
    const markedAt = Date.now();
    await click(driver, '[data-i="0"][data-mark="failed"]');
    const markClicked = Date.now();
    await driver.wait(() => withPageState(driver, "return state.test.steps[0].note || ''"), 20000, "no note");
    await pause(Math.max(0, 3000 - (Date.now() - resumedAt)));
    const stoppedAt = Date.now();
    await click(driver, "#stoprec");
    // The controls go once the recorder has ended and the movie is whole.
    await driver.wait(() => driver.executeScript("return !document.getElementById('pauserec')"), 60000, "the stop was not answered");
    const stopEndedAt = Date.now();
    await driver.wait(() => withPageState(driver, "return Boolean(state.test.recording)"), 60000, "the movie was not saved");

    const held = await withPageState(driver, "return state.test");
    const stored = await service.request(await service.token(email), "GET",
      `/v1/projects/signal/manual-tests/${encodeURIComponent(held._id)}`);
    const movie = Buffer.from(await (await fetch(stored.recording.url)).arrayBuffer());
    // From the first picture to the pause, and from the resume to the stop. Each signal takes
    // effect somewhere between its click and its answer, which a busy machine can hold apart, so
    // the movie's length is bounded by both. A recorder that cuts the last picture short loses up
    // to a second at the end; one that holds it, a frame.
    const { seconds } = await probeMovie(movie, folder);
    const first = firstPictureAt(movie);
    const least = (pauseClickedAt - first + stoppedAt - resumedAt) / 1000;
    const most = (pausedAt - first + stopEndedAt - resumeClickedAt) / 1000;
    t.diagnostic(`a movie of ${seconds} s for ${least.toFixed(2)} to ${most.toFixed(2)} s recorded`);
    assert.ok(seconds > least - 1 && seconds < most + 0.6 && seconds > 5, `the movie lasts ${seconds} s for ${least} to ${most} s`);

    const shown = await frameColours(movie, siteWindow, folder);
    assert.ok(!shown.includes("paused"), `a frame from the pause is in the movie: ${shown.join(" ")}`);
    // The order of the test's colours. The movie's first picture has once shown another colour
    // there (rgb(246,246,244), near the main window's paper): one such frame is let pass.
    const named = shown.filter((name) => name in colours);
    const others = shown.filter((name) => !(name in colours));
    if (others.length) t.diagnostic(`frames of other colours: ${others.join(" ")} (first: ${shown[0]})`);
    const order = named.filter((name, i) => name !== named[i - 1]).join(" ");
    assert.equal(order, "recorded resumed", `the frames show ${shown.join(" ")}`);
    assert.ok(others.length <= 1, `the frames show ${shown.join(" ")}`);

    const [, moment] = stored.steps[0].note.match(/^At 00:(\d\d) in the recording$/m) ?? [];
    assert.ok(moment, `no moment in the note: ${JSON.stringify(stored.steps[0].note)}`);
    const truth = movieTimeAt(movie, (markedAt + markClicked) / 2);
    // The page counts from the start's answer; the movie begins with the tool's first picture,
    // once the tool has started up. The whole seconds shown are those of the moment, late by
    // that start-up at most, give or take the 0.3 s that the clicks and answers take.
    const startUp = Math.max(0, -movieTimeAt(movie, countFrom));
    t.diagnostic(`the movie's first picture came ${startUp.toFixed(3)} s after the start's answer`);
    const beforePause = (pauseClickedAt - first) / 1000;
    assert.ok(truth > beforePause + 0.5, `the mark came ${truth} s into the movie, before the pause at ${beforePause} s`);
    const shownSeconds = Number(moment);
    assert.ok(shownSeconds > truth - 1.3 && shownSeconds <= truth + startUp + 0.3,
      `the note says ${moment} s, the movie ${truth.toFixed(2)} s, the tool started up in ${startUp.toFixed(2)} s`);
  } finally {
    await app.stop();
    await service.stop();
    await site.close();
    rmSync(folder, { recursive: true, force: true });
  }
});
