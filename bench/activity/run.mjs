// What recording the site window's activity costs: a site page making 1,000 requests (every
// other one failing, so half of them are recorded) in Korvane, beside the same page in a build
// that records nothing, alternating in one run. Each burst is timed in the page; the processor
// time the app's processes spent on it (the app, its web and network processes) is read from
// /proc, which a busy machine disturbs less than the clock. Then the tester's actions: clicks
// and key presses made on the X display (xdotool), each timed by the site's own handler from
// the event's time stamp, with the processor time of the whole round.
//   node bench/activity/run.mjs [rounds]      (KORVANE_BIN_DIR picks another build folder)
import { execFile } from "node:child_process";
import { readFileSync } from "node:fs";
import { promisify } from "node:util";
import { join } from "node:path";
import { appBinary, binDir, invoke, processesOfRun, startApp } from "../../tests/e2e/support/app.mjs";
import { startSiteServer } from "../../tests/fixtures/site/server.mjs";
import { settledWindow } from "../../tests/fixtures/site/x11.mjs";

const requests = 1000;
const clicks = 100;
const keys = 300;
const rounds = Number(process.argv[2] ?? 21);
const ticksPerMs = 100 / 1000; // USER_HZ is 100 on Linux
const site = await startSiteServer();
const recorded = await startApp({ binary: appBinary });
const unrecorded = await startApp({ binary: join(binDir, "../bench/activity/bin/korvane-unrecorded") });

function processorTicks(app) {
  let ticks = 0;
  for (const pid of processesOfRun(app)) {
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, "latin1").split(") ")[1].split(" ");
      ticks += Number(fields[11]) + Number(fields[12]); // utime, stime
    } catch {}
  }
  return ticks;
}

let round = 0;
async function burst(app) {
  const as = `burst-${round++}`;
  const before = processorTicks(app);
  await invoke(app.driver, "open_site", { url: `${site.origin}/burst.html?count=${requests}&as=${as}` });
  const { ms } = await site.report(as, 120000);
  const cpu = (processorTicks(app) - before) / ticksPerMs;
  const { resolved: events } = await invoke(app.driver, "site_activity", {});
  return { ms, cpu, events: events.length };
}

// One round of the tester's input: `clicks` clicks on a button, then `keys` key presses in a field.
async function input(app) {
  const as = `input-${round++}`;
  const xdotool = (...args) => promisify(execFile)("xdotool", args.map(String), { env: { ...process.env, DISPLAY: app.display } });
  await invoke(app.driver, "open_site", { url: `${site.origin}/input-timing.html?clicks=${clicks}&keys=${keys}&as=${as}` });
  const at = await site.report(`${as}-ready`);
  const window = await settledWindow(app.display, "Site under test");
  const centre = (rect) => [Math.round(window.x + rect.x + rect.width / 2), Math.round(window.y + rect.y + rect.height / 2)];
  await xdotool("windowfocus", "--sync", window.id);
  const before = processorTicks(app);
  await xdotool("mousemove", "--sync", ...centre(at.add));
  await xdotool("click", "--repeat", clicks, "--delay", 20, 1);
  await xdotool("mousemove", "--sync", ...centre(at.search));
  await xdotool("click", 1);
  await xdotool("type", "--delay", 10, "basket ".repeat(keys).slice(0, keys - 1));
  await xdotool("key", "Return");
  const delays = await site.report(as, 120000);
  const cpu = (processorTicks(app) - before) / ticksPerMs;
  const { resolved: events } = await invoke(app.driver, "site_activity", {});
  return { click: median(delays.click), key: median(delays.keydown), cpu, actions: events.filter((e) => e.kind === "action").length };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const percent = (a, b) => `${(((a - b) / b) * 100).toFixed(1)} %`;

try {
  await burst(recorded);
  await burst(unrecorded);
  const on = [], off = [];
  for (let i = 0; i < rounds; i++) {
    on.push(await burst(recorded));
    off.push(await burst(unrecorded));
  }
  const wallOn = median(on.map((r) => r.ms)), wallOff = median(off.map((r) => r.ms));
  const cpuOn = median(on.map((r) => r.cpu)), cpuOff = median(off.map((r) => r.cpu));
  const pairs = median(on.map((r, i) => r.ms / off[i].ms));
  console.log(`${requests} requests from a site page, median of ${rounds} rounds`);
  console.log(`  recorded:      ${wallOn.toFixed(0)} ms in the page, ${cpuOn.toFixed(0)} ms of processor (${on.at(-1).events} events kept)`);
  console.log(`  not recorded:  ${wallOff.toFixed(0)} ms in the page, ${cpuOff.toFixed(0)} ms of processor`);
  console.log(`  difference:    ${percent(wallOn, wallOff)} in the page (median of paired rounds ${percent(pairs, 1)}), ` +
              `${percent(cpuOn, cpuOff)} of processor (target under 5 %)`);

  const acted = [], unacted = [];
  for (let i = 0; i < Math.max(3, Math.ceil(rounds / 4)); i++) {
    acted.push(await input(recorded));
    unacted.push(await input(unrecorded));
  }
  const line = (rows) => `${median(rows.map((r) => r.click)).toFixed(2)} ms per click, ` +
    `${median(rows.map((r) => r.key)).toFixed(2)} ms per key press to the site's handler, ` +
    `${median(rows.map((r) => r.cpu)).toFixed(0)} ms of processor`;
  console.log(`${clicks} clicks and ${keys} key presses made on the display, median of ${acted.length} rounds`);
  console.log(`  recorded:      ${line(acted)} (${acted.at(-1).actions} actions kept)`);
  console.log(`  not recorded:  ${line(unacted)}`);
  console.log(`  difference:    ${percent(median(acted.map((r) => r.cpu)), median(unacted.map((r) => r.cpu)))} of processor`);
} finally {
  await recorded.stop();
  await unrecorded.stop();
  await site.close();
}
