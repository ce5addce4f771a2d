// A window manager that refuses the placement: KWin with a window rule that forces Korvane's
// windows to one place, as a KDE user may have set. open_site still shows the site and says the
// placement was refused, for the page to tell the tester.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { invoke, startApp } from "./support/app.mjs";
import { startSiteServer } from "../fixtures/site/server.mjs";
import { settledFrame } from "../fixtures/site/x11.mjs";

// KWin's rule values: position forced (2), the window class matched as a substring (2) of the
// whole WM_CLASS ("korvane Korvane").
const forcedPlace = { x: 200, y: 100 };
const kwinRules = `[General]
count=1
rules=1

[1]
Description=Korvane where KDE's user keeps it
position=${forcedPlace.x},${forcedPlace.y}
positionrule=2
wmclass=korvane
wmclasscomplete=true
wmclassmatch=2
`;

test("on KWin with a rule that forces the windows' place, open_site opens the site and says the placement was refused", async (t) => {
  // KWin reads its rules from the configuration folder it is started with, this test's own.
  const config = mkdtempSync(join(tmpdir(), "korvane-kwin-config-"));
  writeFileSync(join(config, "kwinrulesrc"), kwinRules);
  process.env.XDG_CONFIG_HOME = config;
  const site = await startSiteServer();
  const app = await startApp({ desktop: "kwin" });
  try {
    assert.deepEqual(await invoke(app.driver, "open_site", { url: `${site.origin}/quadrants.html?as=kwin-rule` }),
      { resolved: { placement: "refused" } });
    await site.report("kwin-rule");
    const siteFrame = await settledFrame(app.desktopEnv, "Site under test");
    const mainFrame = await settledFrame(app.desktopEnv, "Korvane");
    t.diagnostic(`site ${JSON.stringify(siteFrame)}; checklist ${JSON.stringify(mainFrame)}`);
    for (const frame of [siteFrame, mainFrame])
      assert.deepEqual({ x: frame.x, y: frame.y }, forcedPlace, "KWin kept the frame at the rule's place");
  } finally {
    await app.stop();
    await site.close();
    rmSync(config, { recursive: true, force: true });
  }
});
