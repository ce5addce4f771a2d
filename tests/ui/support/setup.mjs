// One browser per test file, and the reference service either per test (the default, so that no
// test sees another's tests) or shared by the file.
import { before, after, beforeEach, afterEach } from "node:test";
import { launch } from "./browser.mjs";
import { startService } from "./service.mjs";

export function useBrowserAndService({ servicePerTest = true } = {}) {
  const env = { run: null, service: null };
  const start = () => startService(undefined, { pageOrigin: new URL(env.run.pageUrl).origin });
  before(async () => {
    env.run = await launch();
    if (!servicePerTest) env.service = await start();
  });
  after(async () => {
    await env.run.close();
    if (!servicePerTest) await env.service.stop();
  });
  if (servicePerTest) {
    beforeEach(async () => (env.service = await start()));
    afterEach(() => env.service.stop());
  }
  return env;
}
