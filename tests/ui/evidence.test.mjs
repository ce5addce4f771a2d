// Screenshots and the screen recording: bridge answers from the fake, uploads to the service.
import { test } from "node:test";
import assert from "node:assert/strict";
import { png, movie, bridgeCalls, toasts, answer, sentForms, shownToast } from "./support/browser.mjs";
import { openNewTest, clickAndRedraw, testPath } from "./support/run-screen.mjs";
import { useBrowserAndService } from "./support/setup.mjs";

const env = useBrowserAndService();

const uploads = (requests) =>
  requests.filter((r) => r.method() === "POST" && /\/(screenshot|recording|finish)$/.test(r.url()));
const permission = "Allow Korvane under System Settings → Privacy & Security → Screen Recording.";

test("a screenshot is uploaded as step-N.png and shown on its step", async () => {
  const { page } = await openNewTest(env.run, env.service, "Return a mug", {
    answers: { screenshot: { bytes: png } },
  });
  for (const index of [0, 4]) {
    await clickAndRedraw(page, `[data-shot="${index}"]`);
    const { url, parts } = (await sentForms(page)).at(-1);
    assert.ok(url.endsWith(`/steps/${index}/screenshot`));
    assert.deepEqual(parts, [{ name: "file", filename: `step-${index + 1}.png`, type: "image/png", base64: png }]);
    assert.equal(await page.textContent(`[data-shot="${index}"]`), "New screenshot");
  }
  const shot = page.locator(".step:nth-child(1) img.shot");
  await page.waitForFunction(() => [...document.querySelectorAll("img.shot")].every((i) => i.complete));
  assert.equal(await shot.evaluate((img) => img.naturalWidth), 32);
  assert.equal(await shot.getAttribute("alt"), "Screenshot of step 1");
  const first = await shot.getAttribute("src");

  await clickAndRedraw(page, '[data-shot="0"]');
  assert.notEqual(await shot.getAttribute("src"), first);
  assert.equal(await page.locator("img.shot").count(), 2);
  assert.equal((await bridgeCalls(page)).filter((c) => c.command === "screenshot").length, 3);
  await page.context().close();
});

test("native failures reach the tester as their own text and change nothing", async () => {
  const { page, requests } = await openNewTest(env.run, env.service, "Buy a mug", {
    answers: {
      screenshot: { error: `The screenshot did not work. ${permission}` },
      start_recording: { error: "No such file or directory" },
    },
  });
  const drawn = await page.innerHTML("#app");
  await page.click('[data-shot="0"]');
  assert.equal(await shownToast(page), `The screenshot did not work. ${permission}`);
  await page.click("#rec");
  await page.waitForFunction(() => document.getElementById("toast").textContent === "No such file or directory");
  assert.equal(await page.innerHTML("#app"), drawn);
  assert.equal(uploads(requests).length, 0);

  // A stop that the native side refuses still redraws, offering a new recording.
  await answer(page, "start_recording", null);
  await answer(page, "stop_recording", { error: "Nothing is being recorded" });
  await clickAndRedraw(page, "#rec");
  await clickAndRedraw(page, "#stoprec");
  assert.deepEqual((await toasts(page)).slice(-2), ["Saving the recording…", "Nothing is being recorded"]);
  assert.equal(await page.locator("#rec").count(), 1);
  await page.context().close();
});

test("stopping a recording saves it once, even when pressed twice", async () => {
  const { page, requests } = await openNewTest(env.run, env.service, "Buy a mug", {
    answers: { stop_recording: { bytes: movie, delayMs: 300 } },
  });
  await clickAndRedraw(page, "#rec");
  assert.equal(await page.textContent(".rec"), "Recording");
  await page.dblclick("#stoprec");
  await page.waitForSelector('span.muted:text-is("Recording saved")');
  assert.equal(uploads(requests).length, 1);
  const [{ url, parts }] = await sentForms(page);
  assert.ok(url.endsWith(`${await testPath(page)}/recording`));
  assert.deepEqual(parts, [{ name: "file", filename: "recording.mov", type: "video/quicktime", base64: movie }]);
  assert.deepEqual(await toasts(page), ["Saving the recording…", "Recording saved"]);
  assert.equal((await bridgeCalls(page)).filter((c) => c.command === "stop_recording").length, 1);
  assert.equal(await page.locator("#rec, #stoprec").count(), 0);
  await page.context().close();
});

test("finishing while recording uploads the movie before the finish request", async () => {
  const { page, requests } = await openNewTest(env.run, env.service, "Read the about page", {
    answers: { stop_recording: { bytes: movie } },
  });
  await clickAndRedraw(page, "#rec");
  await clickAndRedraw(page, '[data-mark="passed"]');
  await page.click("#finish");
  await page.waitForSelector(".row.between b");
  assert.deepEqual(
    uploads(requests).map((r) => r.url().split("/").at(-1)),
    ["recording", "finish"],
  );
  assert.deepEqual(await toasts(page), ["Saving the recording…", "Recording saved", "Everything works. Thanks for testing!"]);
  assert.equal(await page.locator('.rec, #rec, span.muted:text-is("Recording saved")').count(), 0);
  await page.context().close();
});

test("a recording outlives leaving the test, and goes to the test held when it stops", async () => {
  const { page, requests } = await openNewTest(env.run, env.service, "Buy a mug", {
    answers: { stop_recording: { bytes: movie } },
  });
  await clickAndRedraw(page, "#rec");
  const first = await testPath(page);
  await page.click("#back");
  await page.click('[data-flow]:has-text("Manage stock")');
  await page.waitForSelector("#stoprec");
  const second = await testPath(page);
  assert.notEqual(second, first);
  const uploading = page.waitForRequest((request) => request.method() === "POST" && request.url().endsWith("/recording"));
  await clickAndRedraw(page, "#stoprec");
  await uploading;
  assert.ok(uploads(requests)[0].url().endsWith(`${second}/recording`));
  await page.context().close();
});

test("a refused recording upload offers a new recording; an expired token leaves the log-in screen", async () => {
  const { page } = await openNewTest(env.run, env.service, "Buy a mug", {
    answers: { stop_recording: { bytes: png } }, // not a movie: the service refuses it
  });
  await clickAndRedraw(page, "#rec");
  await page.click("#stoprec");
  // The refused movie waits to be sent again, and a new recording can be made meanwhile.
  await page.waitForSelector('[data-again]:text-is("Upload the recording again")');
  const [saving, refusal] = await toasts(page);
  assert.equal(saving, "Saving the recording…");
  assert.ok(refusal && refusal !== "Recording saved");
  assert.equal(await page.locator("#rec").count(), 1);

  await answer(page, "stop_recording", { bytes: movie });
  await clickAndRedraw(page, "#rec");
  await page.evaluate(async () => ((await import("/store.js")).state.token = "expired"));
  await page.click("#stoprec");
  await page.waitForFunction(() => window.__bridge.toasts.at(-1) === "Log in again");
  assert.equal(await page.locator("#login").count(), 1);
  await page.context().close();
});

test("a recording the previous version kept whole is offered after the upgrade, and uploaded", async () => {
  const { page, token } = await openNewTest(env.run, env.service, "Buy a mug", {});
  const path = await testPath(page);
  const testId = path.split("/").at(-1);
  // Stored as the version before kept it: a description, and the bytes whole under its id.
  await page.evaluate(
    ([base64, testId, path]) =>
      new Promise((resolve, reject) => {
        const opening = indexedDB.open("korvane-evidence");
        opening.onsuccess = () => {
          const transaction = opening.result.transaction(["captures", "bytes"], "readwrite");
          const kind = { kind: "recording", testId, path: path + "/recording", name: "recording.mov", type: "video/quicktime" };
          const adding = transaction.objectStore("captures").add(kind);
          adding.onsuccess = () =>
            transaction.objectStore("bytes").put(Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)).buffer, adding.result);
          transaction.oncomplete = resolve;
          transaction.onerror = () => reject(transaction.error);
        };
      }),
    [movie, testId, path],
  );
  // A new start of the app: the session that would reopen the test after a reload is gone.
  await page.evaluate(() => sessionStorage.clear());
  await page.reload();
  await page.click(`[data-test="${testId}"]`);
  await page.click('[data-again]:text-is("Upload the recording again")');
  await page.waitForSelector('span.muted:text-is("Recording saved")');
  const held = await env.service.request(token, "GET", path);
  assert.equal(held.recording.size, Buffer.from(movie, "base64").length);
  await page.waitForFunction(() => !document.querySelector("[data-again]"));
  await page.context().close();
});
