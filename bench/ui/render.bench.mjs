// Median time of one redraw of the test run screen (render plus the layout it forces) for tests
// of 100, 500 and 1000 steps, beside the browser's own floor for the same markup: setting the
// finished markup directly and laying it out. Run: node bench/ui/render.bench.mjs
import { launch, openPage } from "../../tests/ui/support/browser.mjs";
import { unreachableOrigin } from "../../tests/ui/support/reply-server.mjs";

const sizes = [100, 500, 1000];
const rounds = 31;

async function measure([steps, rounds]) {
  const [{ state }, { render }] = await Promise.all([import("/store.js"), import("/run.js")]);
  const statuses = ["passed", "failed", "skipped", "todo"];
  state.project = { slug: "shop" };
  state.test = {
    _id: "bench",
    status: "in_progress",
    flowName: "Checkout",
    userTypeName: "Customer",
    baseUrl: "http://127.0.0.1/",
    recording: null,
    steps: Array.from({ length: steps }, (_, index) => ({
      index,
      text: `Step ${index + 1}: open the page & check <the> "total"`,
      status: statuses[index % 4],
      note: index % 3 ? "" : "The button did nothing",
    })),
  };
  const app = document.getElementById("app");
  const median = (values) => values.sort((a, b) => a - b)[values.length >> 1];
  const time = (draw) => {
    const start = performance.now();
    draw();
    void app.offsetHeight;
    return performance.now() - start;
  };
  render(state.test);
  const markup = app.innerHTML;
  const drawMarkup = () => (app.innerHTML = markup);
  // Alternated round by round, so that both see the same load on a shared machine.
  const ours = [];
  const floor = [];
  const ratios = [];
  for (let i = 0; i < rounds + 5; i++) {
    const a = time(render);
    const b = time(drawMarkup);
    if (i < 5) continue; // warm-up
    ours.push(a);
    floor.push(b);
    ratios.push(a / b);
  }
  return { ours: median(ours), floor: median(floor), ratio: median(ratios) };
}

const run = await launch();
try {
  const { page } = await openPage(run, { api: await unreachableOrigin() });
  await page.waitForSelector("#login");
  const results = [];
  for (const steps of sizes) results.push({ steps, ...(await page.evaluate(measure, [steps, rounds])) });
  console.log("steps  render ms  markup-only ms  ratio  render ms per 100 steps  (medians)");
  for (const { steps, ours, floor, ratio } of results) {
    const line = [
      String(steps).padStart(5),
      ours.toFixed(2).padStart(10),
      floor.toFixed(2).padStart(15),
      ratio.toFixed(2).padStart(7),
      ((ours / steps) * 100).toFixed(2).padStart(25),
    ];
    console.log(line.join(""));
  }
  const [small, , large] = results;
  console.log(`growth 100 -> 1000 steps: x${(large.ours / small.ours).toFixed(1)} (linear would be x10)`);
  console.log(`target: at most 16 ms at 500 steps; measured ${results[1].ours.toFixed(2)} ms`);
} finally {
  await run.close();
}
