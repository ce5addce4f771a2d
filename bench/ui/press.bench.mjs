// How long a mark takes to show: from the click to the first frame painted with the button
// pressed, with the service answering at once, after 100 ms and after 2 s (a delaying relay in
// front of the real service), beside the service's own reply time for the same request in the
// same run. Run: node bench/ui/press.bench.mjs
import { createServer, request as forward } from "node:http";
import { launch } from "../../tests/ui/support/browser.mjs";
import { openNewTest, settled } from "../../tests/ui/support/run-screen.mjs";
import { startService } from "../../tests/ui/support/service.mjs";

const delays = [0, 100, 2000];
const rounds = 9;
const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];

// Holds every PATCH for `delay.ms` before passing it on; the rest goes through at once.
async function startRelay(target, delay) {
  const server = createServer((incoming, outgoing) => {
    const pass = () => {
      const upstream = forward(
        target + incoming.url,
        { method: incoming.method, headers: incoming.headers },
        (reply) => {
          outgoing.writeHead(reply.statusCode, reply.headers);
          reply.pipe(outgoing);
        },
      );
      incoming.pipe(upstream);
    };
    if (incoming.method === "PATCH") setTimeout(pass, delay.ms);
    else pass();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, stop: () => new Promise((r) => server.close(r)) };
}

// In the page: the click, then the frame after the one that shows the mark pressed (the first
// requestAnimationFrame runs before that frame is painted, the second after it).
async function pressToPaint([index, status]) {
  const selector = `[data-i="${index}"][data-mark="${status}"]`;
  const start = performance.now();
  document.querySelector(selector).click();
  await new Promise((resolve) => {
    const look = () => {
      if (document.querySelector(selector)?.getAttribute("aria-pressed") === "true") requestAnimationFrame(resolve);
      else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });
  return performance.now() - start;
}

// The same request straight from the page, as the service answers it through the relay.
async function replyTime([origin, path, token]) {
  const start = performance.now();
  await fetch(origin + path, {
    method: "PATCH",
    headers: { Authorization: "Bearer " + token, "Content-Type": "application/json" },
    body: JSON.stringify({ status: "todo" }),
  });
  return performance.now() - start;
}

const run = await launch();
const service = await startService(undefined, { pageOrigin: new URL(run.pageUrl).origin });
const delay = { ms: 0 };
const relay = await startRelay(service.origin, delay);
try {
  const token = await service.token("solo@example.com");
  console.log("service delay  press to painted ms  service reply ms  (medians of " + rounds + ")");
  let frame = 0;
  for (const ms of delays) {
    // A test of its own for each delay, so that no reply of one round lands in the next.
    delay.ms = 0;
    const { page, context } = await openNewTest(run, { ...service, origin: relay.origin }, "Buy a mug");
    const path = await page.evaluate(async () => {
      const { state } = await import("/store.js");
      return `/v1/projects/${state.project.slug}/manual-tests/${state.test._id}/steps/2`;
    });
    frame = await page.evaluate(
      () => new Promise((r) => requestAnimationFrame((a) => requestAnimationFrame((b) => r(b - a)))),
    );
    delay.ms = ms;
    const painted = [];
    const replies = [];
    for (let i = 0; i < rounds; i++) {
      // Works and Skip by turns, so that every press is a change.
      painted.push(await page.evaluate(pressToPaint, [0, i % 2 ? "skipped" : "passed"]));
      replies.push(await page.evaluate(replyTime, [relay.origin, path, token]));
      await settled(page);
    }
    console.log(
      `${String(ms).padStart(11)} ms${median(painted).toFixed(1).padStart(21)}${median(replies).toFixed(1).padStart(18)}`,
    );
    await context.close();
  }
  console.log(
    `frame ${frame.toFixed(1)} ms; target: painted within one frame plus 16 ms (${(frame + 16).toFixed(1)} ms) whatever the delay`,
  );
} finally {
  await relay.stop();
  await service.stop();
  await run.close();
}
