// The team view in Chromium: each mark on the recording's timeline and in the list of marks
// moves the player to its moment; the list of tests is filtered by project, flow, tester and
// status; axe finds nothing serious in light or dark.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { launch } from "./support/browser.mjs";
import { startService } from "./support/service.mjs";

// The service takes its team key from here when it starts.
const teamKey = "team-view-test-key";
process.env.KORVANE_TEAM_KEY = teamKey;
const env = { run: null, service: null };
const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const run = promisify(execFile);
const tests = {};

// An 8-second movie whose header says it began at `startedMs`, with no fragment times: its
// moments are the time since then.
async function movieStartedAt(startedMs) {
  const folder = await mkdtemp(path.join(tmpdir(), "korvane-team-view-"));
  const file = path.join(folder, "recording.mov");
  const started = new Date(startedMs).toISOString();
  await run("ffmpeg", [
    "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=30:duration=8",
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "30", "-f", "mov",
    "-movflags", "+frag_keyframe+empty_moov+use_metadata_tags",
    "-metadata", `creation_time=${started.replace(/\.\d+Z$/, "Z")}`,
    "-metadata", `com.korvane.started=${started}`, file,
  ]);
  const bytes = await readFile(file);
  await rm(folder, { recursive: true, force: true });
  return bytes;
}

async function upload(token, testPath, bytes) {
  return uploadReply(token, testPath, bytes).then(() => undefined);
}

async function uploadReply(token, testPath, bytes) {
  const form = new FormData();
  form.append("file", new Blob([bytes], { type: "video/quicktime" }), "recording.mov");
  const reply = await fetch(env.service.origin + testPath + "/recording", {
    method: "POST",
    headers: { Authorization: `Bearer ${token}` },
    body: form,
  });
  assert.equal(reply.status, 200);
  return reply.json();
}

// Five tests of two testers: a failed one with a recording, one in progress whose marks fall
// close together on its recording, a passed one, one in progress and one stopped.
before(async () => {
  env.run = await launch();
  const service = (env.service = await startService());
  const solo = await service.token("solo@example.com");
  const other = await service.token("other@example.com");
  const flows = await service.request(solo, "GET", "/v1/projects/shop/flows");
  const flow = (name) => flows.find((f) => f.name === name)._id;
  const start = async (token, name) => {
    const created = await service.request(token, "POST", "/v1/projects/shop/manual-tests", { flow: flow(name) });
    return `/v1/projects/shop/manual-tests/${created._id}`;
  };
  const mark = (token, testPath, index, status) =>
    service.request(token, "PATCH", `${testPath}/steps/${index}`, { status });

  tests.recorded = await start(solo, "Buy a mug");
  const markedFirst = Date.now();
  await mark(solo, tests.recorded, 0, "passed");
  await new Promise((resolve) => setTimeout(resolve, 2000));
  await mark(solo, tests.recorded, 1, "failed");
  // A Broken note as the tester page writes it, so that axe also reads its blocks.
  await service.request(solo, "PATCH", `${tests.recorded}/steps/1`, {
    note: "The basket stays empty.\nAt 00:03 in the recording\nSteps:\n1. Click button \"Add to basket\"\n" +
      "What the site did:\n- POST http://127.0.0.1:8000/api/basket → 500 at 16:25:27\n",
  });
  await new Promise((resolve) => setTimeout(resolve, 1500));
  await mark(solo, tests.recorded, 2, "skipped");
  // The movie began a second before the first mark: the marks stand about 1, 3 and 4.5 s in.
  await upload(solo, tests.recorded, await movieStartedAt(markedFirst - 1000));
  await service.request(solo, "POST", `${tests.recorded}/finish`, { stopped: false });

  // Three marks within half a second: on the timeline they would stand on top of each other.
  tests.close = await start(solo, "Buy a mug");
  const closeFirst = Date.now();
  for (const [index, status] of [[0, "passed"], [1, "failed"], [2, "skipped"]]) {
    await mark(solo, tests.close, index, status);
    await new Promise((resolve) => setTimeout(resolve, 150));
  }
  tests.closeTest = await uploadReply(solo, tests.close, await movieStartedAt(closeFirst - 2000));

  tests.passed = await start(other, "Read the about page");
  await mark(other, tests.passed, 0, "passed");
  await service.request(other, "POST", `${tests.passed}/finish`, { stopped: false });
  tests.inProgress = await start(solo, "Manage stock");
  tests.stopped = await start(solo, "Buy a mug");
  await service.request(solo, "POST", `${tests.stopped}/finish`, { stopped: true });
});

// `bypassCSP` lets axe in: the view's policy allows its own script only.
after(async () => {
  await env.run?.close();
  await env.service?.stop();
});

async function openTeamView(urlPath, { colorScheme = "light", bypassCSP = false } = {}) {
  const context = await env.run.browser.newContext({
    httpCredentials: { username: "team", password: teamKey },
    colorScheme,
    bypassCSP,
    viewport: { width: 1000, height: 900 },
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error));
  await page.goto(env.service.origin + urlPath);
  return { page, context, errors };
}

const teamPathOf = (testPath) => "/team/tests/" + testPath.split("/").at(-1);

const playerTime = (page) => page.$eval("#player", (player) => player.currentTime);

async function waitForPlayerAt(page, seconds) {
  await page.waitForFunction((s) => Math.abs(document.getElementById("player").currentTime - s) < 0.05, seconds);
}

test("a click on a mark, on the timeline or in the list, moves the player to its moment", async () => {
  const { page, context, errors } = await openTeamView(teamPathOf(tests.recorded));
  const links = await page.$$eval(".marks a[data-seek]", (all) =>
    all.map((a) => ({ text: a.closest("li").textContent, href: a.getAttribute("href"), seek: Number(a.dataset.seek) })),
  );
  assert.equal(links.length, 3, "one link a mark");
  const movie = await page.$eval("#player", (player) => player.getAttribute("src"));
  for (const link of links) assert.equal(link.href, `${movie}#t=${link.seek.toFixed(3)}`, "a Media Fragments time");
  assert.ok(Math.abs(links[0].seek - 1) < 0.5, `step 1 about 1 s in: ${links[0].seek}`);
  assert.ok(Math.abs(links[1].seek - 3) < 0.5, `step 2 about 3 s in: ${links[1].seek}`);
  assert.match(links[1].text, /Step 2 failed/);

  // The timeline shows once the player knows the movie's length; each marker stands at its moment.
  await page.waitForSelector(".timeline:not([hidden])");
  await page.waitForFunction(() => document.getElementById("player").duration > 7);
  const placed = await page.$$eval(".timeline .marker", (markers) =>
    markers.map((marker) => {
      const line = marker.parentElement.getBoundingClientRect();
      const box = marker.getBoundingClientRect();
      return {
        label: marker.textContent,
        colour: marker.className,
        at: (box.left + box.width / 2 - line.left) / line.width,
        name: marker.getAttribute("aria-label"),
      };
    }),
  );
  const duration = await page.$eval("#player", (player) => player.duration);
  assert.deepEqual(placed.map((m) => [m.label, m.colour]), [["1", "marker passed"], ["2", "marker failed"], ["3", "marker skipped"]]);
  placed.forEach((marker, i) => assert.ok(Math.abs(marker.at * duration - links[i].seek) < 0.1, JSON.stringify(marker)));
  assert.match(placed[1].name, /^Step 2 failed at 0:0\d$/);

  await page.click(".timeline .marker.failed");
  await waitForPlayerAt(page, links[1].seek);
  assert.equal(page.url(), env.service.origin + teamPathOf(tests.recorded), "the page stays where it is");

  // By keyboard: the list's link, then Enter.
  await page.focus(".marks li:first-child a");
  await page.keyboard.press("Enter");
  await waitForPlayerAt(page, links[0].seek);
  assert.ok(Math.abs((await playerTime(page)) - links[0].seek) < 0.05);
  assert.deepEqual(errors, []);
  await context.close();
});

test("marks close together stack on the timeline, each readable and clickable", async () => {
  const { page, context, errors } = await openTeamView(teamPathOf(tests.close));
  await page.waitForSelector(".timeline:not([hidden])");
  await page.waitForFunction(() => document.getElementById("player").duration > 7);
  const boxes = await page.$$eval(".timeline .marker", (markers) => markers.map((marker) => {
    const { left, right, top, bottom } = marker.getBoundingClientRect();
    return { left, right, top, bottom };
  }));
  assert.equal(boxes.length, 3);
  const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  for (let i = 0; i < boxes.length; i++)
    for (let j = i + 1; j < boxes.length; j++) assert.ok(!overlap(boxes[i], boxes[j]), JSON.stringify(boxes));
  assert.ok(new Set(boxes.map((box) => box.top)).size >= 2, "stacked in rows");
  const timeline = await page.$eval(".timeline", (line) => line.getBoundingClientRect());
  assert.ok(boxes.every((box) => box.bottom <= timeline.bottom), "the timeline holds every row");
  // The last row's marker is the one a click reaches.
  await page.click(".timeline .marker.skipped");
  const seek = await page.$eval(".timeline .marker.skipped", (marker) => Number(marker.dataset.seek));
  await waitForPlayerAt(page, seek);
  assert.deepEqual(errors, []);
  await context.close();
});

test("the recording's player link plays the movie at the step's moment, its note beside it, without the team key", async () => {
  const context = await env.run.browser.newContext({ viewport: { width: 1000, height: 900 } });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error));
  const link = new URL(tests.closeTest.recording.playerUrl);
  link.searchParams.set("step", "2");
  link.searchParams.set("t", "5.5");
  const reply = await page.goto(link.href);
  assert.equal(reply.status(), 200);
  assert.match(await page.textContent(".step-note h2"), /^Step 2: /);
  // Playing, from the moment on.
  await page.waitForFunction(() => {
    const player = document.getElementById("player");
    return !player.paused && player.currentTime > 5.6;
  });
  const at = await playerTime(page);
  assert.ok(at > 5.5 && at < 8, `at ${at}`);
  // Without t: the step's own mark, about 2.15 s in.
  await page.goto(tests.closeTest.recording.playerUrl + "?step=2");
  await page.waitForFunction(() => document.getElementById("player").readyState >= 2);
  const start = Number(await page.$eval("#player", (player) => player.dataset.start));
  assert.ok(Math.abs(start - 2.15) < 0.5, `step 2's mark at ${start}`);
  // The rest of the team view still asks for the key.
  assert.equal((await context.request.get(env.service.origin + teamPathOf(tests.close))).status(), 401);
  assert.deepEqual(errors, []);
  await context.close();
});

test("the list of tests is filtered by project, flow, tester and status, and shows each test's duration", async () => {
  const { page, context } = await openTeamView("/team/");
  const rows = () => page.$$eval("tbody tr", (all) => all.map((row) => [...row.cells].map((cell) => cell.textContent)));
  const filter = async (choices) => {
    for (const [name, label] of Object.entries(choices)) await page.selectOption(`select[name=${name}]`, { label });
    await page.click("text=Filter");
    await page.waitForLoadState();
  };

  assert.equal((await rows()).length, 5);
  const recorded = (await rows()).find((cells) => cells[2] === "failed");
  assert.match(recorded[5], /^\d+ s$/, "how long the finished test took");
  assert.match(recorded[4], /^\d{4}-\d\d-\d\d \d\d:\d\d UTC$/, "when it began, as a lead reads it");
  assert.match((await rows()).find((cells) => cells[2] === "in progress")[5], /^\d+ s so far$/);

  await filter({ status: "failed" });
  assert.deepEqual((await rows()).map((cells) => cells[0]), ["Buy a mug"]);
  await filter({ status: "All", tester: "Other Tester" });
  assert.deepEqual((await rows()).map((cells) => [cells[0], cells[1], cells[2]]), [
    ["Read the about page", "Other Tester <other@example.com>", "passed"],
  ]);
  await filter({ tester: "All", flow: "Buy a mug" });
  assert.deepEqual((await rows()).map((cells) => cells[2]).sort(), ["failed", "in progress", "stopped"]);
  await filter({ flow: "Buy a mug", status: "stopped" });
  assert.deepEqual((await rows()).map((cells) => cells[2]), ["stopped"]);
  assert.match(page.url(), /flow=Buy\+a\+mug/);
  await filter({ flow: "All", status: "All", project: "Team blog" });
  assert.deepEqual(await rows(), []);
  assert.equal(await page.textContent("[role=status]"), "0 tests");
  await page.click("text=Show all");
  await page.waitForLoadState();
  assert.equal((await rows()).length, 5);
  await context.close();
});

for (const colorScheme of ["light", "dark"]) {
  test(`axe finds no serious or critical violation, ${colorScheme}`, async () => {
    const player = new URL(tests.closeTest.recording.playerUrl).pathname + "?step=2";
    for (const urlPath of ["/team/", teamPathOf(tests.recorded), teamPathOf(tests.inProgress), player]) {
      const { page, context } = await openTeamView(urlPath, { colorScheme, bypassCSP: true });
      await page.addScriptTag({ content: axeSource });
      const { violations } = await page.evaluate(() => axe.run(document, { resultTypes: ["violations"] }));
      const serious = violations
        .filter((v) => v.impact === "serious" || v.impact === "critical")
        .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
      assert.deepEqual(serious, [], `${urlPath} ${colorScheme}`);
      await context.close();
    }
  });
}
