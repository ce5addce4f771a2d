// The bridge end to end: the real shell and transport under WebKitWebDriver, with the test
// harness's commands in place of the four, so the test sees every call that reaches native code.
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { binDir, invoke, run, startApp } from "./support/app.mjs";

let app, site, logFolder, harnessLog, reports;

// A site under test: it looks for the bridge and tries to call it, then reports what it found.
const sitePage = `<!doctype html><title>Site</title><script>
(async () => {
  const report = { global: typeof window.__KORVANE__ };
  try {
    const response = await fetch("korvane://bridge/call", { method: "POST",
      body: JSON.stringify({ command: "quick", arguments: {} }) });
    report.call = "answered " + response.status;
  } catch (e) {
    report.call = "failed";
  }
  await fetch("/report", { method: "POST", body: JSON.stringify(report) });
})();
</script>`;

function startSite() {
  return new Promise((done) => {
    const server = createServer((request, response) => {
      if (request.method === "POST" && request.url === "/report") {
        let body = "";
        request.on("data", (chunk) => (body += chunk));
        request.on("end", () => { reports.push(JSON.parse(body)); response.end(); });
        return;
      }
      response.setHeader("Content-Type", "text/html");
      response.end(sitePage);
    });
    server.listen(0, "127.0.0.1", () => done(server));
  });
}

const siteUrl = () => `http://127.0.0.1:${site.address().port}/site`;
const loggedCalls = () => readFileSync(harnessLog, "utf8").split("\n").filter(Boolean);

async function nextReport() {
  for (let i = 0; i < 200 && reports.length === 0; i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(reports.length > 0, "the site page reported nothing");
  return reports.shift();
}

before(async () => {
  site = await startSite();
  logFolder = mkdtempSync(join(tmpdir(), "korvane-bridge-"));
  harnessLog = join(logFolder, "calls.log");
  app = await startApp({ binary: join(binDir, "korvane-bridge-harness"), env: { KORVANE_HARNESS_LOG: harnessLog } });
});

after(async () => {
  await app?.stop();
  site?.close();
  rmSync(logFolder, { recursive: true, force: true });
});

beforeEach(() => {
  writeFileSync(harnessLog, "");
  reports = [];
});

test("a bytes reply arrives as an ArrayBuffer holding exactly the bytes", async () => {
  for (const size of [0, 1, 300000]) {
    const { bytes } = await invoke(app.driver, "bytes", { size });
    assert.ok(bytes, `no bytes for size ${size}`);
    const expected = Buffer.alloc(size);
    for (let i = 0; i < size; i++) expected[i] = i % 251;
    assert.ok(bytes.equals(expected), `bytes differ for size ${size}`);
  }
});

test("a command's error text is the rejection value, unchanged", async () => {
  for (const text of ["Nothing is being recorded", "", "quotes \" and \\ and ünïcode"]) {
    assert.deepEqual(await invoke(app.driver, "fail", { text }), { rejected: text });
  }
  assert.deepEqual(await invoke(app.driver, "fail", { text: "bad", broken: true }), { rejected: "bad\ufffd" });
});

test("a name that is not a command rejects and runs nothing", async () => {
  for (const name of ["Quick", "QUICK", "quick ", "qu-ick", "", "bytes\u0000", 7]) {
    const outcome = await invoke(app.driver, name, {});
    assert.equal(typeof outcome.rejected, "string", `${JSON.stringify(name)} did not reject`);
  }
  assert.deepEqual(loggedCalls(), []);
});

test("arguments that are not an object reject before any command runs", async () => {
  for (const args of [[], "text", 3, null]) {
    const outcome = await invoke(app.driver, "quick", args);
    assert.equal(typeof outcome.rejected, "string", `${JSON.stringify(args)} did not reject`);
  }
  assert.deepEqual(loggedCalls(), []);
});

test("two calls issued back to back run one after the other", async () => {
  const outcomes = await run(app.driver, `
    const core = window.__KORVANE__.core;
    return Promise.all([core.invoke("slow", {}), core.invoke("quick", {})]);`);
  assert.deepEqual(outcomes, [null, null]);
  assert.deepEqual(loggedCalls(), ["start slow", "end slow", "start quick", "end quick"]);
});

test("the shell's own operations answer the main window's page", async () => {
  assert.deepEqual(await invoke(app.driver, "shell:app_name", {}), { resolved: "Korvane" });
  assert.deepEqual(await invoke(app.driver, "shell:app_version", {}), { resolved: "0.1.0" });
  assert.deepEqual(await invoke(app.driver, "shell:window_title", {}), { resolved: "Korvane" });
});

test("the site window's page has no bridge and cannot reach it", async () => {
  assert.deepEqual(await invoke(app.driver, "open_window", { label: "site", url: siteUrl() }), { resolved: null });
  assert.deepEqual(await nextReport(), { global: "undefined", call: "failed" });
  assert.deepEqual(loggedCalls(), ["start open_window", "end open_window"]);
});

test("a foreign page never takes the main window's place, so it never gets to call", async () => {
  await run(app.driver, "location.href = arguments[0];", siteUrl());
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.deepEqual(reports, []);
  assert.equal(await app.driver.getCurrentUrl(), "korvane://app/index.html");
  assert.deepEqual(loggedCalls(), []);
});
