// One browser per test file, and the reference service either per test (the default, so that no
// test sees another's tests) or shared by the file.
import { before, after, beforeEach, afterEach } from "node:test";
import { launch } from "./browser.mjs";
import { startService } from "./service.mjs";

export function useBrowserAndService({ servicePerTest = true } = {}) {
  const env = { run: null, service: null };
  before(async () => {
    env.run = await launch();
    if (!servicePerTest) env.service = await startService();
  });
  after(async () => {
    await env.run.close();
    if (!servicePerTest) await env.service.stop();
  });
  if (servicePerTest) {
    beforeEach(async () => (env.service = await startService()));
    afterEach(() => env.service.stop());
  }
  return env;
}
