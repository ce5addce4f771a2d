// The page frame: start rule, local store, escaping, the toast and the service client.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, openPage } from "./support/browser.mjs";
import { startReplyServer, unreachableOrigin } from "./support/reply-server.mjs";

const json = (status, value) => ({ status, type: "application/json", body: JSON.stringify(value) });

let run;
let replies;
before(async () => {
  run = await launch();
  replies = await startReplyServer({
    "/v1/plain-500": { status: 500, type: "text/html", body: "<h1>Internal Server Error</h1>" },
    "/v1/json-500": json(500, { detail: "no error field" }),
    "/v1/empty-error": json(400, { error: "" }),
    "/v1/sentence": json(409, { error: "This test is already finished." }),
    "/v1/empty-ok": { status: 204 },
    "/v1/record": json(200, { _id: "t1", steps: [] }),
    "/v1/auth/login/verify": json(401, { error: "That code is wrong." }),
    "/v1/expired": json(401, { error: "Your session has expired." }),
  });
});
after(async () => {
  await run.close();
  await replies.stop();
});

const call = (page, ...args) =>
  page.evaluate(async (a) => {
    const { api } = await import("/service.js");
    return api(...a).then((value) => ({ value }), (error) => ({ error: error.message }));
  }, args);

test("without a stored token the log-in screen is drawn and nothing is requested", async () => {
  const { page, errors } = await openPage(run, { api: replies.origin });
  await page.waitForSelector("#login");
  assert.equal(await page.getAttribute("#app", "class"), "narrow");
  assert.equal(replies.received.length, 0);
  assert.deepEqual(errors, []);
  await page.context().close();
});

test("the service client turns every kind of reply into a value or one of the three texts", async () => {
  const { page } = await openPage(run, { api: replies.origin, token: "tok" });
  const cases = [
    ["/v1/plain-500", { error: "Something went wrong. Try again." }],
    ["/v1/json-500", { error: "Something went wrong. Try again." }],
    ["/v1/empty-error", { error: "Something went wrong. Try again." }],
    ["/v1/sentence", { error: "This test is already finished." }],
    ["/v1/empty-ok", { value: null }],
    ["/v1/record", { value: { _id: "t1", steps: [] } }],
    // A wrong code is an ordinary failure: the tester stays logged in.
    ["/v1/auth/login/verify", { error: "That code is wrong." }],
  ];
  for (const [path, expected] of cases) {
    assert.deepEqual(await call(page, "GET", path), expected, path);
  }
  assert.equal(await page.evaluate(() => localStorage.getItem("kr_token")), "tok");

  const offline = await unreachableOrigin();
  await page.evaluate(async (origin) => ((await import("/store.js")).state.apiUrl = origin), offline);
  assert.deepEqual(await call(page, "GET", "/v1/auth/me"), {
    error: `Could not reach ${offline}. Check your connection.`,
  });
  await page.context().close();
});

test("a 401 outside log-in logs out, whatever sentence the service gives", async () => {
  const { page } = await openPage(run, { api: replies.origin, token: "tok" });
  // The profile request at start failed, which leaves the token standing and offers to try again.
  await page.waitForSelector("#again");
  assert.notEqual(await page.evaluate(() => localStorage.getItem("kr_token")), null);
  assert.deepEqual(await call(page, "GET", "/v1/expired"), { error: "Log in again" });
  assert.equal(await page.evaluate(() => localStorage.getItem("kr_token")), null);
  // The log-out drew the log-in screen, saying why.
  assert.equal(await page.textContent("#login .error"), "Log in again");
  await page.context().close();
});

test("requests carry the token, and a content type only with a JSON body", async () => {
  const { page } = await openPage(run, { api: replies.origin, token: "tok" });
  await page.waitForSelector("#again"); // after the profile request at start
  replies.received.length = 0;
  await call(page, "PATCH", "/v1/record", { note: "x" });
  await call(page, "GET", "/v1/record");
  await page.evaluate(async () => {
    const { upload } = await import("/service.js");
    const form = new FormData();
    form.append("file", new Blob(["png"], { type: "image/png" }), "step-1.png");
    return upload("/v1/record", form);
  });
  const [patch, get, upload] = replies.received;
  assert.equal(patch.headers.authorization, "Bearer tok");
  assert.equal(patch.headers["content-type"], "application/json");
  assert.equal(patch.body.toString(), '{"note":"x"}');
  assert.equal(get.headers["content-type"], undefined);
  assert.equal(get.headers.cookie, undefined);
  assert.match(upload.headers["content-type"], /^multipart\/form-data; boundary=/);
  await page.context().close();
});

test("esc makes any value safe text, in one pass", async () => {
  const { page } = await openPage(run, { api: replies.origin });
  const cases = [
    [null, ""],
    [undefined, ""],
    [0, "0"],
    [false, "false"],
    ["&<", "&amp;&lt;"],
    [`<a href="x" title='y'>`, "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;"],
    ["&amp;", "&amp;amp;"],
  ];
  for (const [input, expected] of cases) {
    assert.equal(await page.evaluate(async (value) => (await import("/frame.js")).esc(value), input), expected, String(input));
  }
  await page.context().close();
});

test("the store removes empty values and falls back when storage is unusable", async () => {
  const { page } = await openPage(run, { api: replies.origin });
  const results = await page.evaluate(async () => {
    const { local } = await import("/store.js");
    local.set("kr_probe", "kept");
    const kept = local.get("kr_probe");
    local.set("kr_probe", "");
    const removed = [localStorage.getItem("kr_probe"), local.get("kr_probe"), local.get("kr_probe", "fallback")];
    Object.defineProperty(window, "localStorage", { get: () => { throw new Error("denied"); } });
    local.set("kr_probe", "lost");
    return { kept, removed, unusable: local.get("kr_token", "none") };
  });
  assert.deepEqual(results, { kept: "kept", removed: [null, "", "fallback"], unusable: "none" });
  await page.context().close();
});

test("a second toast replaces the first at once and stays 3.5 s from its own call", async () => {
  const context = await run.browser.newContext();
  const page = await context.newPage();
  await page.clock.install({ time: 0 });
  await page.addInitScript((origin) => localStorage.setItem("kr_api", origin), replies.origin);
  await page.goto(run.pageUrl);
  await page.clock.pauseAt(60_000); // from here time moves only when the test says so
  const toast = page.locator("#toast");
  const showToast = (text) => page.evaluate(async (t) => (await import("/frame.js")).toast(t), text);
  await showToast("First");
  await page.clock.runFor(1000);
  await showToast("Second");
  assert.equal(await toast.textContent(), "Second");
  await page.clock.runFor(3000); // past the first toast's end
  assert.equal(await toast.isVisible(), true);
  await page.clock.runFor(600);
  assert.equal(await toast.isVisible(), false);
  await showToast("<b>plain</b>");
  assert.equal(await toast.textContent(), "<b>plain</b>");
  await context.close();
});

test("a 2xx reply that lacks what the page needs reads as a failure, never as a script error", async () => {
  const odd = await startReplyServer({
    "/v1/auth/me": json(200, { user: { _id: "u1" } }),
    "/v1/auth/login/start": json(200, {}),
    "/v1/auth/login/verify": { status: 200, type: "text/html", body: "<p>Welcome</p>" },
  });
  try {
    const { page, errors } = await openPage(run, { api: odd.origin, token: "tok" });
    await page.waitForSelector(".error"); // the profile came without projects
    assert.equal(await page.textContent(".error"), "Something went wrong. Try again.");
    await page.click("#out");
    await page.fill("#email", "tess@example.com");
    await page.click("#login button[type=submit]");
    await page.fill("#code", "ABC2DEF");
    await page.click("#verify button[type=submit]");
    await page.waitForSelector("#verify .error");
    assert.equal(await page.textContent("#verify .error"), "Something went wrong. Try again.");
    assert.deepEqual(errors, []);
    await page.context().close();
  } finally {
    await odd.stop();
  }
});
