// Plays a whole test run in the real app on a display of its own and saves a picture of each
// screen, for a machine with no display of its own: `node scripts/tour.mjs <folder>`.
import { execFile } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { startService } from "../tests/ui/support/service.mjs";
import { startApp } from "../tests/e2e/support/app.mjs";
import { playJourney } from "../tests/e2e/support/journey.mjs";

const run = promisify(execFile);
const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const folder = path.resolve(process.argv[2] ?? "screens");
const captureTool = path.join(repo, "build/libexec/korvane/screencapture");
mkdirSync(folder, { recursive: true });

const service = await startService(path.join(repo, "service/demo.json"));
const app = await startApp({ screen: "1440x900" });
let shown = 0;
try {
  await playJourney({
    driver: app.driver, display: app.display, service,
    // This tester belongs to two projects, so the projects list shows too.
    email: "lead@example.com", projectName: "Mugshot shop", flowName: "Buy a mug",
    note: "The pay button did nothing", recordSeconds: 2,
    async screen(name) {
      // Let the page finish drawing (and the site under test load) before the picture is taken.
      await new Promise((resolve) => setTimeout(resolve, name === "run" ? 2500 : 400));
      const file = path.join(folder, `${String(++shown).padStart(2, "0")}-${name}.png`);
      await run(captureTool, ["-x", file], { env: { ...process.env, DISPLAY: app.display } });
      console.log(`saved ${file}`);
    },
  }, (step, ms) => console.log(`${step}: ${Math.round(ms)} ms`));
} finally {
  await app.stop();
  await service.stop();
}
console.log(`The screens of a whole test run are in ${folder}`);
