// What Chromium and Firefox do with a QuickTime movie of H.264 served as each type, in a <video>
// and opened on its own (in a same-origin frame, so the media document can be looked into).
import http from "node:http";
import { readFileSync } from "node:fs";
import { spawn } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
const movie = readFileSync(process.argv[2]);
const types = ["video/quicktime", "video/mp4"];
const reports = [];
let done;
const finished = new Promise((r) => (done = r));
const page = `<!doctype html><body><script>
const types = ${JSON.stringify(types)};
const results = {};
async function inVideo(type) {
  const v = document.createElement("video"); v.muted = true; v.preload = "auto";
  v.src = "/movie?type=" + encodeURIComponent(type) + "#t=5";
  document.body.append(v);
  return await new Promise((resolve) => {
    v.onerror = () => resolve({ plays: false, error: v.error && v.error.code });
    v.oncanplay = async () => { v.oncanplay = null; const startAt = v.currentTime; try { await v.play(); } catch (e) {} setTimeout(() => resolve({ startAt, plays: !v.paused && v.currentTime > startAt, at: v.currentTime, duration: v.duration }), 1500); };
    setTimeout(() => resolve({ plays: false, timeout: true, readyState: v.readyState }), 15000);
  });
}
async function onItsOwn(type) {
  const f = document.createElement("iframe");
  f.src = "/movie?type=" + encodeURIComponent(type) + "#t=5";
  document.body.append(f);
  await new Promise((r) => setTimeout(r, 4000));
  let v = null; try { v = f.contentDocument && f.contentDocument.querySelector("video"); } catch (e) {}
  return v ? { opensAPlayer: true, at: v.currentTime, readyState: v.readyState } : { opensAPlayer: false };
}
(async () => {
  for (const type of types) results[type] = { video: await inVideo(type), onItsOwn: await onItsOwn(type), canPlayType: document.createElement("video").canPlayType(type + '; codecs="avc1.42E01E"') };
  await fetch("/report", { method: "POST", body: JSON.stringify({ agent: navigator.userAgent, results }) });
})();
</script>`;
const server = http.createServer((req, res) => {
  const url = new URL(req.url, "http://x");
  if (url.pathname === "/movie") {
    const type = url.searchParams.get("type");
    const range = /bytes=(\d+)-(\d*)/.exec(req.headers.range || "");
    const headers = { "content-type": type, "x-content-type-options": "nosniff", "accept-ranges": "bytes" };
    if (range) {
      const start = Number(range[1]), end = range[2] ? Number(range[2]) : movie.length - 1;
      res.writeHead(206, { ...headers, "content-range": `bytes ${start}-${end}/${movie.length}`, "content-length": end - start + 1 }).end(movie.subarray(start, end + 1));
    } else res.writeHead(200, { ...headers, "content-length": movie.length }).end(movie);
  } else if (url.pathname === "/report") {
    let body = ""; req.on("data", (c) => (body += c)); req.on("end", () => { reports.push(JSON.parse(body)); res.end(); done(); });
  } else res.writeHead(200, { "content-type": "text/html" }).end(page);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const address = `http://127.0.0.1:${server.address().port}/`;
const which = process.argv[3];
let child;
if (which === "firefox") {
  const profile = mkdtempSync(join(tmpdir(), "bug-ff-"));
  child = spawn("firefox-esr", ["--headless", "--no-remote", "--profile", profile, address], { stdio: "ignore", env: { ...process.env, MOZ_HEADLESS: "1" } });
} else {
  child = spawn("/usr/bin/chromium", ["--headless=new", "--no-sandbox", "--disable-gpu", "--autoplay-policy=no-user-gesture-required", `--user-data-dir=${mkdtempSync(join(tmpdir(), "bug-cr-"))}`, address], { stdio: "ignore" });
}
const timer = setTimeout(() => { console.log("timeout"); child.kill(); process.exit(1); }, 120000);
await finished;
clearTimeout(timer);
child.kill();
console.log(JSON.stringify(reports[0], null, 1));
server.close();
