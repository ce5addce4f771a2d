// Runs the reference test service on a free loopback port with a data folder of its own.
// The seed is a path, or a file name under tests/fixtures/ui. `pageOrigin` is where the page under
// test is served from, when not from the app (korvane://app): CORS allows it by --allow-origin.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
const binary = path.join(process.env.KORVANE_BIN_DIR ?? path.join(repo, "build", "bin"), "korvane-service");
export const fixtures = path.join(repo, "tests", "fixtures", "ui");

export async function startService(seed = "seed.json", { pageOrigin } = {}) {
  if (!existsSync(binary)) throw new Error(`${binary} is missing: build it first (scripts/build)`);
  const dataDir = await mkdtemp(path.join(tmpdir(), "korvane-ui-"));
  // Tests log the same testers in many times from loopback: the log-in limits would refuse them.
  const args = ["--port", "0", "--data-dir", dataDir, "--seed", path.resolve(fixtures, seed), "--login-limits", "off"];
  if (pageOrigin) args.push("--allow-origin", pageOrigin);
  const child = spawn(binary, args, { stdio: ["ignore", "pipe", "inherit"] });
  const origin = await listeningOrigin(child);
  const seen = new Map();

  async function outbox(email) {
    const text = await readFile(path.join(dataDir, "outbox.jsonl"), "utf8").catch(() => "");
    return text
      .split("\n")
      .filter(Boolean)
      .map((line) => JSON.parse(line))
      .filter((mail) => mail.to.toLowerCase() === email.toLowerCase());
  }

  const service = {
    origin,
    // The code of the next mail to that address that this helper has not handed out yet.
    async code(email) {
      const taken = seen.get(email) ?? 0;
      for (let tries = 0; tries < 100; tries++) {
        const mails = await outbox(email);
        if (mails.length > taken) {
          seen.set(email, mails.length);
          return mails.at(-1).code;
        }
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      throw new Error(`no log-in code was sent to ${email}`);
    },
    async request(token, method, urlPath, body) {
      const reply = await fetch(origin + urlPath, {
        method,
        headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const data = await reply.json();
      if (!reply.ok) throw new Error(`${method} ${urlPath}: ${reply.status} ${data.error}`);
      return data;
    },
    // Logs in through the API itself, for a second tester or for setting the stage.
    async token(email) {
      await service.request("", "POST", "/v1/auth/login/start", { email });
      const code = await service.code(email);
      return (await service.request("", "POST", "/v1/auth/login/verify", { email, code })).token;
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        await new Promise((resolve) => child.once("exit", resolve));
      }
      await rm(dataDir, { recursive: true, force: true });
    },
  };
  return service;
}

function listeningOrigin(child) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.on("line", (line) => {
      const match = line.match(/^listening on (http:\/\/127\.0\.0\.1:\d+)$/);
      if (match) resolve(match[1]);
    });
    child.once("exit", (status) => reject(new Error(`korvane-service ended with status ${status}`)));
  });
}
