// Plays a whole test run in the real app on a display of its own and saves a picture of each
// screen, for a machine with no display of its own: `node scripts/tour.mjs <folder>`. Run again
// over the same folder, it replaces the screens of the run before; anything that goes wrong is
// told in a sentence.
import { execFile } from "node:child_process";
import { mkdirSync, readdirSync, rmSync } from "node:fs";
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
// The tour's own screens, by the names it gives them; nothing else in the folder is touched.
const screenName = /^\d{2}-[a-z-]+\.png$/;

// The capture tool writes no file over another, so the screens of an earlier tour go first.
function clearEarlierScreens() {
  mkdirSync(folder, { recursive: true });
  for (const name of readdirSync(folder).filter((name) => screenName.test(name))) rmSync(path.join(folder, name));
}

async function tour() {
  clearEarlierScreens();
  const service = await startService(path.join(repo, "service/demo.json"));
  let app;
  try {
    app = await startApp({ screen: "1440x900" });
    let shown = 0;
    await playJourney({
      driver: app.driver, display: app.display, service,
      // This tester belongs to two projects, so the projects list shows too.
      email: "lead@example.com", projectName: "Mugshot shop", flowName: "Buy a mug",
      note: "The pay button did nothing", recordSeconds: 2,
      async screen(name) {
        // Let the page finish drawing (and the site under test load) before the picture is taken.
        await new Promise((resolve) => setTimeout(resolve, name === "run" ? 2500 : 400));
        const file = path.join(folder, `${String(++shown).padStart(2, "0")}-${name}.png`);
        try {
          await run(captureTool, ["-x", file], { env: { ...process.env, DISPLAY: app.display } });
        } catch (error) {
          throw new Error(`the capture tool saved no picture of the ${name} screen: ${error.stderr?.trim() || error.message}`);
        }
        console.log(`saved ${file}`);
      },
    }, (step, ms) => console.log(`${step}: ${Math.round(ms)} ms`));
  } finally {
    await app?.stop();
    await service.stop();
  }
}

// The first line of an error's message is its sentence: WebDriver and child processes add more
// lines of their own, and a stack trace tells the person who ran the tour nothing.
try {
  await tour();
  console.log(`The screens of a whole test run are in ${folder}`);
} catch (error) {
  const sentence = String(error?.message ?? error).split("\n")[0].trim().replace(/\.$/, "");
  console.error(`The tour stopped: ${sentence}.`);
  process.exitCode = 1;
}
