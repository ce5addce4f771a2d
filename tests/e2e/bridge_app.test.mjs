// The real app under WebKitWebDriver: the page served from the asset table, the four commands'
// argument checks, and the page's storage folder.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { invoke, run, startApp } from "./support/app.mjs";

const ui = resolve(fileURLToPath(import.meta.url), "../../../ui");
let app;

before(async () => {
  app = await startApp();
});

after(async () => {
  await app?.stop();
});

async function served(path) {
  return run(app.driver, `
    const response = await fetch(arguments[0]);
    return { status: response.status, type: response.headers.get("Content-Type"),
             policy: response.headers.get("Content-Security-Policy"), body: await response.text() };`, path);
}

test("the page comes from the asset table, with index.html for the root and unknown paths", async () => {
  const index = readFileSync(join(ui, "index.html"), "utf8");
  for (const path of ["/", "/index.html", "/projects", "/no/such/file.css"]) {
    assert.deepEqual(await served(path), { status: 200, type: "text/html", policy: null, body: index }, path);
  }
  const style = await served("/style.css");
  assert.deepEqual(style, { status: 200, type: "text/css", policy: null,
                            body: readFileSync(join(ui, "style.css"), "utf8") });
  const script = await served("/origin.js");
  assert.equal(script.type, "text/javascript");
  assert.ok(!script.body.includes("@KORVANE_SERVICE_ORIGIN@"), "the service origin was not filled in");
  assert.deepEqual(await served("/origin%2Ejs"), script);
});

test("the main window shows the page and its title", async () => {
  assert.equal(await app.driver.getTitle(), "Korvane");
  assert.equal(await app.driver.getCurrentUrl(), "korvane://app/index.html");
  assert.deepEqual(await invoke(app.driver, "shell:window_title", {}), { resolved: "Korvane" });
});

test("open_site rejects a missing or non-text url, naming the argument and the command", async () => {
  for (const args of [{}, { url: null }, { url: 5 }, { url: ["https://example.com/"] }, { URL: "https://example.com/" }]) {
    const { rejected } = await invoke(app.driver, "open_site", args);
    assert.equal(typeof rejected, "string", JSON.stringify(args));
    assert.match(rejected, /\burl\b/);
    assert.match(rejected, /\bopen_site\b/);
  }
});

test("a case or punctuation variant of a command is no command", async () => {
  for (const name of ["Open_site", "open-site", "OPEN_SITE", "stop_recording ", "screenShot"]) {
    const { rejected } = await invoke(app.driver, name, { url: "https://example.com/" });
    assert.match(rejected, /no command/i, name);
  }
});

test("the page's storage lives in a folder only the user can open, and outlives a restart", async () => {
  const dataHome = mkdtempSync(join(tmpdir(), "korvane-storage-"));
  try {
    const first = await startApp({ dataHome });
    await run(first.driver, `localStorage.setItem("kr_token", "kept")`);
    await first.stop();
    assert.equal(statSync(join(dataHome, "korvane")).mode & 0o777, 0o700);

    const second = await startApp({ dataHome });
    try {
      assert.equal(await run(second.driver, `return localStorage.getItem("kr_token")`), "kept");
    } finally {
      await second.stop();
    }
  } finally {
    rmSync(dataHome, { recursive: true, force: true });
  }
});
