// The desktops the end-to-end tests run the app on, each of its own and each with a session
// bus, as every user's desktop has: an X server with a window manager (the usual one), and
// headless Wayland compositors with XWayland. startDesktop(kind, screen, { scale }) -> { display,
// env, stop() }; `env` is what a client of the desktop needs. stop() ends the desktop and everything the bus
// started for it (an accessibility bus, settings daemons).
import { execFile, spawn } from "node:child_process";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { startWeston } from "./weston.mjs";

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The kinds startDesktop knows, with what each stands for. */
export const desktopKinds = {
  x11: "Xvfb with xfwm4 (Xfce)",
  "mutter-x11": "Xvfb with mutter --x11 (GNOME on Xorg)",
  weston: "Weston, headless, with XWayland",
  mutter: "mutter, headless Wayland, with XWayland (GNOME)",
  kwin: "KWin, virtual Wayland, with XWayland (KDE Plasma)",
};

// A process started in a group of its own, so that stopping it ends its children too.
function spawnGroup(program, args, env, stdio = "ignore") {
  const child = spawn(program, args, { env, stdio, detached: true });
  const ended = new Promise((resolve) => child.once("exit", resolve));
  const started = { child, failure: null, ended };
  // A program that is not installed: said once it is looked at, not thrown from nowhere.
  child.once("error", (error) => { started.failure = error; });
  const stop = async () => {
    for (const signal of ["SIGTERM", "SIGKILL"]) {
      try { process.kill(-child.pid, signal); } catch { return; }
      const gone = await Promise.race([ended.then(() => true), sleep(5000).then(() => false)]);
      // The leader gone, what is left of its group goes with the next signal.
      if (gone && signal === "SIGTERM") {
        await sleep(100);
        try { process.kill(-child.pid, "SIGKILL"); } catch {}
        return;
      }
    }
  };
  return Object.assign(started, { stop });
}

function readText(file) {
  try {
    return readFileSync(file, "utf8");
  } catch {
    return "";
  }
}

async function waitFor(what, check, limitMs = 15000) {
  for (const end = Date.now() + limitMs; Date.now() < end; await sleep(50)) {
    const found = await check();
    if (found) return found;
  }
  throw new Error(`${what} within ${limitMs / 1000} s`);
}

// A session bus of its own, in a fresh runtime folder; the daemon prints its address.
async function startSessionBus() {
  const runtimeDir = mkdtempSync(join(tmpdir(), "korvane-session-"));
  const addressFile = join(runtimeDir, "address");
  const bus = spawnGroup("sh", ["-c", `exec dbus-daemon --session --nofork --print-address=1 > "${addressFile}"`],
    { ...process.env, XDG_RUNTIME_DIR: runtimeDir });
  const stop = async () => {
    await bus.stop();
    rmSync(runtimeDir, { recursive: true, force: true });
  };
  try {
    const address = await waitFor("the session bus did not start", () => readText(addressFile).trim());
    return { runtimeDir, env: { XDG_RUNTIME_DIR: runtimeDir, DBUS_SESSION_BUS_ADDRESS: address }, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

// Xvfb picks a free display number itself and writes it to the descriptor we give it.
function startXvfb(screen) {
  return new Promise((done, fail) => {
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${screen}x24`, "-nolisten", "tcp", "-noreset"],
      { stdio: ["ignore", "ignore", "ignore", "pipe"] });
    const exited = new Promise((resolve) => xvfb.once("exit", resolve));
    let text = "";
    xvfb.once("error", fail);
    xvfb.once("exit", (code) => fail(new Error(`Xvfb exited with ${code}`)));
    xvfb.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (!text.includes("\n")) return;
      const display = `:${text.trim()}`;
      const stop = async () => {
        xvfb.kill("SIGKILL");
        await exited;
      };
      done({ display, env: { DISPLAY: display }, stop });
    });
  });
}

// Whether an EWMH window manager runs on the display: it names its check window on the root.
async function windowManagerRuns(env) {
  try {
    const { stdout } = await run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env: { ...process.env, ...env } });
    return /window id # 0x/.test(stdout);
  } catch {
    return false;
  }
}

const x11WindowManagers = {
  x11: ["xfwm4", ["--compositor=off", "--sm-client-disable"]],
  "mutter-x11": ["mutter", ["--x11", "--sm-disable", "--replace"]],
};

// An X server has no scale of its own: a desktop's settings daemon tells GTK (XSETTINGS), and
// GDK_SCALE stands in for it, read by the app and its capture tool alike.
const gdkScale = (scale) => (scale === 1 ? {} : { GDK_SCALE: String(scale) });

async function startX11(kind, screen, bus, scale) {
  const xvfb = await startXvfb(screen);
  const env = { ...bus.env, ...xvfb.env, ...gdkScale(scale) };
  const [program, args] = x11WindowManagers[kind];
  const manager = spawnGroup(program, args, { ...process.env, ...env });
  const stop = async () => {
    await manager.stop();
    await xvfb.stop();
  };
  try {
    await waitFor(`${program} did not take the display`, async () => {
      if (manager.failure) throw new Error(`${program} cannot start: ${manager.failure.message}`);
      if (manager.child.exitCode !== null) throw new Error(`${program} ended with ${manager.child.exitCode}`);
      return windowManagerRuns(env);
    });
  } catch (error) {
    await stop();
    throw error;
  }
  return { display: xvfb.display, env, stop };
}

// X servers of compositors put their sockets there; mutter refuses a folder that is not
// writable by all, and makes one that is not when it is missing.
function ensureX11SocketFolder() {
  const folder = "/tmp/.X11-unix";
  mkdirSync(folder, { recursive: true });
  if ((statSync(folder).mode & 0o1777) !== 0o1777 && process.getuid?.() === 0) chmodSync(folder, 0o1777);
}

// GNOME sets a monitor's scale through mutter's DisplayConfig interface on the session bus, as
// its Settings do. In mutter's default layout X clients are not scaled: the X screen is in
// pixels, and GNOME's settings daemon tells GTK the scale (GDK_SCALE stands in for it).
async function scaleMutterMonitor(env, scale) {
  const call = async (method, ...args) => (await run("gdbus", ["call", "--session", "--dest", "org.gnome.Mutter.DisplayConfig",
    "--object-path", "/org/gnome/Mutter/DisplayConfig", "--method", `org.gnome.Mutter.DisplayConfig.${method}`, ...args],
    { env: { ...process.env, ...env } })).stdout;
  const state = await call("GetCurrentState");
  const [, serial] = state.match(/^\(uint32 (\d+)/);
  const [, connector, mode] = state.match(/\(\('([^']+)'[^\]]*?\[\('([^']+)'/);
  await call("ApplyMonitorsConfig", serial, "1", `[(0, 0, ${scale}.0, 0, true, [('${connector}', '${mode}', {})])]`, "{}");
  await waitFor(`mutter did not take the scale ${scale}`, async () =>
    (await call("GetCurrentState")).includes(`'legacy-ui-scaling-factor': <${scale}>`));
}

async function startMutter(screen, bus, scale) {
  ensureX11SocketFolder();
  const log = join(bus.runtimeDir, "mutter.log");
  const env = { ...bus.env, WAYLAND_DISPLAY: "wayland-korvane" };
  const mutter = spawnGroup("sh", ["-c", `exec mutter --wayland --headless --sm-disable --virtual-monitor ${screen} --wayland-display=${env.WAYLAND_DISPLAY} > "${log}" 2>&1`],
    { ...process.env, ...env });
  try {
    const display = await waitFor("mutter did not start its X display", () => {
      if (mutter.child.exitCode !== null) throw new Error(`mutter ended: ${readText(log).slice(-500)}`);
      return readText(log).match(/Using public X11 display (:\d+)/)?.[1];
    });
    const authority = readdirSync(bus.runtimeDir).find((name) => name.startsWith(".mutter-Xwaylandauth."));
    const xEnv = { ...env, DISPLAY: display, XAUTHORITY: join(bus.runtimeDir, authority) };
    await waitFor("mutter's X display did not answer", () => windowManagerRuns(xEnv));
    if (scale === 1) return { display, env: xEnv, stop: mutter.stop };
    await scaleMutterMonitor(xEnv, scale);
    return { display, env: { ...xEnv, ...gdkScale(scale) }, stop: mutter.stop };
  } catch (error) {
    await mutter.stop();
    throw error;
  }
}

// Debian's kwin_wayland carries a file capability (CAP_SYS_RESOURCE) that a container cannot
// grant, so exec fails; a copy has none. KWin names its X display only to the session it
// starts, which writes it down.
async function startKwin(screen, bus, scale) {
  ensureX11SocketFolder();
  // KWin's size is the output's in logical units.
  const [width, height] = screen.split("x").map((pixels) => String(pixels / scale));
  const binary = join(bus.runtimeDir, "kwin_wayland");
  copyFileSync("/usr/bin/kwin_wayland", binary);
  chmodSync(binary, 0o755);
  const displayFile = join(bus.runtimeDir, "display");
  const log = join(bus.runtimeDir, "kwin.log");
  const env = { ...bus.env, WAYLAND_DISPLAY: "wayland-korvane" };
  const session = `sh -c 'echo "$DISPLAY" > ${displayFile}; exec sleep infinity'`;
  const kwin = spawnGroup("sh", ["-c", `exec "$0" "$@" > "${log}" 2>&1`, binary, "--virtual", "--xwayland",
    "--width", width, "--height", height, "--scale", String(scale), "--socket", env.WAYLAND_DISPLAY, "--no-lockscreen", "--no-global-shortcuts",
    "--no-kactivities", "--exit-with-session", session], { ...process.env, ...env });
  try {
    const display = await waitFor("KWin did not start its X display", () => {
      if (kwin.child.exitCode !== null) throw new Error(`KWin ended: ${readText(log).slice(-500)}`);
      return readText(displayFile).trim();
    });
    const xEnv = { ...env, DISPLAY: display };
    await waitFor("KWin's X display did not answer", () => windowManagerRuns(xEnv));
    return { display, env: xEnv, stop: kwin.stop };
  } catch (error) {
    await kwin.stop();
    throw error;
  }
}

async function startCompositor(kind, screen, bus, scale) {
  if (kind in x11WindowManagers) return startX11(kind, screen, bus, scale);
  if (kind === "weston") return startWeston(screen, bus.env, scale);
  if (kind === "mutter") return startMutter(screen, bus, scale);
  if (kind === "kwin") return startKwin(screen, bus, scale);
  throw new Error(`no desktop called ${kind}; known: ${Object.keys(desktopKinds).join(", ")}`);
}

/** Starts a desktop of the kind named in desktopKinds on a screen "WxH" of pixels, at a scale. */
export async function startDesktop(kind, screen, { scale = 1 } = {}) {
  const bus = await startSessionBus();
  try {
    const desktop = await startCompositor(kind, screen, bus, scale);
    return {
      display: desktop.display,
      env: { ...bus.env, ...desktop.env },
      stop: async () => {
        await desktop.stop();
        await bus.stop();
      },
    };
  } catch (error) {
    await bus.stop();
    throw error;
  }
}
