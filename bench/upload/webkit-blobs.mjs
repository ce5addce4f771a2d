// What WebKitGTK does with a large capture on its way from the app to the service, measured in
// the real app: a movie of --size MiB planted in the capture folder is taken through
// `read_capture` (a File handed over, backed by the capture's file), uploaded as the app does
// with XMLHttpRequest to a loopback server that only counts the bytes (beside curl's upload of
// the same file to the same server), stored in IndexedDB, read back, and uploaded again (no
// slices of it: IndexedDB stores each slice of a Blob backed by a file as a copy of the whole
// file, 64 GiB for a movie of 1 GiB in 16 MiB slices). For each step it prints
// the time, the peak growth of the resident memory of the UI, web and network processes
// (sampled every 20 ms, with VmHWM), and what was added on disk under the app's data, cache
// and temporary folders.
//   node bench/upload/webkit-blobs.mjs [--size MIB]   (default 256; needs a build)
import { execFile, execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync, openSync, writeSync, closeSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { promisify } from "node:util";
import { appProcesses, run, startApp, statusKib } from "../../tests/e2e/support/app.mjs";

const execFileAsync = promisify(execFile);
const sizeArgument = process.argv.indexOf("--size");
const sizeMib = sizeArgument > 0 ? Number(process.argv[sizeArgument + 1]) : 256;
if (!Number.isFinite(sizeMib) || sizeMib <= 0) throw new Error("--size needs a positive number of MiB");

const mib = (kib) => (kib / 1024).toFixed(0);
// du fails on a file that goes while it counts (others use /tmp too), and still prints its sum.
function diskKib(folder) {
  let output;
  try {
    output = execFileSync("du", ["-sk", folder], { stdio: ["ignore", "pipe", "ignore"] });
  } catch (e) {
    output = e.stdout;
  }
  return Number(output.toString().split("\t")[0]);
}

const roles = { korvane: "UI process", WebKitWebProcess: "web process", WebKitNetworkProcess: "network process" };

// The upload's sink: counts what arrives, keeps nothing.
const sink = createServer((request, response) => {
  const cors = { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "*", "Access-Control-Allow-Methods": "POST" };
  if (request.method === "OPTIONS") return response.writeHead(204, cors).end();
  let received = 0;
  request.on("data", (chunk) => (received += chunk.length));
  request.on("end", () => response.writeHead(200, { ...cors, "Content-Type": "application/json" }).end(JSON.stringify({ received })));
});
await new Promise((resolve) => sink.listen(0, "127.0.0.1", resolve));
const sinkUrl = `http://127.0.0.1:${sink.address().port}/upload`;

const app = await startApp({ screen: "1024x768" });
try {
  const captures = join(app.dataHome, "korvane", "captures");
  mkdirSync(captures, { recursive: true, mode: 0o700 });
  const capture = "recording-1-1-1.mov";
  const movie = openSync(join(captures, capture), "w", 0o600);
  const block = Buffer.alloc(1 << 20);
  for (let i = 0; i < sizeMib; i++) {
    block.fill(i & 0xff);
    writeSync(movie, block);
  }
  closeSync(movie);
  const folders = { data: app.dataHome, cache: join(app.dataHome, "..", "cache"), tmp: app.tmpDir, "/tmp": "/tmp" };
  const processes = appProcesses(app).map((p) => ({ ...p, role: roles[p.program] }));
  await app.driver.manage().setTimeouts({ script: 30 * 60 * 1000 });
  console.log(`a movie of ${sizeMib} MiB; WebKitGTK ${execFileSync("pkg-config", ["--modversion", "webkit2gtk-4.1"]).toString().trim()}`);

  async function measure(name, body, ...args) {
    const disk = Object.fromEntries(Object.entries(folders).map(([k, f]) => [k, diskKib(f)]));
    for (const p of processes) {
      p.before = statusKib(p.pid, "VmRSS:");
      p.anonBefore = statusKib(p.pid, "RssAnon:");
      p.sampled = p.before;
      p.anon = p.anonBefore;
      writeFileSync(`/proc/${p.pid}/clear_refs`, "5");
    }
    // Anonymous memory apart: a mapped file's pages count in the resident size too, but the
    // system can drop them.
    const sampler = setInterval(() => {
      for (const p of processes) {
        p.sampled = Math.max(p.sampled, statusKib(p.pid, "VmRSS:"));
        p.anon = Math.max(p.anon, statusKib(p.pid, "RssAnon:"));
      }
    }, 20);
    const began = performance.now();
    const value = await run(app.driver, body, ...args);
    const ms = performance.now() - began;
    clearInterval(sampler);
    const growth = processes.map((p) => {
      p.peak = Math.max(p.sampled, statusKib(p.pid, "VmHWM:"));
      p.after = statusKib(p.pid, "VmRSS:");
      return `${p.role} +${mib(p.peak - p.before)} (anonymous +${mib(p.anon - p.anonBefore)}; then +${mib(p.after - p.before)})`;
    });
    const added = Object.entries(folders).map(([k, f]) => `${k} ${mib(diskKib(f) - disk[k])}`);
    console.log(`${name}: ${ms.toFixed(0)} ms; ${JSON.stringify(value)}`);
    console.log(`  peak growth MiB: ${growth.join(", ")}`);
    console.log(`  disk added MiB: ${added.join(", ")}`);
  }

  await run(app.driver, `
    window.__db = await new Promise((resolve, reject) => {
      const request = indexedDB.open("blob-bench", 1);
      request.onupgradeneeded = () => request.result.createObjectStore("blobs");
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    window.__put = (key, value) => new Promise((resolve, reject) => {
      const t = window.__db.transaction("blobs", "readwrite");
      t.objectStore("blobs").put(value, key);
      t.oncomplete = resolve;
      t.onerror = t.onabort = () => reject(t.error);
    });
    window.__get = (key) => new Promise((resolve, reject) => {
      const r = window.__db.transaction("blobs").objectStore("blobs").get(key);
      r.onsuccess = () => resolve(r.result);
      r.onerror = () => reject(r.error);
    });`);

  await measure("read_capture, the File handed over", `
    window.__blob = await window.__KORVANE__.core.invoke("read_capture", { capture: arguments[0] });
    return { file: window.__blob instanceof File, type: window.__blob.type, size: window.__blob.size };`, capture);
  const formUpload = (name, blobName) => measure(name, `
    const form = new FormData();
    form.append("file", window[arguments[1]], "recording.mov");
    return new Promise((resolve, reject) => {
      const request = new XMLHttpRequest();
      request.open("POST", arguments[0]);
      request.onload = () => resolve(JSON.parse(request.responseText));
      request.onerror = () => reject("upload failed");
      request.send(form);
    });`, sinkUrl, blobName);
  await formUpload("XMLHttpRequest upload of the File handed over, as the app sends it", "__blob");
  const began = performance.now();
  await execFileAsync("curl", ["-sS", "-o", "/dev/null", "-F", `file=@${join(captures, capture)}`, sinkUrl]);
  console.log(`curl, the same file to the same server: ${(performance.now() - began).toFixed(0)} ms`);
  await measure("the Blob stored in IndexedDB", `
    await window.__put("whole", window.__blob);
    return "stored";`);
  await measure("the Blob dropped, then read back from IndexedDB", `
    window.__blob = null;
    window.__stored = await window.__get("whole");
    return { size: window.__stored.size };`);
  await formUpload("XMLHttpRequest upload of the Blob read back", "__stored");
  await measure("XMLHttpRequest upload of the Blob read back as the body (no form)", `
    return new Promise((resolve, reject) => {
      const request = new XMLHttpRequest();
      request.open("POST", arguments[0]);
      request.onload = () => resolve(JSON.parse(request.responseText));
      request.onerror = () => reject("upload failed");
      request.send(window.__stored);
    });`, sinkUrl);
  await measure("fetch upload of the Blob read back as the body (no form)", `
    const reply = await fetch(arguments[0], { method: "POST", body: window.__stored });
    return reply.json();`, sinkUrl);
  console.log(`on disk at the end: ${execFileSync("find", [app.dataHome, "-size", "+1M", "-printf", "%s %p\\n"]).toString().trim()}`);
} finally {
  await app.stop();
  sink.close();
}
