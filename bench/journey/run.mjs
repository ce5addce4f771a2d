// The time each step of a whole test run takes in the real app, median over a few runs, beside
// the driver's own round trip measured in the same run (the floor any step stands on).
// node bench/journey/run.mjs [runs]   (needs a build: scripts/build)
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startService } from "../../tests/ui/support/service.mjs";
import { startApp } from "../../tests/e2e/support/app.mjs";
import { playJourney } from "../../tests/e2e/support/journey.mjs";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const runs = Number(process.argv[2] ?? 3);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const times = new Map();
const roundTrips = [];

for (let i = 0; i < runs; i++) {
  const service = await startService(path.join(repo, "service/demo.json"));
  const app = await startApp({ screen: "1440x900" });
  try {
    for (let j = 0; j < 20; j++) {
      const started = performance.now();
      await app.driver.executeScript("return 1");
      roundTrips.push(performance.now() - started);
    }
    await playJourney({
      driver: app.driver, display: app.display, service,
      email: "tester@example.com", projectName: "Mugshot shop", flowName: "Buy a mug",
      note: "The pay button did nothing", recordSeconds: 3,
    }, (step, ms) => times.set(step, [...(times.get(step) ?? []), ms]));
  } finally {
    await app.stop();
    await service.stop();
  }
}

console.log(`driver round trip (reference): median ${median(roundTrips).toFixed(1)} ms`);
console.log(`step                          median ms   (target 1000 ms; runs: ${runs})`);
for (const [step, values] of times) {
  const note = step === "record the screen" ? "  (holds the recording for 3 s)" :
    step === "finish while recording" ? "  (includes the recorder's finishing)" : "";
  console.log(`${step.padEnd(30)}${median(values).toFixed(0).padStart(9)}${note}`);
}
