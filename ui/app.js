"use strict";

// Replaced at build time with the service origin the build was configured for.
const DEFAULT_API = "@KORVANE_SERVICE_ORIGIN@";

const LOGO =
  '<svg viewBox="0 0 64 64" aria-hidden="true"><g stroke-width="3" stroke-linejoin="round">' +
  '<path d="M10 8 L32 32 L56 28 Z" fill="currentColor" stroke="currentColor"/>' +
  '<path d="M10 8 L32 32 L26 56 Z" fill="#2F45C8" stroke="#2F45C8"/>' +
  "</g></svg>";

const SOMETHING_WRONG = "Something went wrong. Try again.";

// Local storage can be switched off or full; the page then works without remembering anything.
const store = {
  get(key, fallback = "") {
    try {
      const value = localStorage.getItem(key);
      return value === null ? fallback : value;
    } catch {
      return fallback;
    }
  },
  set(key, value) {
    try {
      if (value === undefined || value === null || value === "") localStorage.removeItem(key);
      else localStorage.setItem(key, value);
    } catch {
      // Nothing to do: the value simply does not outlive this page.
    }
  },
};

const state = {
  apiUrl: store.get("kr_api") || DEFAULT_API,
  token: store.get("kr_token"),
  user: null,
  project: null,
  test: null,
  recording: false,
  // The recording being uploaded: { testId, percent, showPercent }, or null.
  saving: null,
  // Captures whose upload failed, kept until they are uploaded or discarded.
  waiting: [],
  // The step index with the keyboard's attention; null follows the current step.
  attention: null,
  keysShown: false,
};

// What the content element shows: the screen's name and, on the test run screen, the test drawn
// and its path. Replies for a test that is no longer shown update nothing on screen.
let shown = { screen: "" };

const app = document.getElementById("app");
const entities = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
let toastTimer = 0;

// ---- frame ----

async function invoke(command, args) {
  return window.__KORVANE__.core.invoke(command, args);
}

function esc(value) {
  if (value === undefined || value === null) return "";
  return String(value).replace(/[&<>"']/g, (c) => entities[c]);
}

function toast(text) {
  const element = document.getElementById("toast");
  element.textContent = text;
  element.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    element.hidden = true;
  }, 3500);
}

// The service's sentences are meant for the tester; a fault in the page is not.
class ServiceError extends Error {}

// Native failures are plain strings and are shown as they are.
function messageOf(error) {
  if (typeof error === "string") return error;
  if (error instanceof ServiceError) return error.message;
  console.error(error);
  return SOMETHING_WRONG;
}

function fail(error) {
  toast(messageOf(error));
}

// Every screen is drawn through here, so that a note typed into the screen it replaces is kept.
function draw(html, screen = "", extra = {}) {
  const focus = focusedPlace();
  keepTypedNotes();
  app.innerHTML = html;
  shown = { screen, ...extra };
  return focus;
}

// ---- service client ----

function unreachable() {
  return new ServiceError("Could not reach " + state.apiUrl + ". Check your connection.");
}

// One reading of every reply, whichever way it was sent: a body that is not JSON reads as null.
function readReply(path, status, text) {
  let data = null;
  try {
    data = JSON.parse(text);
  } catch {
    // An empty or non-JSON body reads as null.
  }
  if (status === 401 && !path.startsWith("/v1/auth/login")) {
    logout();
    throw new ServiceError("Log in again");
  }
  if (status < 200 || status > 299) {
    const sentence = data && typeof data.error === "string" ? data.error : "";
    throw new ServiceError(sentence || SOMETHING_WRONG);
  }
  return data;
}

async function api(method, path, body) {
  const headers = { Authorization: "Bearer " + state.token };
  const request = { method, headers };
  if (body !== undefined && body !== null) {
    headers["Content-Type"] = "application/json";
    request.body = JSON.stringify(body);
  }
  let reply;
  try {
    reply = await fetch(state.apiUrl + path, request);
  } catch {
    throw unreachable();
  }
  return readReply(path, reply.status, await reply.text());
}

// Files go through XMLHttpRequest, the one way a page learns how much of a body has been sent.
// `onProgress` hears the share sent so far, from 0 to 1.
function upload(path, form, onProgress = () => {}) {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open("POST", state.apiUrl + path);
    request.setRequestHeader("Authorization", "Bearer " + state.token);
    request.upload.addEventListener("progress", (event) => {
      if (event.lengthComputable && event.total > 0) onProgress(event.loaded / event.total);
    });
    request.addEventListener("load", () => {
      try {
        resolve(readReply(path, request.status, request.responseText));
      } catch (e) {
        reject(e);
      }
    });
    for (const event of ["error", "abort", "timeout"]) request.addEventListener(event, () => reject(unreachable()));
    request.send(form);
  });
}

// A 2xx reply the page cannot use is the service's fault, and reads as any other failure.
function usable(data, isUsable) {
  if (!isUsable(data)) throw new ServiceError(SOMETHING_WRONG);
  return data;
}

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
const isTest = (test) => isObject(test) && typeof test._id === "string" && Array.isArray(test.steps);

// The token is only ever emptied by a log-out, and the log-in screen it drew must stay.
function loggedOut() {
  return !state.token;
}

function logout() {
  state.token = "";
  store.set("kr_token", "");
  showLogin();
}

function on(id, handler) {
  const element = document.getElementById(id);
  if (element) element.addEventListener("click", handler);
}

function onEach(selector, event, handler) {
  for (const element of app.querySelectorAll(selector)) {
    element.addEventListener(event, () => handler(element));
  }
}

function brand(style = "") {
  const attribute = style ? ` style="${style}"` : "";
  return `<div class="brand"${attribute}>${LOGO}<span>korvane</span></div>`;
}

function errorLine(error) {
  return error ? `<p class="error" role="alert">${esc(error)}</p>` : "";
}

function doneCount(steps) {
  return steps.filter((step) => step.status !== "todo").length;
}

// ---- log-in ----

function showLogin(error = "", email = "") {
  app.className = "narrow";
  draw(`${brand()}
<form class="card stack" id="login">
  <div><h1>Log in</h1><p class="subtle">We email you a 7-character code. No password needed.</p></div>
  <div>
    <label class="l" for="email">Email</label>
    <span class="hint">The address of your Korvane account.</span>
    <input id="email" type="email" autocomplete="email" required placeholder="you@company.com" value="${esc(email)}">
  </div>
  ${errorLine(error)}
  <button type="submit" class="btn primary full">Email me a code</button>
</form>`);
  document.getElementById("login").addEventListener("submit", (event) => {
    event.preventDefault();
    const address = document.getElementById("email").value.trim();
    api("POST", "/v1/auth/login/start", { email: address }).then(
      () => showCode(address),
      (e) => showLogin(messageOf(e), address),
    );
  });
}

function showCode(email, error = "") {
  app.className = "narrow";
  draw(`${brand()}
<form class="card stack" id="verify">
  <div><h1>Check your email</h1><p class="subtle">We sent a 7-character code to ${esc(email)}.</p></div>
  <div>
    <label class="l" for="code">Code</label>
    <span class="hint">It works for 15 minutes.</span>
    <input id="code" placeholder="ABC2DEF" maxlength="9" autocomplete="one-time-code" required style="font-family:ui-monospace,monospace;font-size:18px;letter-spacing:.3em;text-transform:uppercase;text-align:center">
  </div>
  ${errorLine(error)}
  <button type="submit" class="btn primary full">Log in</button>
  <button type="button" class="btn ghost full" id="other">Use another email</button>
</form>`);
  const field = document.getElementById("code");
  field.focus();
  document.getElementById("verify").addEventListener("submit", (event) => {
    event.preventDefault();
    api("POST", "/v1/auth/login/verify", { email, code: field.value })
      .then((reply) => usable(reply, (r) => isObject(r) && typeof r.token === "string" && r.token !== ""))
      .then(
        (reply) => {
          state.token = reply.token;
          store.set("kr_token", reply.token);
          state.user = reply.user;
          showProjects();
        },
        (e) => showCode(email, messageOf(e)),
      );
  });
  on("other", () => showLogin("", email));
}

// ---- projects and flows ----

function projectPath() {
  return "/v1/projects/" + encodeURIComponent(state.project.slug);
}

async function showProjects() {
  app.className = "";
  draw(`${brand()}<p class="muted">Loading…</p>`);
  try {
    const profile = usable(await api("GET", "/v1/auth/me"), (p) => isObject(p) && Array.isArray(p.projects));
    state.user = profile.user;
    if (profile.projects.length === 1) {
      showFlows(profile.projects[0]);
      return;
    }
    drawProjects(profile.projects);
  } catch (e) {
    showLogin(messageOf(e));
  }
}

function drawProjects(projects) {
  const rows = projects.length
    ? projects
        .map(
          (project, i) =>
            `<button data-i="${i}"><b>${esc(project.name)}</b><br><span class="muted">${esc(project.stagingUrl)}</span></button>`,
        )
        .join("")
    : '<p class="muted" style="padding:14px">No projects yet. Add one in the dashboard.</p>';
  draw(`<div class="row between">${brand("margin:0")}<button class="btn ghost sm" id="out">Log out</button></div>
<h1 style="margin-top:20px">Projects</h1>
<p class="subtle" style="margin-bottom:12px">Pick the product you want to test.</p>
<div class="list">${rows}</div>`);
  onEach("[data-i]", "click", (button) => showFlows(projects[button.dataset.i]));
  on("out", logout);
}

async function showFlows(project) {
  state.project = project;
  draw('<p class="muted">Loading flows…</p>');
  try {
    const [flows, tests] = await Promise.all([
      api("GET", projectPath() + "/flows").then((reply) => usable(reply, Array.isArray)),
      api("GET", projectPath() + "/manual-tests").then((reply) => usable(reply, Array.isArray)),
    ]);
    drawFlows(project, flows, tests);
  } catch (e) {
    if (loggedOut()) return;
    drawFlowsFailure(project, messageOf(e));
  }
}

function groupByUserType(flows) {
  const groups = new Map();
  for (const flow of flows) {
    const name = (flow.userType && flow.userType.name) || "Visitor";
    if (!groups.has(name)) groups.set(name, []);
    groups.get(name).push(flow);
  }
  return groups;
}

function flowsHeading(project) {
  return `<button class="back" id="back">← Projects</button>
<h1>${esc(project.name)}</h1>
<p class="subtle">Pick a flow to test by hand. The site opens on the left.</p>`;
}

function drawFlows(project, flows, tests) {
  const userId = state.user && state.user._id;
  const unfinished = tests.filter((test) => test.status === "in_progress" && test.tester === userId);
  let html = flowsHeading(project);
  if (unfinished.length) {
    const rows = unfinished.map(
      (test) =>
        `<button data-test="${esc(test._id)}"><b>${esc(test.flowName)}</b><br><span class="muted">${doneCount(test.steps)} of ${test.steps.length} steps done</span></button>`,
    );
    html += `<p class="group">Continue</p><div class="list">${rows.join("")}</div>`;
  }
  for (const [name, members] of groupByUserType(flows)) {
    const rows = members.map(
      (flow) =>
        `<button data-flow="${esc(flow._id)}"><b>${esc(flow.name)}</b><br><span class="muted">${flow.steps.length} steps</span></button>`,
    );
    html += `<p class="group">${esc(name)}</p><div class="list">${rows.join("")}</div>`;
  }
  if (!flows.length) html += '<p class="muted">No flows yet.</p>';
  draw(html, "flows");
  on("back", showProjects);
  onEach("[data-flow]", "click", (button) => startTest(button.dataset.flow));
  onEach("[data-test]", "click", (button) => continueTest(button.dataset.test));
}

function drawFlowsFailure(project, message) {
  draw(flowsHeading(project) + errorLine(message));
  on("back", showProjects);
}

function startTest(flowId) {
  api("POST", projectPath() + "/manual-tests", { flow: flowId, source: "desktop" })
    .then((reply) => openTest(usable(reply, isTest)))
    .catch(fail);
}

function continueTest(testId) {
  api("GET", projectPath() + "/manual-tests/" + encodeURIComponent(testId))
    .then((reply) => openTest(usable(reply, isTest)))
    .catch(fail);
}

// ---- test run ----

function path() {
  return projectPath() + "/manual-tests/" + encodeURIComponent(state.test._id);
}

function testShown(testId) {
  return shown.screen === "run" && shown.test._id === testId;
}

// A reply replaces the held test only while that test is held, and redraws only while it shows.
function hold(test) {
  if (!state.test || state.test._id !== test._id) return;
  state.test = test;
  redraw(test._id);
}

function redraw(testId) {
  if (testShown(testId)) render();
}

function openTest(test) {
  state.test = test;
  state.attention = null;
  render();
  resendNotes(test._id);
  // What the site window did before this test opened belongs to none of its steps.
  readSiteActivity()
    .then(() => invoke("open_site", { url: test.baseUrl }))
    .catch(fail);
}

const marks = [
  { label: "Works", kind: "ok", status: "passed" },
  { label: "Broken", kind: "bad", status: "failed" },
  { label: "Skip", kind: "skip", status: "skipped" },
];

function markButtons(step) {
  const index = esc(step.index);
  const buttons = marks.map(({ label, kind, status }) => {
    const pressed = step.status === status;
    return `<button class="btn sm ${kind}${pressed ? " on" : ""}" data-i="${index}" data-mark="${status}" aria-pressed="${pressed}">${label}</button>`;
  });
  const shotLabel = step.screenshot ? "New screenshot" : "Screenshot";
  buttons.push(`<button class="btn sm ghost" data-shot="${index}">${shotLabel}</button>`);
  if (step.screenshot) buttons.push(`<button class="btn sm ghost" data-markup="${index}">Mark up</button>`);
  return `<div class="row">${buttons.join("")}</div>`;
}

function noteBlock(testId, step, editable) {
  const text = noteText(testId, step);
  if (editable && (step.status === "failed" || text || notesOpened.has(noteKey(testId, step.index)))) {
    const index = esc(step.index);
    const unsaved = noteUnsaved(testId, step.index) ? ' <span class="unsaved">Not saved yet</span>' : "";
    const added = activityAdded.has(noteKey(testId, step.index)) ? ' <span class="added">Site activity added</span>' : "";
    // The parser drops one newline right after <textarea>; this one keeps a note's own.
    return `<div>
<label class="l" for="n${index}">Note</label>${added}${unsaved}
<span class="hint">What did you see? Saved when you leave the field.</span>
<textarea id="n${index}" data-note="${index}" placeholder="The button did nothing">
${esc(text)}</textarea>
</div>`;
  }
  if (text) return `<p class="muted">${esc(text)}</p>`;
  return "";
}

function waitingBlock(item, what) {
  const id = esc(item.id);
  const actions = item.uploading
    ? '<span class="muted">Uploading…</span>'
    : `<button class="btn sm" data-again="${id}">Upload the ${what} again</button><button class="btn sm ghost" data-discard="${id}">Discard</button>`;
  return `<div class="error waiting stack"><p>The ${what} was not uploaded.</p><div class="row">${actions}</div></div>`;
}

function stepCard(test, step, editable, current) {
  const badge = step.status === "passed" ? "✓" : step.status === "failed" ? "✕" : esc(step.index + 1);
  const shot = step.screenshot
    ? `<img class="shot" src="${esc(step.screenshot)}" alt="Screenshot of step ${esc(step.index + 1)}">`
    : "";
  const waiting = waitingFor(test._id)
    .filter((item) => item.kind === "screenshot" && item.step === step.index)
    .map((item) => waitingBlock(item, "screenshot"))
    .join("");
  return `<div class="card step${current ? " current" : ""}">
<span class="num ${esc(step.status)}">${badge}</span>
<div class="stack"><p>${esc(step.text)}</p>${editable ? markButtons(step) : ""}${noteBlock(test._id, step, editable)}${shot}${waiting}</div>
</div>`;
}

function savingText() {
  const saving = state.saving;
  return "Saving the recording…" + (saving.showPercent && saving.percent !== null ? ` ${saving.percent} %` : "");
}

function recordingControl(test) {
  if (state.recording) {
    return '<span class="rec">Recording</span><button class="btn sm" id="stoprec">Stop recording</button>';
  }
  if (state.saving && state.saving.testId === test._id) {
    return `<span class="saving" id="saving" role="status">${savingText()}</span>`;
  }
  if (test.recording) return '<span class="muted">Recording saved</span>';
  return '<button class="btn sm" id="rec">Record my screen</button>';
}

function closingText(status) {
  if (status === "passed") return "Everything works";
  if (status === "failed") return "Something is broken";
  return "Stopped";
}

function footer(test, marked, total) {
  if (test.status !== "in_progress") return `<p><b>${closingText(test.status)}</b></p>`;
  return `<button class="btn ghost" id="stop">Stop for now</button><button class="btn primary" id="finish"${marked < total ? " disabled" : ""}>Finish test</button>`;
}

function render() {
  const test = state.test;
  const testPath = path();
  const editable = test.status === "in_progress";
  const marked = doneCount(test.steps);
  const total = test.steps.length;
  const current = editable ? attentionIndex(test) : null;
  const width = total ? ` style="width:${(marked / total) * 100}%"` : "";
  const recordings = waitingFor(test._id).filter((item) => item.kind === "recording");
  const focus = draw(
    `<button class="back" id="back">← Flows</button>
<h1>${esc(test.flowName)}</h1>
<p class="subtle">As ${esc(test.userTypeName)} · ${marked} of ${total} steps</p>
<div class="progress" style="margin:12px 0"><span${width}></span></div>
<div class="row" style="margin-bottom:14px"><button class="btn sm" id="site">Show the site</button>${editable ? recordingControl(test) : ""}${editable ? '<button class="btn sm ghost" id="keys" aria-keyshortcuts="?">Keys</button>' : ""}</div>
${editable && state.keysShown ? keyList() : ""}
${recordings.map((item) => waitingBlock(item, "recording")).join("")}
<div class="stack">${test.steps.map((step) => stepCard(test, step, editable, step.index === current)).join("")}</div>
<div class="row between" style="margin:18px 0 8px">${footer(test, marked, total)}</div>`,
    "run",
    { test, path: testPath },
  );
  on("back", () => showFlows(state.project));
  on("site", () => invoke("open_site", { url: test.baseUrl }).catch(fail));
  on("rec", startRecording);
  on("stoprec", stopRecording);
  on("stop", () => finish(true));
  on("finish", () => finish(false));
  on("keys", () => showKeys(!state.keysShown));
  on("keysclose", () => showKeys(false));
  onEach("[data-mark]", "click", (button) => mark(test, Number(button.dataset.i), button.dataset.mark));
  onEach("[data-shot]", "click", (button) => screenshot(Number(button.dataset.shot)));
  onEach("[data-markup]", "click", (button) => openEditor(Number(button.dataset.markup)));
  onEach("[data-note]", "input", (field) => noteTyped(test._id, testPath, field));
  onEach("[data-note]", "blur", (field) => saveNote(test._id, testPath, Number(field.dataset.note), field.value));
  onEach("[data-again]", "click", (button) => uploadAgain(Number(button.dataset.again)));
  onEach("[data-discard]", "click", (button) => discard(Number(button.dataset.discard)));
  if (focus && focus.testId === test._id) giveFocusBack(focus);
}

function stepPath(testPath, index) {
  return testPath + "/steps/" + encodeURIComponent(index);
}

const statusNames = { passed: "Works", failed: "Broken", skipped: "Skip", todo: "Not marked" };

// Marks the step as drawn in `test`: a second mark of the same kind clears it. Every mark reads
// what the site did since the previous one; a Broken mark puts that into the step's note. The
// mark does not wait for the read, which queues behind any native command still running.
function mark(test, index, wanted) {
  const step = test.steps[index];
  const status = step.status === wanted ? "todo" : wanted;
  const testPath = path();
  const key = noteKey(test._id, step.index);
  const read = readSiteActivity().then((events) => keepSiteActivity(key, events));
  api("PATCH", stepPath(testPath, step.index), { status })
    .then((reply) => {
      const marked = usable(reply, isTest);
      if (state.test && state.test._id === marked._id) state.attention = null;
      announce(`Step ${step.index + 1}: ${statusNames[status]}`);
      hold(marked);
      if (status === "failed") read.then(() => addSiteActivity(marked, testPath, step.index));
    })
    .catch(fail);
}

// The same words again must be heard again, so the region is emptied first.
function announce(text) {
  const region = document.getElementById("announce");
  region.textContent = "";
  setTimeout(() => (region.textContent = text), 50);
}

// Finishing freezes the test, so everything the tester gave it must be there first: captures
// and uploads still under way, notes not yet saved. What cannot be sent holds the finish back.
const finishing = new Set();

async function finish(stopped) {
  const test = state.test;
  const testPath = path();
  if (finishing.has(test._id)) return;
  finishing.add(test._id);
  try {
    if (state.recording) stopRecording();
    await evidenceUnderWay(test._id);
    if (!(await resendNotes(test._id))) return;
    if (waitingFor(test._id).length) {
      toast("Upload again or discard what was not uploaded, then finish.");
      return;
    }
    const finished = usable(await api("POST", testPath + "/finish", { stopped }), isTest);
    toast(finished.status === "passed" ? "Everything works. Thanks for testing!" : "Saved. Your team can see what broke.");
    hold(finished);
  } catch (e) {
    fail(e);
  } finally {
    finishing.delete(test._id);
  }
}

// ---- keyboard ----

// The step with the keyboard's attention, shown by the outline: the one chosen with j and k,
// else the current step (the first unmarked); null when every step is marked and none was chosen.
function attentionIndex(test) {
  if (state.attention !== null && state.attention < test.steps.length) return state.attention;
  const first = test.steps.find((step) => step.status === "todo");
  return first ? first.index : null;
}

// Steps whose note field the tester opened with n, though they have no note yet.
const notesOpened = new Set();

const keyNames = [
  ["w", "Works"],
  ["b", "Broken"],
  ["s", "Skip"],
  ["j or ↓", "Next step"],
  ["k or ↑", "Previous step"],
  ["n", "Write a note; Escape leaves it"],
  ["p", "Take a screenshot"],
  ["?", "Show or hide these keys"],
];

function keyList() {
  const rows = keyNames.map(([key, meaning]) => `<dt>${esc(key)}</dt><dd>${esc(meaning)}</dd>`).join("");
  return `<div class="card keys" role="region" aria-label="Keys">
<div class="row between"><b>Keys</b><button class="btn sm ghost" id="keysclose">Close</button></div>
<dl>${rows}</dl></div>`;
}

function showKeys(shown) {
  state.keysShown = shown;
  render();
}

const stepKeys = {
  w: (index) => mark(state.test, index, "passed"),
  b: (index) => mark(state.test, index, "failed"),
  s: (index) => mark(state.test, index, "skipped"),
  n: openNote,
  p: screenshot,
};

const moveKeys = { j: 1, ArrowDown: 1, k: -1, ArrowUp: -1 };

function typingIn(element) {
  return element instanceof HTMLElement && (element.matches("input, textarea, select") || element.isContentEditable);
}

function onKey(event) {
  if (event.ctrlKey || event.altKey || event.metaKey || event.defaultPrevented || editor) return;
  const test = state.test;
  if (!test || !testShown(test._id) || test.status !== "in_progress") return;
  if (typingIn(event.target)) {
    if (event.key === "Escape" && event.target.dataset.note !== undefined) leaveNote(event.target);
    return;
  }
  const index = attentionIndex(test);
  if (event.key === "?") showKeys(!state.keysShown);
  else if (event.key === "Escape" && state.keysShown) showKeys(false);
  else if (event.key in moveKeys) moveAttention(test, moveKeys[event.key]);
  else if (event.key in stepKeys && index !== null) stepKeys[event.key](index);
  else return;
  event.preventDefault();
}

function moveAttention(test, by) {
  const total = test.steps.length;
  if (!total) return;
  const from = attentionIndex(test);
  const start = from === null ? (by > 0 ? -1 : total) : from;
  state.attention = Math.min(total - 1, Math.max(0, start + by));
  render();
  app.querySelector(".step.current").scrollIntoView({ block: "nearest" });
}

function openNote(index) {
  notesOpened.add(noteKey(state.test._id, index));
  render();
  const field = document.getElementById("n" + index);
  field.focus();
  field.setSelectionRange(field.value.length, field.value.length);
}

// Leaving the field saves it (its blur), and the step it belongs to gets the attention back.
function leaveNote(field) {
  state.attention = Number(field.dataset.note);
  field.blur();
  render();
}

document.addEventListener("keydown", onKey);

// ---- notes ----

// What the tester typed, by test and step: { text, path (the test's), status: "typing" |
// "saving" | "saved" | "failed" }. A reply to a request sent before a save ended still carries the older note, so
// what the tester typed wins when the screen is drawn.
const notes = new Map();
// Saves of one step go out one after the other, so the service ends with the newest text.
const noteQueues = new Map();

const noteKey = (testId, index) => testId + "/" + index;

function noteText(testId, step) {
  const note = notes.get(noteKey(testId, step.index));
  return note ? note.text : step.note || "";
}

function noteUnsaved(testId, index) {
  const note = notes.get(noteKey(testId, index));
  return Boolean(note && note.status === "failed");
}

// Notes the service does not have yet outlive the app in local storage until it does:
// { "<test>/<index>": { path, text } }.
function unsavedNotes() {
  try {
    const kept = JSON.parse(store.get("kr_notes", "{}"));
    return isObject(kept) ? kept : {};
  } catch {
    return {};
  }
}

function keepUnsaved(key, entry) {
  const kept = unsavedNotes();
  if (entry) kept[key] = entry;
  else delete kept[key];
  store.set("kr_notes", Object.keys(kept).length ? JSON.stringify(kept) : "");
}

function loadUnsavedNotes() {
  for (const [key, { path, text }] of Object.entries(unsavedNotes())) {
    if (typeof path === "string" && typeof text === "string") notes.set(key, { text, path, status: "failed" });
  }
}

function noteTyped(testId, testPath, field) {
  const key = noteKey(testId, field.dataset.note);
  notes.set(key, { text: field.value, path: testPath, status: "typing" });
  keepUnsaved(key, { path: testPath, text: field.value });
}

// Resolves with whether the service now has the text.
function saveNote(testId, testPath, index, text) {
  const key = noteKey(testId, index);
  const current = notes.get(key);
  if (current && current.status === "saving" && current.text === text) return current.sending;
  const markedUnsaved = noteUnsaved(testId, index);
  const note = { text, path: testPath, status: "saving" };
  notes.set(key, note);
  keepUnsaved(key, { path: testPath, text });
  const send = () => api("PATCH", stepPath(testPath, index), { note: text });
  const queued = (noteQueues.get(key) || Promise.resolve()).then(send, send);
  noteQueues.set(key, queued.catch(() => {}));
  note.sending = queued.then(
    () => {
      if (notes.get(key) === note) {
        note.status = "saved";
        keepUnsaved(key, null);
      }
      if (state.test && state.test._id === testId) state.test.steps[index].note = text;
      if (markedUnsaved) redraw(testId);
      return true;
    },
    (e) => {
      if (notes.get(key) === note) {
        note.status = "failed";
        redraw(testId);
      }
      fail(e);
      return false;
    },
  );
  return note.sending;
}

// Sends every note of the test that the service may not have; resolves with whether all arrived.
async function resendNotes(testId) {
  const sends = [];
  for (const [key, note] of notes) {
    const cut = key.lastIndexOf("/");
    if (key.slice(0, cut) !== testId || note.status === "saved") continue;
    sends.push(note.status === "saving" ? note.sending : saveNote(testId, note.path, Number(key.slice(cut + 1)), note.text));
  }
  return (await Promise.all(sends)).every(Boolean);
}

// WebKit sends no blur when a focused field is removed, so a screen about to be replaced saves
// what was typed into it.
function keepTypedNotes() {
  if (shown.screen !== "run") return;
  for (const field of app.querySelectorAll("[data-note]")) {
    const index = Number(field.dataset.note);
    const note = notes.get(noteKey(shown.test._id, index));
    if (note && note.status === "typing") saveNote(shown.test._id, shown.path, index, field.value);
  }
}

// Where the focus is on the test run screen, so that a redraw of the same test can put it back:
// a control found again by its id or its data attributes, and a note field's caret.
function focusedPlace() {
  const element = document.activeElement;
  if (shown.screen !== "run" || !element || element === app || !app.contains(element)) return null;
  const selector = element.id
    ? "#" + CSS.escape(element.id)
    : [...element.attributes]
        .filter((attribute) => attribute.name.startsWith("data-"))
        .map((attribute) => `[${attribute.name}="${CSS.escape(attribute.value)}"]`)
        .join("");
  if (!selector) return null;
  const place = { testId: shown.test._id, selector };
  if (element.dataset.note !== undefined) {
    Object.assign(place, { start: element.selectionStart, end: element.selectionEnd, direction: element.selectionDirection });
  }
  return place;
}

function giveFocusBack(place) {
  const element = app.querySelector(place.selector);
  if (!element) return;
  element.focus({ preventScroll: true });
  if (place.start !== undefined) element.setSelectionRange(place.start, place.end, place.direction);
}

// ---- site activity ----

// What the site window did, by the step whose mark read it; a Broken mark of that step puts it
// into the note. So a step marked Works, then Broken, still gets what happened while it was tried.
const siteActivity = new Map();
// Steps whose note got the site's activity, by noteKey.
const activityAdded = new Set();
const activityLines = 20;

// The native side hands each event out once; one that cannot be read is no reason to stop a mark.
async function readSiteActivity() {
  try {
    const events = await invoke("site_activity", {});
    return Array.isArray(events) ? events.filter(isObject) : [];
  } catch {
    return [];
  }
}

function keepSiteActivity(key, events) {
  if (events.length) siteActivity.set(key, [...(siteActivity.get(key) || []), ...events]);
}

// The site chose these texts: each becomes one line, so none can pass for another event.
function oneLine(value) {
  return String(value ?? "").replace(/\s+/g, " ").trim();
}

function clockTime(iso) {
  const time = new Date(iso);
  if (typeof iso !== "string" || Number.isNaN(time.getTime())) return "";
  const parts = [time.getHours(), time.getMinutes(), time.getSeconds()];
  return " at " + parts.map((part) => String(part).padStart(2, "0")).join(":");
}

function activityLine(event) {
  const at = clockTime(event.time);
  if (event.kind === "navigation") return `Opened ${oneLine(event.url)}${at}`;
  if (event.kind === "console") return `Console: ${oneLine(event.text)}${at}`;
  if (event.kind !== "request") return "";
  const outcome = Number.isInteger(event.status) ? event.status : oneLine(event.text);
  return `${oneLine(event.method)} ${oneLine(event.url)} → ${outcome}${at}`;
}

// Under the tester's own words, newest last, then saved as any note is.
function addSiteActivity(test, testPath, index) {
  const key = noteKey(test._id, index);
  const lines = (siteActivity.get(key) || []).map(activityLine).filter(Boolean).slice(-activityLines);
  siteActivity.delete(key);
  if (!lines.length) return;
  const own = noteText(test._id, test.steps[index]);
  const text = (own && !own.endsWith("\n") ? own + "\n" : own) + lines.join("\n");
  activityAdded.add(key);
  saveNote(test._id, testPath, index, text);
  redraw(test._id);
}

// ---- evidence ----

function fileForm(bytes, type, name) {
  const form = new FormData();
  form.append("file", new Blob([bytes], { type }), name);
  return form;
}

// Captures and uploads still running, by test, so that finishing can wait for them.
const underWay = new Map();

function track(testId, promise) {
  if (!underWay.has(testId)) underWay.set(testId, new Set());
  const running = underWay.get(testId);
  running.add(promise);
  promise.finally(() => running.delete(promise)).catch(() => {});
  return promise;
}

function evidenceUnderWay(testId) {
  return Promise.allSettled([...(underWay.get(testId) || [])]);
}

function screenshot(index) {
  const item = {
    kind: "screenshot",
    testId: state.test._id,
    step: index,
    path: stepPath(path(), index) + "/screenshot",
    name: "step-" + (index + 1) + ".png",
    type: "image/png",
  };
  return track(item.testId, invoke("screenshot", {}).then((bytes) => deliver(item, bytes), fail));
}

function startRecording() {
  invoke("start_recording", {}).then(() => {
    state.recording = true;
    redraw(state.test._id);
  }, fail);
}

// The movie goes to the test held when the stop begins.
function stopRecording() {
  if (!state.recording) return Promise.resolve();
  // Cleared before the first wait, so a second press while saving finds nothing to stop.
  state.recording = false;
  const item = {
    kind: "recording",
    testId: state.test._id,
    path: path() + "/recording",
    name: "recording.mov",
    type: "video/quicktime",
  };
  state.saving = { testId: item.testId, percent: null, showPercent: false };
  toast("Saving the recording…");
  redraw(item.testId);
  return track(item.testId, saveRecording(item));
}

async function saveRecording(item) {
  const saving = state.saving;
  // A quick upload ends before a figure would be read; a slow one shows how far it is.
  const showPercent = setTimeout(() => {
    saving.showPercent = true;
    showSavingProgress(saving);
  }, 1000);
  let saved = false;
  try {
    const bytes = await invoke("stop_recording", {});
    saved = await deliver(item, bytes, (share) => {
      saving.percent = Math.floor(share * 100);
      showSavingProgress(saving);
    });
  } catch (e) {
    fail(e);
  }
  clearTimeout(showPercent);
  if (state.saving === saving) state.saving = null;
  if (saved) toast("Recording saved");
  redraw(item.testId);
}

// Progress changes the one line, not the whole screen, as it comes many times a second.
function showSavingProgress(saving) {
  const line = document.getElementById("saving");
  if (line && state.saving === saving) line.textContent = savingText();
}

// ---- screenshot mark-up ----

// The open editor: { test, index, path, image, shapes, tool, drag, cursor, anchor, element,
// canvas }, or null. It stands over the checklist, outside the content element, so replies
// that redraw the screen leave it alone.
let editor = null;

const tools = [
  { name: "box", label: "Box" },
  { name: "arrow", label: "Arrow" },
  { name: "hide", label: "Hide" },
];

async function openEditor(index) {
  const test = state.test;
  const step = test.steps[index];
  let image;
  try {
    image = await loadImage(step.screenshot);
  } catch {
    fail("The screenshot could not be loaded. Check your connection.");
    return;
  }
  const element = document.createElement("div");
  element.className = "editor";
  element.setAttribute("role", "dialog");
  element.setAttribute("aria-modal", "true");
  element.setAttribute("aria-label", `Mark up the screenshot of step ${index + 1}`);
  const toolButtons = tools
    .map(({ name, label }) => `<button class="btn sm" data-tool="${name}" aria-pressed="${name === "box"}">${label}</button>`)
    .join("");
  element.innerHTML = `<div class="row between">
<div class="row" role="group" aria-label="Tools">${toolButtons}<button class="btn sm ghost" id="undo">Undo</button></div>
<div class="row"><button class="btn sm ghost" id="cancel">Cancel</button><button class="btn sm primary" id="save">Save</button></div>
</div>
<p class="hint">Drag over the picture, or move with the arrow keys (Shift for larger steps) and press Enter at two corners.</p>
<canvas tabindex="0" role="img" aria-label="Screenshot of step ${index + 1}"></canvas>`;
  document.body.append(element);
  const canvas = element.querySelector("canvas");
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  editor = {
    test,
    index,
    path: stepPath(path(), index) + "/screenshot",
    image,
    shapes: [],
    tool: "box",
    drag: null,
    cursor: { x: Math.round(canvas.width / 2), y: Math.round(canvas.height / 2) },
    anchor: null,
    element,
    canvas,
    opener: document.activeElement,
  };
  for (const button of element.querySelectorAll("[data-tool]")) {
    button.addEventListener("click", () => chooseTool(button.dataset.tool));
  }
  element.querySelector("#undo").addEventListener("click", undoShape);
  element.querySelector("#cancel").addEventListener("click", closeEditor);
  element.querySelector("#save").addEventListener("click", saveMarkedUp);
  element.addEventListener("keydown", onEditorKey);
  canvas.addEventListener("pointerdown", startDrag);
  canvas.addEventListener("pointermove", moveDrag);
  canvas.addEventListener("pointerup", endDrag);
  // The keyboard's cursor shows only while the picture has the focus.
  canvas.addEventListener("focus", paintPreview);
  canvas.addEventListener("blur", paintPreview);
  paintPreview();
  canvas.focus();
}

// Read through fetch, so the canvas holds bytes the service allowed this page to read and can
// be turned into a file again.
async function loadImage(address) {
  const reply = await fetch(address);
  if (!reply.ok) throw new Error(String(reply.status));
  const url = URL.createObjectURL(await reply.blob());
  try {
    const image = new Image();
    image.src = url;
    await image.decode();
    return image;
  } finally {
    URL.revokeObjectURL(url);
  }
}

function chooseTool(name) {
  editor.tool = name;
  for (const button of editor.element.querySelectorAll("[data-tool]")) {
    button.setAttribute("aria-pressed", String(button.dataset.tool === name));
  }
}

function undoShape() {
  editor.shapes.pop();
  paintPreview();
}

function closeEditor() {
  const { element, opener } = editor;
  editor = null;
  element.remove();
  if (opener && opener.isConnected) opener.focus();
}

// Pointer positions in the picture's own pixels, whatever size the canvas is shown at.
function pictureSpot(event) {
  const box = editor.canvas.getBoundingClientRect();
  const x = ((event.clientX - box.left) / box.width) * editor.canvas.width;
  const y = ((event.clientY - box.top) / box.height) * editor.canvas.height;
  return { x: Math.round(clamp(x, 0, editor.canvas.width)), y: Math.round(clamp(y, 0, editor.canvas.height)) };
}

function clamp(value, low, high) {
  return Math.min(high, Math.max(low, value));
}

function startDrag(event) {
  editor.canvas.setPointerCapture(event.pointerId);
  const spot = pictureSpot(event);
  editor.drag = { tool: editor.tool, from: spot, to: spot };
}

function moveDrag(event) {
  if (!editor || !editor.drag) return;
  editor.drag.to = pictureSpot(event);
  paintPreview();
}

function endDrag(event) {
  if (!editor || !editor.drag) return;
  editor.drag.to = pictureSpot(event);
  addShape(editor.drag);
  editor.drag = null;
}

function addShape(shape) {
  if (shape.from.x !== shape.to.x || shape.from.y !== shape.to.y) editor.shapes.push(shape);
  paintPreview();
}

const arrowSteps = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };

function onEditorKey(event) {
  if (event.key === "Escape") {
    if (editor.anchor) editor.anchor = null;
    else closeEditor();
  } else if (event.key === "Tab") {
    keepFocusInEditor(event);
    return;
  } else if (event.target === editor.canvas && event.key in arrowSteps) {
    const step = Math.max(1, Math.round(Math.max(editor.canvas.width, editor.canvas.height) / 100)) * (event.shiftKey ? 10 : 1);
    const [dx, dy] = arrowSteps[event.key];
    editor.cursor = {
      x: clamp(editor.cursor.x + dx * step, 0, editor.canvas.width),
      y: clamp(editor.cursor.y + dy * step, 0, editor.canvas.height),
    };
  } else if (event.target === editor.canvas && (event.key === "Enter" || event.key === " ")) {
    if (!editor.anchor) editor.anchor = { ...editor.cursor };
    else {
      addShape({ tool: editor.tool, from: editor.anchor, to: { ...editor.cursor } });
      editor.anchor = null;
    }
  } else {
    return;
  }
  event.preventDefault();
  if (editor) paintPreview();
}

function keepFocusInEditor(event) {
  const stops = [...editor.element.querySelectorAll("button, canvas")];
  const at = stops.indexOf(document.activeElement);
  const next = event.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : (at + 1) % stops.length;
  stops[next].focus();
  event.preventDefault();
}

function paintPreview() {
  const { canvas, shapes, drag, anchor, cursor, tool } = editor;
  const context = canvas.getContext("2d");
  paintPicture(context, editor.image, drag ? [...shapes, drag] : anchor ? [...shapes, { tool, from: anchor, to: cursor }] : shapes);
  if (document.activeElement === canvas) paintCursor(context, cursor);
}

// The picture with its shapes, in the order they were drawn, at the picture's full size.
function paintPicture(context, image, shapes) {
  context.drawImage(image, 0, 0);
  const line = Math.max(3, Math.round(Math.max(image.naturalWidth, image.naturalHeight) / 250));
  for (const shape of shapes) {
    const x = Math.min(shape.from.x, shape.to.x);
    const y = Math.min(shape.from.y, shape.to.y);
    const width = Math.abs(shape.to.x - shape.from.x);
    const height = Math.abs(shape.to.y - shape.from.y);
    context.strokeStyle = context.fillStyle = "#ef4444";
    context.lineWidth = line;
    if (shape.tool === "box") context.strokeRect(x, y, width, height);
    else if (shape.tool === "arrow") paintArrow(context, shape.from, shape.to, line);
    else if (width > 0 && height > 0) pixelate(context, x, y, width, height);
  }
}

function paintArrow(context, from, to, line) {
  const angle = Math.atan2(to.y - from.y, to.x - from.x);
  const head = line * 5;
  context.beginPath();
  context.moveTo(from.x, from.y);
  context.lineTo(to.x, to.y);
  context.stroke();
  context.beginPath();
  context.moveTo(to.x, to.y);
  context.lineTo(to.x - head * Math.cos(angle - 0.5), to.y - head * Math.sin(angle - 0.5));
  context.lineTo(to.x - head * Math.cos(angle + 0.5), to.y - head * Math.sin(angle + 0.5));
  context.closePath();
  context.fill();
}

// Blocks of one colour each, large enough that no letter or digit survives.
function pixelate(context, x, y, width, height) {
  const block = 12;
  const small = document.createElement("canvas");
  small.width = Math.max(1, Math.ceil(width / block));
  small.height = Math.max(1, Math.ceil(height / block));
  const shrink = small.getContext("2d");
  shrink.imageSmoothingQuality = "high";
  shrink.drawImage(context.canvas, x, y, width, height, 0, 0, small.width, small.height);
  context.imageSmoothingEnabled = false;
  context.drawImage(small, 0, 0, small.width, small.height, x, y, width, height);
  context.imageSmoothingEnabled = true;
}

function paintCursor(context, { x, y }) {
  const size = Math.max(8, Math.round(context.canvas.width / 60));
  context.lineWidth = 2;
  context.strokeStyle = "#2f45c8";
  context.strokeRect(x - size / 2, y - size / 2, size, size);
}

async function saveMarkedUp() {
  const { test, index, path: target, image, shapes } = editor;
  const canvas = document.createElement("canvas");
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  paintPicture(canvas.getContext("2d"), image, shapes);
  closeEditor();
  const item = { kind: "screenshot", testId: test._id, step: index, path: target, name: "step-" + (index + 1) + ".png", type: "image/png" };
  const png = new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
  return track(item.testId, png.then((blob) => blob.arrayBuffer()).then((bytes) => deliver(item, bytes)));
}

let unstoredCount = 0;

// Uploads one capture; resolves with whether the service has it. The file is kept in storage
// while it is on its way, so that neither a failed upload nor the app ending loses it.
async function deliver(item, bytes, onProgress) {
  const keeping = kept.put(item, bytes);
  try {
    const reply = await upload(item.path, fileForm(bytes, item.type, item.name), onProgress);
    hold(usable(reply, isTest));
    keeping.then((id) => kept.remove(id));
    return true;
  } catch (e) {
    fail(e);
    const storedId = await keeping;
    // What could not be stored waits in memory, under an id of its own below zero.
    const id = storedId === null ? --unstoredCount : storedId;
    state.waiting.push({ ...item, id, bytes: storedId === null ? bytes : null });
    redraw(item.testId);
    return false;
  }
}

function waitingFor(testId) {
  return state.waiting.filter((item) => item.testId === testId);
}

async function uploadAgain(id) {
  const item = state.waiting.find((candidate) => candidate.id === id);
  if (!item || item.uploading) return;
  item.uploading = true;
  redraw(item.testId);
  const again = (async () => {
    try {
      const bytes = item.bytes || (await kept.bytes(item.id));
      const reply = await upload(item.path, fileForm(bytes, item.type, item.name));
      forgetWaiting(item);
      hold(usable(reply, isTest));
      if (item.kind === "recording") toast("Recording saved");
    } catch (e) {
      fail(e);
    }
    item.uploading = false;
    redraw(item.testId);
  })();
  return track(item.testId, again);
}

function discard(id) {
  const item = state.waiting.find((candidate) => candidate.id === id);
  if (!item || item.uploading) return;
  forgetWaiting(item);
  redraw(item.testId);
}

function forgetWaiting(item) {
  state.waiting = state.waiting.filter((candidate) => candidate !== item);
  kept.remove(item.id);
}

// IndexedDB outlives the app: WebKit keeps it in the app's data folder. The description of each
// capture and its bytes are stored apart, so that listing what waits reads no movie. Where
// IndexedDB cannot be used, a failed capture waits in memory for as long as the page lives.
const kept = {
  database: null,
  open() {
    if (!this.database) {
      this.database = new Promise((resolve, reject) => {
        const request = indexedDB.open("korvane-evidence", 1);
        request.onupgradeneeded = () => {
          request.result.createObjectStore("captures", { keyPath: "id", autoIncrement: true });
          request.result.createObjectStore("bytes");
        };
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
    }
    return this.database;
  },
  async change(work) {
    const database = await this.open();
    return new Promise((resolve, reject) => {
      const transaction = database.transaction(["captures", "bytes"], "readwrite");
      let result;
      work(transaction.objectStore("captures"), transaction.objectStore("bytes"), (value) => (result = value));
      transaction.oncomplete = () => resolve(result);
      transaction.onerror = transaction.onabort = () => reject(transaction.error);
    });
  },
  async read(storeName, method, key) {
    const database = await this.open();
    return new Promise((resolve, reject) => {
      const request = database.transaction(storeName).objectStore(storeName)[method](key);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
  },
  // Resolves with the capture's id, or null when it could not be stored.
  put(item, bytes) {
    const { kind, testId, step, path, name, type } = item;
    return this.change((captures, files, done) => {
      const adding = captures.add({ kind, testId, step, path, name, type });
      adding.onsuccess = () => {
        files.put(bytes, adding.result);
        done(adding.result);
      };
    }).catch(() => null);
  },
  remove(id) {
    if (id === null || id < 0) return Promise.resolve();
    return this.change((captures, files) => {
      captures.delete(id);
      files.delete(id);
    }).catch(() => {});
  },
  all() {
    return this.read("captures", "getAll").catch(() => []);
  },
  async bytes(id) {
    const bytes = await this.read("bytes", "get", id);
    if (!bytes) throw new ServiceError("The file is no longer kept. Discard it.");
    return bytes;
  },
};

async function loadWaiting() {
  const stored = await kept.all();
  const known = new Set(state.waiting.map((item) => item.id));
  state.waiting.push(...stored.filter((item) => !known.has(item.id)).map((item) => ({ ...item, bytes: null })));
  if (shown.screen === "run") render();
}

loadUnsavedNotes();
loadWaiting();
if (state.token) showProjects();
else showLogin();
