// A shop whose one flow's site is the test's own page, in the reference service, and the way
// to its test run screen and its notes, for the tests of what a Broken step carries.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { steps, testPath } from "./journey.mjs";
import { startService } from "../../ui/support/service.mjs";

// `project` adds to the project (its tracker's issueUrl), `steps` are its flow's.
export async function startShopService(stagingUrl, { steps: flowSteps = ["Pay", "Read the receipt"], ...project } = {}) {
  const seedFolder = mkdtempSync(join(tmpdir(), "korvane-activity-seed-"));
  const seed = join(seedFolder, "seed.json");
  writeFileSync(seed, JSON.stringify({
    users: [{ email: "tester@example.com", name: "Tess Tester" }],
    projects: [{
      slug: "shop", name: "Failing shop", stagingUrl, ...project,
      members: ["tester@example.com"],
      flows: [{ name: "Pay for the basket", userType: "Customer", steps: flowSteps }],
    }],
  }));
  const service = await startService(seed);
  return { ...service, stop: async () => {
    await service.stop();
    rmSync(seedFolder, { recursive: true, force: true });
  } };
}

// Logs in and opens the test run screen of the one flow; `siteTitle`, the site window's title
// where it is not WebKit's.
export async function startTheFlow(app, service, siteTitle) {
  const journey = { driver: app.driver, display: app.display, service, email: "tester@example.com",
                    projectName: "Failing shop", flowName: "Pay for the basket", siteTitle };
  const upToTheRun = steps.slice(0, steps.findIndex(([name]) => name === "start the flow") + 1);
  for (const [, step] of upToTheRun) await step(journey);
  return journey;
}

export async function noteAtService(app, journey, index, check, message) {
  let note = "";
  await app.driver.wait(async () => {
    note = (await journey.service.request(journey.token, "GET", testPath(journey))).steps[index].note ?? "";
    return check(note);
  }, 20000, message);
  return note;
}
