// Debian's Chromium, headless, driven by playwright-core, with the page served from loopback and
// a stand-in for the native bridge that records every call.
import { chromium } from "playwright-core";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fixtures } from "./service.mjs";
import { startPageServer } from "./static-server.mjs";

const flags = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export const png = readFileSync(path.join(fixtures, "shot.png")).toString("base64");
export const movie = readFileSync(path.join(fixtures, "clip.mov")).toString("base64");

// Playwright gives every launch a fresh temporary --user-data-dir of its own.
export async function launch() {
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: flags });
  const pageServer = await startPageServer();
  return {
    browser,
    pageUrl: pageServer.url,
    async close() {
      await browser.close();
      await pageServer.stop();
    },
  };
}

// The bridge answers each command as told: {bytes: base64}, {value: JSON}, {error: text} or null,
// after delayMs; an answer given as a list is used up one item a call, and its last item stays.
// The bytes of a screenshot or a movie come back as a capture, as the app keeps them.
function fakeBridge(answers) {
  const toBuffer = (base64) => Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)).buffer;
  const toasts = [];
  const forms = [];
  window.__bridge = { calls: [], answers, toasts, forms };
  // Files are uploaded with XMLHttpRequest, which reports progress.
  const { open, send } = XMLHttpRequest.prototype;
  XMLHttpRequest.prototype.open = function (method, url, ...rest) {
    this.sentTo = url;
    return open.call(this, method, url, ...rest);
  };
  XMLHttpRequest.prototype.send = function (body) {
    if (body instanceof FormData) forms.push({ url: this.sentTo, parts: [...body.entries()] });
    return send.call(this, body);
  };
  // Captures answered as files are kept here, as the app keeps them in its capture folder.
  const captures = (window.__bridge.captures = new Map());
  const capturing = new Set(["screenshot", "stop_recording"]);
  const keepCapture = (command, buffer) => {
    const kind = command === "screenshot" ? "screenshot" : "recording";
    const capture = `${kind}-${captures.size + 1}`;
    captures.set(capture, buffer);
    const type = kind === "screenshot" ? "image/png" : "video/quicktime";
    return { capture, kind, type, size: buffer.byteLength, modified: new Date().toISOString() };
  };
  // The native side's upload, stood in for by the multipart upload the service also takes, so
  // the forms above show what reached it.
  const uploads = new Map();
  const startUpload = ({ capture, service, project, test, step, token }) => {
    const segment = encodeURIComponent;
    const screenshot = step !== undefined;
    const url =
      `${service}/v1/projects/${segment(project)}/manual-tests/${segment(test)}` +
      (screenshot ? `/steps/${segment(step)}/screenshot` : "/recording");
    const form = new FormData();
    const type = screenshot ? "image/png" : "video/quicktime";
    const name = screenshot ? `step-${Number(step) + 1}.png` : "recording.mov";
    form.append("file", new Blob([captures.get(capture)], { type }), name);
    const status = { state: "sending", sent: 0, total: captures.get(capture).byteLength };
    const upload = `upload-${uploads.size + 1}`;
    uploads.set(upload, status);
    const request = new XMLHttpRequest();
    request.open("POST", url);
    request.setRequestHeader("Authorization", "Bearer " + token);
    request.upload.addEventListener("progress", (event) => {
      if (event.lengthComputable) status.sent = Math.floor((event.loaded / event.total) * status.total);
    });
    request.addEventListener("load", () => {
      const ok = request.status >= 200 && request.status < 300;
      let error = "";
      try {
        error = JSON.parse(request.responseText).error || "";
      } catch {
        // No sentence to tell.
      }
      Object.assign(status, ok ? { state: "done", sent: status.total } : { state: "failed", status: request.status, error });
    });
    for (const event of ["error", "abort", "timeout"])
      request.addEventListener(event, () => Object.assign(status, { state: "failed", status: 0, unreachable: true }));
    request.send(form);
    return { upload };
  };
  const captureCommands = {
    release_capture: ({ capture }) => void captures.delete(capture),
    leftover_captures: () => [],
    upload_capture: startUpload,
    upload_status: ({ upload }) => ({ ...uploads.get(upload) }),
  };
  window.__KORVANE__ = {
    core: {
      invoke(command, args) {
        window.__bridge.calls.push({ command, args });
        if (command in captureCommands) return Promise.resolve(captureCommands[command](args));
        const answers = window.__bridge.answers[command] ?? {};
        const answer = Array.isArray(answers) ? (answers.length > 1 ? answers.shift() : answers[0]) : answers;
        return new Promise((resolve, reject) =>
          setTimeout(() => {
            if (answer.error !== undefined) reject(answer.error);
            else if (answer.value !== undefined) resolve(answer.value);
            else if (capturing.has(command)) resolve(keepCapture(command, toBuffer(answer.bytes ?? "")));
            else resolve(answer.bytes === undefined ? null : toBuffer(answer.bytes));
          }, answer.delayMs ?? 0),
        );
      },
    },
  };
  // Toasts replace each other, so their order is only visible while it happens.
  document.addEventListener("DOMContentLoaded", () => {
    const element = document.getElementById("toast");
    new MutationObserver(() => toasts.push(element.textContent)).observe(element, { childList: true });
  });
}

function presetStore({ api, token }) {
  localStorage.setItem("kr_api", api);
  // Only on the first load, so that a reload shows what the page itself kept.
  if (token !== undefined && !sessionStorage.getItem("preset")) {
    localStorage.setItem("kr_token", token);
    sessionStorage.setItem("preset", "1");
  }
}

// Opens the page against the service origin `api`; `requests` lists what went to that origin.
export async function openPage(run, { api, token, answers = {}, contextOptions = {} }) {
  const context = await run.browser.newContext({ viewport: { width: 480, height: 800 }, ...contextOptions });
  await context.addInitScript(presetStore, { api, token });
  await context.addInitScript(fakeBridge, answers);
  const page = await context.newPage();
  const requests = [];
  page.on("request", (request) => {
    if (request.url().startsWith(api) && request.method() !== "OPTIONS") requests.push(request);
  });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error));
  await page.goto(run.pageUrl);
  return { page, context, requests, errors };
}

// The text of the toast once it shows.
export const shownToast = (page) =>
  page.waitForSelector("#toast:not([hidden])").then(() => page.textContent("#toast"));
export const bridgeCalls = (page) => page.evaluate(() => window.__bridge.calls);
export const toasts = (page) => page.evaluate(() => window.__bridge.toasts);
export const answer = (page, command, reply) =>
  page.evaluate(([c, r]) => (window.__bridge.answers[c] = r), [command, reply]);

export const sentBody = (request) => JSON.parse(request.postData());

// What the page put into each multipart upload: the browser does not expose blob bodies.
export const sentForms = (page) =>
  page.evaluate(() =>
    Promise.all(
      window.__bridge.forms.map(async ({ url, parts }) => ({
        url,
        parts: await Promise.all(
          parts.map(async ([name, file]) => ({
            name,
            filename: file.name,
            type: file.type,
            base64: btoa(String.fromCharCode(...new Uint8Array(await file.arrayBuffer()))),
          })),
        ),
      })),
    ),
  );

export async function logIn(page, service, email) {
  await page.fill("#email", email);
  await page.click("text=Email me a code");
  await page.waitForSelector("#code");
  await page.fill("#code", await service.code(email));
  await page.click("text=Log in");
  await page.waitForSelector("#login, #verify", { state: "detached" });
}
