// Log-in by e-mailed code, against the reference service.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openPage, sentBody } from "./support/browser.mjs";
import { unreachableOrigin } from "./support/reply-server.mjs";
import { useBrowserAndService } from "./support/setup.mjs";

const env = useBrowserAndService();

const paths = (requests) => requests.map((r) => `${r.method()} ${new URL(r.url()).pathname}`);

test("a code typed in lower case logs in, and a restart goes straight to the projects", async () => {
  const { page, requests } = await openPage(env.run, { api: env.service.origin });
  await page.fill("#email", "  multi@example.com \t");
  await page.click("#login button[type=submit]");
  await page.waitForSelector("#verify");
  assert.equal(await page.textContent("#verify .subtle"), "We sent a 7-character code to multi@example.com.");
  assert.equal(await page.evaluate(() => document.activeElement.id), "code");

  const code = (await env.service.code("multi@example.com")).toLowerCase();
  await page.fill("#code", code);
  await page.click("#verify button[type=submit]");
  await page.waitForSelector("text=Pick the product you want to test.");

  const [start, verify] = requests;
  assert.deepEqual(sentBody(start), { email: "multi@example.com" });
  assert.deepEqual(sentBody(verify), { email: "multi@example.com", code });
  assert.equal(start.headers().authorization, "Bearer");
  const token = await page.evaluate(() => localStorage.getItem("kr_token"));
  assert.ok(token);
  assert.equal(verify.headers().authorization, "Bearer");
  assert.equal((await page.request.get(env.service.origin + "/v1/auth/me", { headers: { Authorization: `Bearer ${token}` } })).status(), 200);

  requests.length = 0;
  await page.reload();
  await page.waitForSelector("text=Pick the product you want to test.");
  assert.deepEqual(paths(requests), ["GET /v1/auth/me"]);
  await page.context().close();
});

test("a wrong code keeps the address and the log-in, and the address can be changed", async () => {
  const { page } = await openPage(env.run, { api: env.service.origin });
  await page.fill("#email", "solo@example.com");
  await page.click("#login button[type=submit]");
  await page.fill("#code", "WRONG12");
  await page.click("#verify button[type=submit]");
  const error = page.locator("#verify .error[role=alert]");
  await error.waitFor();
  assert.ok((await error.textContent()).length > 0);
  assert.notEqual(await error.textContent(), "Log in again");
  assert.equal(await page.inputValue("#code"), "");
  assert.equal(await page.evaluate(() => document.activeElement.id), "code");
  assert.equal(await page.textContent("#verify .subtle"), "We sent a 7-character code to solo@example.com.");

  // The field holds nine characters, not the seven a code has, and no more.
  await page.fill("#code", "");
  await page.locator("#code").pressSequentially("ABCDEFGHIJK");
  assert.equal(await page.inputValue("#code"), "ABCDEFGHI");

  await page.click("#other");
  await page.waitForSelector("#login");
  assert.equal(await page.inputValue("#email"), "solo@example.com");
  assert.equal(await page.locator("#login .error").count(), 0);
  await page.context().close();
});

test("a malformed address is stopped by the form, and an unreachable service shows where it tried", async () => {
  const offline = await unreachableOrigin();
  const { page, requests } = await openPage(env.run, { api: offline });
  await page.fill("#email", "not an address");
  await page.click("#login button[type=submit]");
  assert.equal(await page.locator("#email:invalid").count(), 1);
  assert.equal(requests.length, 0);

  await page.fill("#email", "solo@example.com");
  await page.click("#login button[type=submit]");
  await page.waitForSelector("#login .error");
  assert.equal(await page.textContent("#login .error"), `Korvane cannot reach the test service at ${new URL(offline).host}.`);
  assert.equal(await page.inputValue("#email"), "solo@example.com");
  await page.context().close();
});
