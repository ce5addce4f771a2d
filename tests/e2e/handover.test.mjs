// Captures handed to the page wait their turn: screenshots taken in quick succession each reach
// the page as a File, none refused because another was under way. The real app on Xvfb.
import { test } from "node:test";
import assert from "node:assert/strict";
import { invoke, run, startApp } from "./support/app.mjs";
import { startSiteServer } from "../fixtures/site/server.mjs";

test("screenshots 0.5 s and 0 s apart are each handed over as a File", async () => {
  const site = await startSiteServer();
  const app = await startApp();
  try {
    await invoke(app.driver, "open_site", { url: `${site.origin}/plain.html` });
    const sizes = await run(app.driver, `
      const invoke = window.__KORVANE__.core.invoke;
      const take = async () => {
        const shot = await invoke("screenshot", {});
        const file = await invoke("read_capture", { capture: shot.capture });
        return { expected: shot.size, got: file instanceof File ? file.size : String(file) };
      };
      const first = take();
      await new Promise((resolve) => setTimeout(resolve, 500));
      const second = take();
      const third = take();
      return Promise.all([first, second, third].map((p) => p.catch((e) => ({ failed: String(e) }))));`);
    for (const [i, size] of sizes.entries()) {
      assert.equal(size.failed, undefined, `screenshot ${i + 1}: ${size.failed}`);
      assert.equal(size.got, size.expected, `screenshot ${i + 1}`);
    }
  } finally {
    await app.stop();
    await site.close();
  }
});
