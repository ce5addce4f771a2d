// Start-up: from exec to the main page's load finished, and the resident memory of every
// process of the app (UI, web, network) at that moment, for Korvane and for WebKitGTK's
// MiniBrowser loading the same page, alternating on one display in one run.
//   node bench/startup/run.mjs [rounds]      (KORVANE_BIN_DIR picks another build folder)
import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { binDir } from "../../tests/e2e/support/app.mjs";

const rounds = Number(process.argv[2] ?? 7);
const miniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const ui = resolve(fileURLToPath(import.meta.url), "../../../ui");
const types = { html: "text/html", css: "text/css", js: "text/javascript" };

// MiniBrowser gets the page's own files over loopback; index.html tells the server when its
// load event has fired, which is the moment Korvane's probe reports as load finished.
let loaded = () => {};
const server = await new Promise((done) => {
  const s = createServer((request, response) => {
    if (request.url === "/loaded") { loaded(); return response.end(); }
    const name = request.url === "/" ? "index.html" : request.url.slice(1);
    if (!Object.hasOwn(types, name.split(".").pop())) { response.statusCode = 404; return response.end(); }
    let body = readFileSync(join(ui, name), "utf8");
    if (name === "index.html")
      body = body.replace("</body>", `<script>addEventListener("load", () => fetch("/loaded"))</script></body>`);
    response.setHeader("Content-Type", types[name.split(".").pop()]);
    response.end(body);
  });
  s.listen(0, "127.0.0.1", () => done(s));
});

function startDisplay() {
  return new Promise((done) => {
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1440x900x24", "-nolisten", "tcp"],
      { stdio: ["ignore", "ignore", "ignore", "pipe"] });
    xvfb.stdio[3].once("data", (text) => done({ xvfb, display: `:${String(text).trim()}` }));
  });
}

function descendants(root) {
  const parent = new Map();
  for (const pid of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      parent.set(Number(pid), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {}
  }
  const tree = [root];
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, ppid] of parent) if (tree.includes(ppid) && !tree.includes(pid)) { tree.push(pid); grew = true; }
  }
  return tree;
}

function residentKiB(pids) {
  let total = 0;
  for (const pid of pids) {
    try { total += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]); } catch {}
  }
  return total;
}

// One start: resolves with the milliseconds to load finished and the memory of the tree then.
async function startOnce(command, args, display, signal) {
  const home = mkdtempSync(join(tmpdir(), "korvane-bench-"));
  const env = { ...process.env, DISPLAY: display, XDG_DATA_HOME: join(home, "data"),
                XDG_CACHE_HOME: join(home, "cache"), XDG_CONFIG_HOME: join(home, "config") };
  const started = performance.now();
  const child = spawn(command, args, { env, stdio: ["ignore", "pipe", "ignore"] });
  await signal(child);
  const ms = performance.now() - started;
  await new Promise((r) => setTimeout(r, 500));  // let the page settle before reading memory
  const tree = descendants(child.pid);
  const kib = residentKiB(tree);
  for (const pid of tree.reverse()) { try { process.kill(pid, "SIGKILL"); } catch {} }
  await new Promise((r) => child.once("exit", r));
  rmSync(home, { recursive: true, force: true });
  return { ms, mib: kib / 1024 };
}

const korvaneLoaded = (child) => new Promise((done) => child.stdout.on("data", (t) => String(t).includes("loaded") && done()));
const miniLoaded = () => new Promise((done) => { loaded = done; });
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const { xvfb, display } = await startDisplay();
try {
  const korvane = [], mini = [];
  const url = `http://127.0.0.1:${server.address().port}/`;
  for (let i = 0; i <= rounds; i++) {
    const k = await startOnce(join(binDir, "korvane-startup-probe"), [], display, korvaneLoaded);
    const m = await startOnce(miniBrowser, [url], display, miniLoaded);
    if (i === 0) continue;  // the first round warms the disk cache
    korvane.push(k);
    mini.push(m);
  }
  const report = (name, key, unit) => {
    const a = median(korvane.map((r) => r[key])), b = median(mini.map((r) => r[key]));
    console.log(`  ${name}: Korvane ${a.toFixed(0)} ${unit}, MiniBrowser ${b.toFixed(0)} ${unit}, ratio ${(a / b).toFixed(2)} (target at most 1.10)`);
  };
  console.log(`start-up, median of ${rounds} alternating rounds`);
  report("exec to load finished", "ms", "ms");
  report("resident memory of all processes", "mib", "MiB");
} finally {
  xvfb.kill("SIGKILL");
  server.close();
}
