// A headless Wayland desktop with XWayland, of its own: Weston on a private socket in a fresh
// runtime folder (mode 0700), its X display on a number Weston finds free itself, as Xvfb does.
import { execFile, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

/**
 * startWeston(screen, sessionEnv, scale) -> { display, env, stop() }; `env` is what a client of
 * the desktop needs; `sessionEnv` (a session bus) is handed to Weston; the output is `screen`
 * pixels at `scale`.
 */
export async function startWeston(screen, sessionEnv = {}, scale = 1) {
  // The headless output's size is in logical units.
  const [width, height] = screen.split("x").map((pixels) => pixels / scale);
  const runtimeDir = mkdtempSync(join(tmpdir(), "korvane-weston-"));
  const log = join(runtimeDir, "weston.log");
  const env = { XDG_RUNTIME_DIR: runtimeDir, WAYLAND_DISPLAY: "wayland-korvane" };
  // --debug lets the test read Weston's scene graph: where the compositor really shows windows.
  const weston = spawn("weston", ["--backend=headless-backend.so", "--xwayland", "--debug", `--socket=${env.WAYLAND_DISPLAY}`,
    `--width=${width}`, `--height=${height}`, `--scale=${scale}`, "--idle-time=0", `--log=${log}`],
    { env: { ...process.env, ...sessionEnv, ...env }, stdio: "ignore" });
  const ended = new Promise((resolve) => weston.once("exit", resolve));
  const stop = async () => {
    // Weston ends its XWayland and removes its sockets and lock files when asked to go.
    weston.kill("SIGTERM");
    const gone = await Promise.race([ended.then(() => true), new Promise((r) => setTimeout(() => r(false), 5000))]);
    if (!gone) weston.kill("SIGKILL");
    rmSync(runtimeDir, { recursive: true, force: true });
  };
  for (let i = 0; i < 200 && weston.exitCode === null; i++) {
    const listening = readLog(log).match(/xserver listening on display (:\d+)/);
    if (listening) return { display: listening[1], env: { ...env, DISPLAY: listening[1] }, stop };
    await new Promise((r) => setTimeout(r, 50));
  }
  await stop();
  throw new Error(`Weston did not start its X display: ${readLog(log).slice(-500)}`);
}

function readLog(file) {
  try {
    return readFileSync(file, "utf8");
  } catch {
    return "";
  }
}

/** { x, y, width, height } where Weston shows the top-level window with that title, from its scene graph. */
export async function westonView(env, title) {
  const { stdout } = await run("weston-debug", ["scene-graph"], { env: { ...process.env, ...env }, timeout: 10000 });
  const escaped = title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const view = stdout.match(new RegExp(`top-level window '${escaped}'[^\\n]*\\n\\s*position: \\((-?\\d+), (-?\\d+)\\) -> \\((-?\\d+), (-?\\d+)\\)`));
  if (!view) throw new Error(`Weston shows no window titled "${title}"`);
  const [left, top, right, bottom] = view.slice(1).map(Number);
  return { x: left, y: top, width: right - left, height: bottom - top };
}
