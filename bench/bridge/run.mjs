// Bridge throughput: a 64 MB bytes reply from native code into a page ArrayBuffer, beside a
// fetch of the same bytes from a loopback HTTP server, alternating in one run.
//   node bench/bridge/run.mjs [rounds]      (KORVANE_BIN_DIR picks another build folder)
import { createServer } from "node:http";
import { join } from "node:path";
import { binDir, run, startApp } from "../../tests/e2e/support/app.mjs";

const size = 64 * 1024 * 1024;
const rounds = Number(process.argv[2] ?? 7);
const payload = Buffer.alloc(size);
for (let i = 0; i < size; i++) payload[i] = i % 251;

const server = await new Promise((done) => {
  const s = createServer((request, response) => {
    response.setHeader("Access-Control-Allow-Origin", "*");
    response.setHeader("Content-Type", "application/octet-stream");
    response.end(payload);
  });
  s.listen(0, "127.0.0.1", () => done(s));
});
const loopbackUrl = `http://127.0.0.1:${server.address().port}/bytes`;
const app = await startApp({ binary: join(binDir, "korvane-bridge-harness") });

// Each side is timed in the page, from the call to the whole ArrayBuffer being there.
const timeBridge = () => run(app.driver, `
  const start = performance.now();
  const buffer = await window.__KORVANE__.core.invoke("bytes", { size: arguments[0] });
  if (buffer.byteLength !== arguments[0]) throw new Error("short reply " + buffer.byteLength);
  return performance.now() - start;`, size);
const timeLoopback = () => run(app.driver, `
  const start = performance.now();
  const buffer = await (await fetch(arguments[0])).arrayBuffer();
  if (buffer.byteLength !== arguments[1]) throw new Error("short reply " + buffer.byteLength);
  return performance.now() - start;`, loopbackUrl, size);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const megabytesPerSecond = (ms) => size / 1e6 / (ms / 1000);

try {
  await timeBridge();
  await timeLoopback();
  const bridge = [], loopback = [];
  for (let i = 0; i < rounds; i++) {
    bridge.push(await timeBridge());
    loopback.push(await timeLoopback());
  }
  const b = megabytesPerSecond(median(bridge)), l = megabytesPerSecond(median(loopback));
  console.log(`bytes reply of 64 MiB, median of ${rounds} rounds`);
  console.log(`  bridge (app scheme): ${b.toFixed(1)} MB/s  (${median(bridge).toFixed(0)} ms)`);
  console.log(`  loopback HTTP fetch: ${l.toFixed(1)} MB/s  (${median(loopback).toFixed(0)} ms)`);
  console.log(`  ratio bridge/loopback: ${(b / l).toFixed(2)} (target at least 0.90)`);
} finally {
  await app.stop();
  server.close();
}
