// What Debian's Firefox ESR tells over WebDriver BiDi of the evidence the site window keeps
// (the tester's trusted click from a sandboxed preload script, the site's console errors, its
// failed requests, its navigations, the page's own pixels) and what it refuses (downloads,
// permissions, new windows), beside Chromium's DevTools protocol in the same run for the
// figures: the time from the browser's start to a page that answers, and a screenshot's time,
// medians of `--runs N` (default 5). Both browsers headless on a profile of their own.
//   node bench/firefox/bidi-evidence.mjs [--runs N]
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { createServer } from "node:net";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { startSiteServer } from "../../tests/fixtures/site/server.mjs";

// Node 20 has WebSocket behind a flag.
if (typeof WebSocket === "undefined") {
  const again = spawnSync(process.execPath, ["--experimental-websocket", "--no-warnings", fileURLToPath(import.meta.url), ...process.argv.slice(2)], { stdio: "inherit" });
  process.exit(again.status ?? 1);
}

const runs = Number(process.argv[process.argv.indexOf("--runs") + 1]) || 5;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Browsers refuse the well-known low ports (9, discard) before any request is made.
async function portNobodyListensOn() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// A browser started with a debugging port of its own choosing (0), found in its output.
async function startBrowser(program, args, announced) {
  const profile = mkdtempSync(join(tmpdir(), "korvane-bidi-"));
  const child = spawn(program, args(profile), { stdio: ["ignore", "pipe", "pipe"], env: { ...process.env, HOME: profile } });
  const address = await new Promise((resolve, reject) => {
    let output = "";
    const read = (chunk) => {
      output += chunk;
      const found = output.match(announced);
      if (found) resolve(found[1]);
    };
    child.stdout.on("data", read);
    child.stderr.on("data", read);
    child.on("exit", () => reject(new Error(`${program} ended: ${output}`)));
  });
  return {
    address,
    profile,
    async stop() {
      child.kill("SIGKILL");
      await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.on("exit", resolve)));
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// One protocol connection: commands answered by id, events kept in order of arrival.
async function connect(address) {
  const socket = new WebSocket(address);
  await new Promise((resolve, reject) => {
    socket.onopen = resolve;
    socket.onerror = () => reject(new Error(`cannot connect to ${address}`));
  });
  let next = 1;
  const waiting = new Map();
  const events = [];
  socket.onmessage = ({ data }) => {
    const message = JSON.parse(data);
    if (message.id && waiting.has(message.id)) {
      waiting.get(message.id)(message);
      waiting.delete(message.id);
    } else if (message.method) events.push(message);
  };
  return {
    events,
    // The result, or { error } with the browser's message.
    send(method, params = {}, extra = {}) {
      const id = next++;
      socket.send(JSON.stringify({ id, method, params, ...extra }));
      return new Promise((resolve) => waiting.set(id, (m) => resolve(m.error ? { error: `${m.error}: ${m.message ?? m.error.message ?? ""}`.trim() } : m.result)));
    },
    async until(match, ms = 5000) {
      for (let waited = 0; waited < ms; waited += 50) {
        const found = events.find(match);
        if (found) return found;
        await sleep(50);
      }
      return null;
    },
    close: () => socket.close(),
  };
}

const firefox = () =>
  startBrowser("firefox-esr", (profile) => ["--headless", "--no-remote", "--remote-debugging-port=0", "--profile", profile, "--window-size=1000,860", "about:blank"], /WebDriver BiDi listening on (ws:\/\/\S+)/);
const chromium = () =>
  startBrowser("/usr/lib/chromium/chromium", (profile) => ["--headless=new", "--no-sandbox", "--remote-debugging-port=0", `--user-data-dir=${profile}`, "--window-size=1000,860", "about:blank"], /DevTools listening on (ws:\/\/\S+)/);

async function firefoxSession(browser) {
  const bidi = await connect(`${browser.address}/session`);
  const session = await bidi.send("session.new", { capabilities: {} });
  if (session.error) throw new Error(session.error);
  const { contexts } = await bidi.send("browsingContext.getTree", {});
  return { bidi, context: contexts[0].context, version: `${session.capabilities.browserName} ${session.capabilities.browserVersion}` };
}

// The tester's actions, as the site window records them: trusted clicks only, from a world the
// site cannot see, reported through the channel the preload script is given.
const preload = `(report) => {
  window.korvaneSandboxOnly = true;
  document.addEventListener("click", (event) => {
    if (event.isTrusted) report("Click " + (event.target.textContent || event.target.tagName).trim());
  }, true);
}`;

async function firefoxEvidence(site) {
  const browser = await firefox();
  const found = {};
  try {
    const { bidi, context, version } = await firefoxSession(browser);
    found.version = version;
    const subscribed = await bidi.send("session.subscribe", { events: ["log.entryAdded", "network", "browsingContext", "script.message"] });
    found.subscribe = subscribed.error ?? "yes";
    const added = await bidi.send("script.addPreloadScript", {
      functionDeclaration: preload,
      sandbox: "korvane",
      arguments: [{ type: "channel", value: { channel: "actions" } }],
    });
    found["script.addPreloadScript in a sandbox, with a channel"] = added.error ?? "yes";

    await bidi.send("browsingContext.navigate", { context, url: `${site.origin}/payment.html?as=ff`, wait: "complete" });
    const seen = await bidi.send("script.evaluate", { expression: "typeof window.korvaneSandboxOnly", target: { context }, awaitPromise: false });
    found["the site sees nothing of the sandbox"] = seen.result?.value === "undefined" ? "yes" : `no: ${JSON.stringify(seen)}`;
    const untrusted = await bidi.send("script.evaluate", { expression: "document.getElementById('pay').click()", target: { context }, awaitPromise: false, userActivation: false });
    await sleep(500);
    const untrustedReported = bidi.events.some((e) => e.method === "script.message");
    found["a site's own click() is not reported"] = untrusted.error ?? (untrustedReported ? "no: it was" : "yes");
    bidi.events.length = 0;
    await bidi.send("input.performActions", {
      context,
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", x: 300, y: 400 }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }] }],
    });
    await site.report("ff-paid");
    const message = await bidi.until((e) => e.method === "script.message");
    found["the tester's trusted click (script.message)"] = message ? JSON.stringify(message.params.data.value) : "missing";
    const failed = await bidi.until((e) => e.method === "network.responseCompleted" && e.params.response.status === 500);
    found["a failed request with its status (network.responseCompleted)"] = failed ? `${failed.params.request.method} ${failed.params.response.status}` : "missing";
    const consoleError = await bidi.until((e) => e.method === "log.entryAdded" && e.params.level === "error");
    found["console.error (log.entryAdded)"] = consoleError ? `${consoleError.params.type}: ${consoleError.params.text}` : "missing";

    await bidi.send("script.evaluate", { expression: "setTimeout(() => { throw new Error('thrown by the site') })", target: { context }, awaitPromise: false });
    const thrown = await bidi.until((e) => e.method === "log.entryAdded" && e.params.type === "javascript");
    found["an uncaught error (log.entryAdded, javascript)"] = thrown ? thrown.params.text : "missing";
    const closedPort = await portNobodyListensOn();
    await bidi.send("script.evaluate", { expression: `fetch('http://127.0.0.1:${closedPort}/refused').catch(() => {})`, target: { context }, awaitPromise: true });
    const refused = await bidi.until((e) => e.method === "network.fetchError");
    found["a request with no answer (network.fetchError)"] = refused ? refused.params.errorText : "missing";
    await bidi.send("script.evaluate", { expression: "location.hash = 'paid'", target: { context }, awaitPromise: false });
    const fragment = await bidi.until((e) => e.method === "browsingContext.fragmentNavigated");
    found["navigations (browsingContext.load, fragmentNavigated)"] = fragment && bidi.events.length ? "yes" : "missing";

    const times = [];
    let size = 0;
    for (let i = 0; i < runs; i++) {
      const start = performance.now();
      const shot = await bidi.send("browsingContext.captureScreenshot", { context, origin: "viewport" });
      times.push(performance.now() - start);
      if (shot.error) found.screenshot = shot.error;
      else size = Buffer.from(shot.data, "base64").length;
    }
    found.screenshotMs = median(times);
    found.screenshotBytes = size;

    found["downloads refused (browser.setDownloadBehavior)"] = (await bidi.send("browser.setDownloadBehavior", { downloadBehavior: { type: "denied" } })).error ?? "yes";
    bidi.events.length = 0;
    await bidi.send("browsingContext.navigate", { context, url: `${site.origin}/download/receipt.pdf`, wait: "none" });
    const download = await bidi.until((e) => e.method === "browsingContext.downloadWillBegin" || e.method === "browsingContext.downloadEnd", 3000);
    found["a download told (browsingContext.downloadWillBegin)"] = download ? download.method : "missing";
    const written = readdirSync(browser.profile, { recursive: true }).filter((name) => String(name).includes("receipt"));
    found["the download written anywhere in the profile or its home"] = written.length ? written.join(", ") : "no";

    const permission = await bidi.send("permissions.setPermission", { descriptor: { name: "geolocation" }, state: "denied", origin: site.origin });
    found["permissions denied (permissions.setPermission)"] = permission.error ?? "yes";

    await bidi.send("browsingContext.navigate", { context, url: `${site.origin}/plain.html?as=ff-window`, wait: "complete" });
    bidi.events.length = 0;
    await bidi.send("script.evaluate", { expression: "window.open('/plain.html?as=ff-opened')", target: { context }, awaitPromise: false, userActivation: true });
    const opened = await bidi.until((e) => e.method === "browsingContext.contextCreated" && e.params.context !== context);
    found["a new window told (browsingContext.contextCreated)"] = opened ? "yes" : "missing";
    if (opened) {
      const closed = await bidi.send("browsingContext.close", { context: opened.params.context });
      found["and closed, its address shown in the one window"] = closed.error ?? "yes";
    }

    const windows = await bidi.send("browser.getClientWindows", {});
    found["the window's place (browser.getClientWindows)"] = windows.error ?? JSON.stringify(windows.clientWindows?.[0]);
    const placed = await bidi.send("browser.setClientWindowState", { clientWindow: windows.clientWindows?.[0]?.clientWindow ?? "", state: "normal", x: 0, y: 30, width: 1000, height: 860 });
    found["placing the window (browser.setClientWindowState)"] = placed.error ?? "yes";
    bidi.close();
  } finally {
    await browser.stop();
  }
  return found;
}

async function startTimes(start, ready) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const begun = performance.now();
    const browser = await start();
    try {
      await ready(browser);
      times.push(performance.now() - begun);
    } finally {
      await browser.stop();
    }
  }
  return median(times);
}

async function firefoxReady(browser) {
  const { bidi } = await firefoxSession(browser);
  bidi.close();
}

async function chromiumPage(browser) {
  const cdp = await connect(browser.address);
  const { targetInfos } = await cdp.send("Target.getTargets");
  const page = targetInfos.find((target) => target.type === "page");
  const { sessionId } = await cdp.send("Target.attachToTarget", { targetId: page.targetId, flatten: true });
  return { cdp, sessionId };
}

async function chromiumScreenshot(site) {
  const browser = await chromium();
  try {
    const { cdp, sessionId } = await chromiumPage(browser);
    await cdp.send("Page.enable", {}, { sessionId });
    await cdp.send("Page.navigate", { url: `${site.origin}/payment.html?as=cr` }, { sessionId });
    await cdp.until((e) => e.method === "Page.loadEventFired");
    const times = [];
    for (let i = 0; i < runs; i++) {
      const start = performance.now();
      await cdp.send("Page.captureScreenshot", { format: "png" }, { sessionId });
      times.push(performance.now() - start);
    }
    cdp.close();
    return median(times);
  } finally {
    await browser.stop();
  }
}

const site = await startSiteServer();
try {
  const found = await firefoxEvidence(site);
  const { screenshotMs, screenshotBytes, version, ...evidence } = found;
  console.log(`${version} over WebDriver BiDi:`);
  for (const [what, answer] of Object.entries(evidence)) console.log(`  ${what}: ${answer}`);
  const chromiumShotMs = await chromiumScreenshot(site);
  const firefoxStartMs = await startTimes(firefox, firefoxReady);
  const chromiumStartMs = await startTimes(chromium, async (browser) => (await chromiumPage(browser)).cdp.close());
  console.log(`medians of ${runs}, headless, the 1000 x 860 payment page:`);
  console.log(`  start to a session: Firefox ${firefoxStartMs.toFixed(0)} ms, Chromium ${chromiumStartMs.toFixed(0)} ms (${(firefoxStartMs / chromiumStartMs).toFixed(2)}x)`);
  console.log(`  screenshot: Firefox ${screenshotMs.toFixed(0)} ms (${screenshotBytes} bytes), Chromium ${chromiumShotMs.toFixed(0)} ms (${(screenshotMs / chromiumShotMs).toFixed(2)}x)`);
} finally {
  await site.close();
}
