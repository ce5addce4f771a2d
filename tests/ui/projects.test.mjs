// Projects and flows, against the reference service.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openPage, bridgeCalls, answer, sentBody, shownToast, toasts } from "./support/browser.mjs";
import { heldTest } from "./support/run-screen.mjs";
import { useBrowserAndService } from "./support/setup.mjs";

const env = useBrowserAndService();

async function openAs(email, options = {}) {
  return openPage(env.run, { api: env.service.origin, token: await env.service.token(email), ...options });
}

// Each group title with the rows of the list under it, as the tester reads them.
const groups = (page) =>
  page.$$eval(".group", (titles) =>
    titles.map((title) => [title.textContent, [...title.nextElementSibling.children].map((row) => row.innerText)]),
  );

async function flowId(token, name) {
  const flows = await env.service.request(token, "GET", "/v1/projects/shop/flows");
  return flows.find((flow) => flow.name === name)._id;
}

test("one project skips the list; flows are grouped by user type in reply order", async () => {
  const { page, requests } = await openAs("solo@example.com");
  await page.waitForSelector("text=Pick a flow to test by hand. The site opens on the left.");
  assert.equal(await page.textContent("h1"), "Demo shop");
  assert.deepEqual(await groups(page), [
    ["Customer", ["Buy a mug\n3 steps", "Return a mug\n5 steps"]],
    ["Visitor", ["Read the about page\n1 steps", "Browse as guest\n2 steps"]],
    ["Admin", ["Manage stock\n2 steps"]],
  ]);
  assert.equal(await page.locator("#out").count(), 0);

  requests.length = 0;
  await page.click("#back");
  await page.waitForSelector("text=Pick a flow to test by hand. The site opens on the left.");
  assert.equal(requests[0].url(), env.service.origin + "/v1/auth/me");
  assert.equal(await page.textContent("h1"), "Demo shop");
  await page.context().close();
});

test("several projects are listed in reply order, and Log out forgets the token", async () => {
  const { page } = await openAs("multi@example.com");
  await page.waitForSelector(".list button");
  const rows = await page.$$eval(".list button", (buttons) => buttons.map((b) => b.innerText.split("\n")));
  assert.deepEqual(rows.slice(0, 2).map((row) => row[0]), ["Demo shop", "Team blog"]);
  assert.equal(rows[1][1], env.service.origin + "/demo/blog/");

  await page.click(".list button:nth-child(2)");
  await page.waitForSelector("text=No flows yet.");
  assert.equal(await page.textContent("h1"), "Team blog");
  await page.click("#back");

  await page.click("#out");
  await page.waitForSelector("#login");
  assert.equal(await page.locator("#login .error").count(), 0);
  assert.equal(await page.evaluate(() => localStorage.getItem("kr_token")), null);
  await page.context().close();
});

test("a tester without projects sees the empty list and can log out", async () => {
  const { page } = await openAs("none@example.com");
  await page.waitForSelector(".list");
  assert.equal(await page.textContent(".list"), "No projects yet. Add one in the dashboard.");
  assert.equal(await page.locator("#out").isVisible(), true);
  await page.context().close();
});

test("a token the service refuses ends on the log-in screen with Log in again", async () => {
  const { page } = await openPage(env.run, { api: env.service.origin, token: "expired-token" });
  await page.waitForSelector("#login .error");
  assert.equal(await page.textContent("#login .error"), "Log in again");
  assert.equal(await page.evaluate(() => localStorage.getItem("kr_token")), null);
  await page.context().close();
});

test("Continue offers only the tester's own unfinished tests, and opens the one chosen", async () => {
  const solo = await env.service.token("solo@example.com");
  const other = await env.service.token("other@example.com");
  const tests = "/v1/projects/shop/manual-tests";
  const start = async (token, name) =>
    env.service.request(token, "POST", tests, { flow: await flowId(token, name), source: "desktop" });
  const mine = await start(solo, "Return a mug");
  await env.service.request(solo, "PATCH", `${tests}/${mine._id}/steps/0`, { status: "passed" });
  await env.service.request(solo, "PATCH", `${tests}/${mine._id}/steps/3`, { status: "skipped" });
  const finished = await start(solo, "Buy a mug");
  await env.service.request(solo, "POST", `${tests}/${finished._id}/finish`, { stopped: true });
  await start(other, "Manage stock");

  const { page } = await openPage(env.run, { api: env.service.origin, token: solo });
  await page.waitForSelector(".group");
  const [first] = await groups(page);
  assert.deepEqual(first, ["Continue", ["Return a mug\n2 of 5 steps done"]]);

  await page.click("[data-test]");
  await page.waitForSelector("#finish");
  assert.equal(await page.textContent("h1"), "Return a mug");
  await page.waitForFunction(() => window.__bridge.calls.some((call) => call.command === "open_site"));
  // The page's start asks first whether a recording runs on and what an earlier run of the app
  // left; the run screen which browsers there are.
  assert.deepEqual(await bridgeCalls(page), [
    { command: "recording_state", args: {} },
    { command: "leftover_captures", args: {} },
    { command: "site_engines", args: {} },
    { command: "site_activity", args: {} },
    { command: "open_site", args: { url: mine.baseUrl } },
  ]);
  await page.context().close();
});

test("a flow starts a new test each time and asks for the site window", async () => {
  const { page, requests } = await openAs("solo@example.com", {
    answers: { open_site: { error: "Not a valid address: nowhere" } },
  });
  await page.click('[data-flow]:has-text("Read the about page")');
  await page.waitForSelector("#finish");
  const create = requests.find((r) => r.method() === "POST");
  const solo = await page.evaluate(() => localStorage.getItem("kr_token"));
  assert.deepEqual(sentBody(create), { flow: await flowId(solo, "Read the about page"), source: "desktop" });
  const held = await heldTest(page);
  assert.equal(held.baseUrl, env.service.origin + "/demo/shop/about.html");
  await page.waitForFunction(() => window.__bridge.calls.some((call) => call.command === "open_site"));
  // The page's start asks first whether a recording runs on and what an earlier run of the app
  // left; the run screen which browsers there are.
  assert.deepEqual(await bridgeCalls(page), [
    { command: "recording_state", args: {} },
    { command: "leftover_captures", args: {} },
    { command: "site_engines", args: {} },
    { command: "site_activity", args: {} },
    { command: "open_site", args: { url: held.baseUrl } },
  ]);
  // The native text reaches the tester unchanged, over a checklist that stays usable.
  await page.waitForSelector("#toast:not([hidden])");
  assert.equal(await page.textContent("#toast"), "Not a valid address: nowhere");

  await answer(page, "open_site", null);
  await page.click("#site");
  await page.click("#back");
  await page.click('[data-flow]:has-text("Read the about page")');
  await page.waitForSelector("#finish");
  assert.notEqual((await heldTest(page))._id, held._id);
  await page.context().close();
});

test("failed loads show their message: on the flows screen, and in toasts for a flow or an entry", async () => {
  const token = await env.service.token("multi@example.com");
  const tests = "/v1/projects/shop/manual-tests";
  await env.service.request(token, "POST", tests, { flow: await flowId(token, "Buy a mug"), source: "desktop" });
  // One window left on the flows screen, one on the test run screen, when the service goes away.
  const { page: flowsPage } = await openPage(env.run, { api: env.service.origin, token });
  await flowsPage.click("text=Demo shop");
  await flowsPage.waitForSelector("[data-test]");
  const runPage = await flowsPage.context().newPage();
  await runPage.goto(env.run.pageUrl);
  await runPage.click("text=Demo shop");
  await runPage.click("[data-test]");
  await runPage.waitForSelector("#finish");

  await env.service.stop();
  const unreachable = `Korvane cannot reach the test service at ${new URL(env.service.origin).host}.`;
  const toastReads = (page, text) =>
    page.waitForFunction((t) => !document.getElementById("toast").hidden && document.getElementById("toast").textContent === t, text);
  await flowsPage.click('[data-flow]:has-text("Manage stock")');
  await toastReads(flowsPage, unreachable);
  await flowsPage.evaluate(() => (document.getElementById("toast").hidden = true));
  await flowsPage.click("[data-test]");
  await toastReads(flowsPage, unreachable);
  assert.equal(await flowsPage.textContent("h1"), "Demo shop");

  await runPage.click("#back");
  await runPage.waitForSelector(".error");
  assert.equal(await runPage.textContent(".error"), unreachable);
  assert.equal(await runPage.textContent("h1"), "Demo shop");
  // The projects cannot load either: the token still stands, so the tester is offered to try again.
  await runPage.click("#back");
  await runPage.waitForSelector("#again");
  assert.equal(await runPage.textContent(".error"), unreachable);
  assert.equal(await runPage.evaluate(() => localStorage.getItem("kr_token")), token);
  await flowsPage.context().close();
});

test("a window manager that keeps the windows where it placed them is told of once a run", async () => {
  const refused = "Your window manager kept the windows where it placed them, so put the site and this checklist side by side yourself.";
  const { page } = await openAs("solo@example.com", { answers: { open_site: { value: { placement: "refused" } } } });
  await page.click('[data-flow]:has-text("Read the about page")');
  assert.equal(await shownToast(page), refused);

  // "Show the site", and a test opened again, meet the same refusal and say nothing more.
  await page.click("#site");
  await page.click("#back");
  await page.click('[data-flow]:has-text("Read the about page")');
  await page.waitForSelector("#finish");
  await page.waitForFunction(() => window.__bridge.calls.filter((call) => call.command === "open_site").length === 3);
  await page.evaluate(async () => (await import("/activity.js")).openSite("https://example.com/"));
  assert.equal((await bridgeCalls(page)).filter((call) => call.command === "open_site").length, 4);
  assert.deepEqual((await toasts(page)).filter((text) => text === refused), [refused]);
  await page.context().close();
});
