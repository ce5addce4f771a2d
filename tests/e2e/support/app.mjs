// Starts the real app under WebKitWebDriver on an X display of its own, with fresh data,
// cache and temporary folders, and hands back the WebDriver client that drives its page.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { Builder } from "selenium-webdriver";
import { startDesktop } from "./desktops.mjs";

const repo = resolve(fileURLToPath(import.meta.url), "../../../..");
// Where the executables are; another build folder may be named in KORVANE_BIN_DIR.
export const binDir = process.env.KORVANE_BIN_DIR ?? join(repo, "build/bin");
export const appBinary = join(binDir, "korvane");

function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

async function waitForDriver(port, driverProcess) {
  for (let i = 0; i < 200; i++) {
    if (driverProcess.exitCode !== null) throw new Error("WebKitWebDriver exited early");
    try {
      const response = await fetch(`http://127.0.0.1:${port}/status`);
      if (response.ok) return;
    } catch {}
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error("WebKitWebDriver did not start");
}

// Every process of one run carries its mark in its environment, so stop() ends exactly those.
function processesMarked(mark) {
  const found = [];
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      if (readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").includes(mark)) found.push(Number(pid));
    } catch {}
  }
  return found;
}

/** Process ids of this run's app and its children (not the driver) whose program matches. */
export function processesOfRun(app, program = /./) {
  return processesMarked(`KORVANE_E2E_RUN=${app.env.KORVANE_E2E_RUN}`).filter((pid) => {
    try {
      const argv0 = readFileSync(`/proc/${pid}/cmdline`, "latin1").split("\0")[0];
      return program.test(argv0) && !argv0.includes("WebKitWebDriver");
    } catch {
      return false;
    }
  });
}

// The app's own processes, the UI process and the WebKit processes it starts (not the recorder),
// each with its program's name.
export function appProcesses(app) {
  return processesOfRun(app, /\/(korvane|WebKitWebProcess|WebKitNetworkProcess)$/).map((pid) => ({
    pid,
    program: readFileSync(`/proc/${pid}/cmdline`, "latin1").split("\0")[0].split("/").at(-1),
  }));
}

// A size from /proc/<pid>/status ("VmRSS:", "VmHWM:", "RssAnon:") in KiB; NaN once the process is
// gone.
export function statusKib(pid, field) {
  const line = readFileSync(`/proc/${pid}/status`, "latin1").split("\n").find((l) => l.startsWith(field));
  return Number(line?.split(/\s+/)[1]);
}

/**
 * startApp({binary, args, screen, scale, desktop, env, dataHome}) -> {driver, display, desktopEnv, dataHome, tmpDir, env, stop()}
 * The page is loaded when it returns. `desktop` is one of desktops.mjs's kinds: "x11" (Xvfb with
 * a window manager, the usual), "wayland" or "weston" (Weston with XWayland), "mutter", "kwin",
 * "mutter-x11"; GDK_BACKEND is left to the app. `screen` is in pixels, shown at `scale`.
 * `desktopEnv` reaches that desktop. `env` adds to the app's environment (e.g. PATH). A
 * `dataHome` given by the caller is kept after stop(), so a second start finds what the first
 * left.
 */
export async function startApp({ binary = appBinary, args = ["--automation"], screen = "1440x900", scale = 1, desktop: kind = "x11",
                                 env = {}, dataHome: keptDataHome } = {}) {
  const root = mkdtempSync(join(tmpdir(), "korvane-e2e-"));
  const dataHome = keptDataHome ?? join(root, "data");
  const tmpDir = join(root, "tmp");
  const mark = `KORVANE_E2E_RUN=${root}`;
  const desktop = await startDesktop(kind === "wayland" ? "weston" : kind, screen, { scale });
  const { display } = desktop;
  const port = await freePort();
  const appEnv = {
    ...process.env,
    ...desktop.env,
    XDG_DATA_HOME: dataHome,
    XDG_CACHE_HOME: join(root, "cache"),
    XDG_CONFIG_HOME: join(root, "config"),
    TMPDIR: tmpDir,
    KORVANE_E2E_RUN: root,
    ...env,
  };
  if (!("WAYLAND_DISPLAY" in desktop.env)) delete appEnv.WAYLAND_DISPLAY;
  if (!("GDK_BACKEND" in env)) delete appEnv.GDK_BACKEND;
  mkdirSync(tmpDir, { recursive: true });
  const driverProcess = spawn("WebKitWebDriver", [`--port=${port}`], { env: appEnv, stdio: "ignore" });
  let driver;
  const stop = async () => {
    if (driver) await driver.quit().catch(() => {});
    driverProcess.kill("SIGTERM");
    // Ending the session closes the main window, and the app then ends by itself, having
    // written its storage; only what is still there after a while is killed.
    for (let i = 0; i < 100 && processesMarked(mark).length > 0; i++) await new Promise((r) => setTimeout(r, 50));
    for (const pid of processesMarked(mark)) {
      try { process.kill(pid, "SIGKILL"); } catch {}
    }
    // A killed process may take a while to go on a busy machine; none of the run outlives it.
    for (let i = 0; i < 400 && processesMarked(mark).length > 0; i++) await new Promise((r) => setTimeout(r, 50));
    await desktop.stop();
    rmSync(root, { recursive: true, force: true });
  };
  try {
    await waitForDriver(port, driverProcess);
    driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({ browserName: "korvane", "webkitgtk:browserOptions": { binary, args } })
      .build();
    // The page loads in well under a second on an idle machine, but in over 10 s under load.
    await driver.wait(async () => (await driver.executeScript("return document.readyState")) === "complete", 60000);
  } catch (error) {
    await stop();
    throw error;
  }
  return { driver, display, desktopEnv: desktop.env, dataHome, tmpDir, env: appEnv, stop };
}

/** Runs `body` as an async function in the page and resolves with what it returns. */
export async function run(driver, body, ...args) {
  const outcome = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async function () { ${body} }).apply(null, Array.from(arguments).slice(0, -1))
       .then((value) => done({ value }), (error) => done({ error: String(error) }));`,
    ...args);
  if ("error" in outcome) throw new Error(`page script failed: ${outcome.error}`);
  return outcome.value;
}

/**
 * Calls the bridge from the page: {resolved} with the JSON value, {bytes} (a Buffer) for an
 * ArrayBuffer reply, or {rejected} with the rejection value as the page received it.
 */
export async function invoke(driver, command, args) {
  const outcome = await run(driver, `
    const [command, args] = arguments;
    try {
      const value = await window.__KORVANE__.core.invoke(command, args);
      if (!(value instanceof ArrayBuffer)) return { resolved: value };
      let text = "";
      const bytes = new Uint8Array(value);
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return { bytes: btoa(text) };
    } catch (e) {
      return { rejected: e };
    }`, command, args);
  if ("bytes" in outcome) return { bytes: Buffer.from(outcome.bytes, "base64") };
  return outcome;
}

// Page code: reads the capture's file as the page does, a File from read_capture, then releases
// it, and gives its bytes in base64.
const captureBytesInPage = `
  async function captureBytes(capture) {
    const invoke = window.__KORVANE__.core.invoke;
    const file = await invoke("read_capture", { capture });
    if (!(file instanceof File)) throw new Error("read_capture gave no File");
    const bytes = new Uint8Array(await file.arrayBuffer());
    await invoke("release_capture", { capture });
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }`;

/**
 * Runs `body` in the page, as run() does, with `captureBytes(id)` at hand (see above); a field
 * named bytes in what it returns arrives as a Buffer.
 */
export async function runWithCaptures(driver, body, ...args) {
  const outcome = await run(driver, `${captureBytesInPage}\n${body}`, ...args);
  return outcome && typeof outcome.bytes === "string" ? { ...outcome, bytes: Buffer.from(outcome.bytes, "base64") } : outcome;
}

/**
 * Calls a command that leaves a capture (screenshot, stop_recording) and takes the capture the
 * way the page does: {capture} its description, {bytes} (a Buffer) its file's bytes read from a
 * File, the capture released; or {rejected} with the command's rejection.
 */
export async function takeCapture(driver, command, args = {}) {
  return runWithCaptures(driver, `
    const [command, args] = arguments;
    let capture;
    try {
      capture = await window.__KORVANE__.core.invoke(command, args);
    } catch (e) {
      return { rejected: e };
    }
    return { capture, bytes: await captureBytes(capture.capture) };`, command, args);
}

// Reads site_activity until an event passes `last`; each read hands out only what is new.
export async function activityUntil(driver, last) {
  const events = [];
  for (let i = 0; i < 100 && !events.some(last); i++) {
    const { resolved } = await invoke(driver, "site_activity", {});
    events.push(...resolved);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return events;
}
