// When work that found the service out of reach is tried again, by the rules the outbox and the
// uploads share.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openPage } from "./support/browser.mjs";
import { useBrowserAndService } from "./support/setup.mjs";

const env = useBrowserAndService({ servicePerTest: false });

// A schedule in the page whose tries are counted; `waiting` says whether anything waits. The page
// stays on the log-in screen, but holds a token.
async function countedSchedule() {
  const { page } = await openPage(env.run, { api: env.service.origin });
  await page.waitForSelector("#email");
  // Time stands still but for runFor, so that each try is seen at its very millisecond.
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  await page.evaluate(async () => {
    (await import("/store.js")).state.token = "a token";
    const { retrySchedule } = await import("/retry.js");
    const counted = (window.__retry = { tries: 0, waiting: true });
    counted.schedule = retrySchedule(
      () => counted.tries++,
      () => counted.waiting,
    );
  });
  const tries = () => page.evaluate(() => window.__retry.tries);
  const call = (what) => page.evaluate((name) => window.__retry.schedule[name](), what);
  // Fails the try and checks it comes round again after `seconds`, not before.
  const triedAfter = async (seconds) => {
    const before = await tries();
    await call("failed");
    await page.clock.runFor(seconds * 1000 - 1);
    assert.equal(await tries(), before, `tried before ${seconds} s`);
    await page.clock.runFor(1);
    assert.equal(await tries(), before + 1, `not tried after ${seconds} s`);
  };
  return { page, tries, call, triedAfter };
}

test("a failed try comes round after 10 s, backing off to a minute, and from 10 s after a success", async () => {
  const { page, tries, call, triedAfter } = await countedSchedule();
  for (const seconds of [10, 20, 40, 60, 60]) await triedAfter(seconds);
  // A failure while the timer runs does not set it again.
  await call("failed");
  await page.clock.runFor(30_000);
  await call("failed");
  await page.clock.runFor(30_000);
  assert.equal(await tries(), 6);
  // A success sends what else waits at once, and the next failure waits the least again.
  await call("succeeded");
  assert.equal(await tries(), 7);
  await triedAfter(10);
  await page.context().close();
});

test("what waits is tried at once when the system is online or the owner says the service answers, and only then", async () => {
  const { page, tries, call, triedAfter } = await countedSchedule();
  const online = () => page.evaluate(() => window.dispatchEvent(new Event("online")));
  const reply = () => call("nowIfWaiting");
  await call("failed");
  await page.clock.runFor(10_000);
  await call("failed");
  await online();
  assert.equal(await tries(), 2);
  await reply();
  assert.equal(await tries(), 3);
  // A try made sooner leaves the back-off where the timer had it.
  await triedAfter(20);

  await page.evaluate(() => (window.__retry.waiting = false));
  await online();
  await reply();
  assert.equal(await tries(), 4);

  // Logged out, neither the timer nor a reply (a log-in's own) sends anything; the timer goes on
  // at the pace it had, and a reply once logged in sends at once.
  const setToken = (token) => page.evaluate(async (t) => ((await import("/store.js")).state.token = t), token);
  await page.evaluate(() => (window.__retry.waiting = true));
  await setToken("");
  await call("failed");
  await page.clock.runFor(60_000);
  await reply();
  await online();
  assert.equal(await tries(), 4);
  await setToken("a new token");
  await page.clock.runFor(20_000);
  assert.equal(await tries(), 5);
  await call("failed");
  await reply();
  assert.equal(await tries(), 6);
  await page.context().close();
});
