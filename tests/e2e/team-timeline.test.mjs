// Through the real app and the real capture tool: steps marked about 3 s and 6 s into a
// recording stand at those moments of the movie in the team view, and the movie's header says
// when it began.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { startService } from "../ui/support/service.mjs";
import { startApp } from "./support/app.mjs";
import { click, css, steps, testPath } from "./support/journey.mjs";

const run = promisify(execFile);
const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
// The service takes its team key from here when it starts.
const teamKey = "team-timeline-key";
process.env.KORVANE_TEAM_KEY = teamKey;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
let service, app, journey, recordingStarted;

async function waitFor(check, what, ms = 30000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) {
    const value = await check();
    if (value) return value;
  }
  throw new Error(`timed out waiting for ${what}`);
}

async function markAt(secondsIn, index, status) {
  await sleep(recordingStarted + secondsIn * 1000 - Date.now());
  await click(app.driver, `button[data-i="${index}"][data-mark="${status}"]`);
  await waitFor(async () => (await service.request(journey.token, "GET", testPath(journey))).steps[index].status === status,
    `step ${index} to be ${status}`);
}

before(async () => {
  service = await startService(path.join(repo, "service/demo.json"));
  app = await startApp({ screen: "1440x900" });
  journey = { driver: app.driver, display: app.display, service, email: "tester@example.com",
    projectName: "Mugshot shop", flowName: "Buy a mug" };
  const upToTheRun = steps.slice(0, steps.findIndex(([name]) => name === "start the flow") + 1);
  for (const [, step] of upToTheRun) await step(journey);
  await click(app.driver, "#rec");
  recordingStarted = Date.now();
  await css(app.driver, "#stoprec");
  await markAt(3, 0, "passed");
  await markAt(6, 1, "failed");
  await sleep(1000);
  await click(app.driver, "#stoprec");
  journey.stored = await waitFor(async () => {
    const stored = await service.request(journey.token, "GET", testPath(journey));
    return stored.recording && stored;
  }, "the recording to be uploaded", 60000);
});

after(async () => {
  await app?.stop();
  await service?.stop();
});

test("the team view links each mark to its moment of the movie, within a second", async () => {
  const reply = await fetch(`${service.origin}/team/tests/${journey.stored._id}`, {
    headers: { Authorization: "Basic " + Buffer.from(`team:${teamKey}`).toString("base64") },
  });
  assert.equal(reply.status, 200);
  const html = await reply.text();
  const links = [...html.matchAll(/Step (\d) (\w+)<\/span>: <a href="([^"#]+)#t=([\d.]+)"/g)].map(
    ([, step, status, movie, seconds]) => ({ step: Number(step), status, movie, seconds: Number(seconds) }));
  assert.deepEqual(links.map((l) => [l.step, l.status]), [[1, "passed"], [2, "failed"]], html);
  for (const link of links) assert.equal(link.movie, journey.stored.recording.url);
  assert.ok(Math.abs(links[0].seconds - 3) <= 1, `step 1 at ${links[0].seconds} s`);
  assert.ok(Math.abs(links[1].seconds - 6) <= 1, `step 2 at ${links[1].seconds} s`);
});

test("ffprobe reads the movie's creation time: the second its recording began", async () => {
  const folder = mkdtempSync(path.join(tmpdir(), "korvane-timeline-"));
  try {
    const file = path.join(folder, "recording.mov");
    writeFileSync(file, Buffer.from(await (await fetch(journey.stored.recording.url)).arrayBuffer()));
    const { stdout } = await run("ffprobe", ["-v", "error", "-show_entries", "format_tags=creation_time", "-of", "json", file]);
    const creationTime = JSON.parse(stdout).format.tags?.creation_time;
    assert.ok(creationTime, "the movie has a creation_time");
    const created = Date.parse(creationTime);
    assert.ok(Math.abs(created - recordingStarted) < 2000,
      `creation_time ${creationTime}, recording started ${new Date(recordingStarted).toISOString()}`);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
