"use strict";

// Replaced at build time with the service origin the build was configured for.
const DEFAULT_API = "@KORVANE_SERVICE_ORIGIN@";

const LOGO =
  '<svg viewBox="0 0 64 64" aria-hidden="true"><g stroke-width="3" stroke-linejoin="round">' +
  '<path d="M10 8 L32 32 L56 28 Z" fill="currentColor" stroke="currentColor"/>' +
  '<path d="M10 8 L32 32 L26 56 Z" fill="#2F45C8" stroke="#2F45C8"/>' +
  "</g></svg>";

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
};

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

// Service failures are Errors with a sentence for the tester; native failures are plain strings.
function fail(error) {
  toast(error instanceof Error ? error.message : String(error));
}

async function api(method, path, body, isForm = false) {
  const headers = { Authorization: "Bearer " + state.token };
  const request = { method, headers };
  if (body !== undefined && body !== null) {
    if (isForm) {
      request.body = body;
    } else {
      headers["Content-Type"] = "application/json";
      request.body = JSON.stringify(body);
    }
  }
  let reply;
  try {
    reply = await fetch(state.apiUrl + path, request);
  } catch {
    throw new Error("Could not reach " + state.apiUrl + ". Check your connection.");
  }
  let data = null;
  try {
    data = JSON.parse(await reply.text());
  } catch {
    // An empty or non-JSON body reads as null.
  }
  if (reply.status === 401 && !path.startsWith("/v1/auth/login")) {
    logout();
    throw new Error("Log in again");
  }
  if (!reply.ok) {
    const sentence = data && typeof data.error === "string" ? data.error : "";
    throw new Error(sentence || "Something went wrong. Try again.");
  }
  return data;
}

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
  app.innerHTML = `${brand()}
<form class="card stack" id="login">
  <div><h1>Log in</h1><p class="subtle">We email you a 7-character code. No password needed.</p></div>
  <div>
    <label class="l" for="email">Email</label>
    <span class="hint">The address of your Korvane account.</span>
    <input id="email" type="email" autocomplete="email" required placeholder="you@company.com" value="${esc(email)}">
  </div>
  ${errorLine(error)}
  <button type="submit" class="btn primary full">Email me a code</button>
</form>`;
  document.getElementById("login").addEventListener("submit", (event) => {
    event.preventDefault();
    const address = document.getElementById("email").value.trim();
    api("POST", "/v1/auth/login/start", { email: address }).then(
      () => showCode(address),
      (e) => showLogin(e.message, address),
    );
  });
}

function showCode(email, error = "") {
  app.className = "narrow";
  app.innerHTML = `${brand()}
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
</form>`;
  const field = document.getElementById("code");
  field.focus();
  document.getElementById("verify").addEventListener("submit", (event) => {
    event.preventDefault();
    api("POST", "/v1/auth/login/verify", { email, code: field.value }).then(
      (reply) => {
        state.token = reply.token;
        store.set("kr_token", reply.token);
        state.user = reply.user;
        showProjects();
      },
      (e) => showCode(email, e.message),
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
  app.innerHTML = `${brand()}<p class="muted">Loading…</p>`;
  try {
    const profile = await api("GET", "/v1/auth/me");
    state.user = profile.user;
    if (profile.projects.length === 1) {
      showFlows(profile.projects[0]);
      return;
    }
    drawProjects(profile.projects);
  } catch (e) {
    showLogin(e.message);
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
  app.innerHTML = `<div class="row between">${brand("margin:0")}<button class="btn ghost sm" id="out">Log out</button></div>
<h1 style="margin-top:20px">Projects</h1>
<p class="subtle" style="margin-bottom:12px">Pick the product you want to test.</p>
<div class="list">${rows}</div>`;
  onEach("[data-i]", "click", (button) => showFlows(projects[button.dataset.i]));
  on("out", logout);
}

async function showFlows(project) {
  state.project = project;
  app.innerHTML = '<p class="muted">Loading flows…</p>';
  try {
    const [flows, tests] = await Promise.all([
      api("GET", projectPath() + "/flows"),
      api("GET", projectPath() + "/manual-tests"),
    ]);
    drawFlows(project, flows, tests);
  } catch (e) {
    if (loggedOut()) return;
    drawFlowsFailure(project, e.message);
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
  app.innerHTML = html;
  on("back", showProjects);
  onEach("[data-flow]", "click", (button) => startTest(button.dataset.flow));
  onEach("[data-test]", "click", (button) => continueTest(button.dataset.test));
}

function drawFlowsFailure(project, message) {
  app.innerHTML = flowsHeading(project) + errorLine(message);
  on("back", showProjects);
}

function startTest(flowId) {
  api("POST", projectPath() + "/manual-tests", { flow: flowId, source: "desktop" }).then(openTest, fail);
}

function continueTest(testId) {
  api("GET", projectPath() + "/manual-tests/" + encodeURIComponent(testId)).then(openTest, fail);
}

// ---- test run ----

function path() {
  return projectPath() + "/manual-tests/" + encodeURIComponent(state.test._id);
}

function hold(test) {
  state.test = test;
  render();
}

function openTest(test) {
  hold(test);
  invoke("open_site", { url: test.baseUrl }).catch(fail);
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
  return `<div class="row">${buttons.join("")}</div>`;
}

function noteBlock(step, editable) {
  if (editable && (step.status === "failed" || step.note)) {
    const index = esc(step.index);
    // The parser drops one newline right after <textarea>; this one keeps a note's own.
    return `<div>
<label class="l" for="n${index}">Note</label>
<span class="hint">What did you see? Saved when you leave the field.</span>
<textarea id="n${index}" data-note="${index}" placeholder="The button did nothing">
${esc(step.note)}</textarea>
</div>`;
  }
  if (step.note) return `<p class="muted">${esc(step.note)}</p>`;
  return "";
}

function stepCard(step, editable, current) {
  const badge = step.status === "passed" ? "✓" : step.status === "failed" ? "✕" : esc(step.index + 1);
  const shot = step.screenshot
    ? `<img class="shot" src="${esc(step.screenshot)}" alt="Screenshot of step ${esc(step.index + 1)}">`
    : "";
  return `<div class="card step${current ? " current" : ""}">
<span class="num ${esc(step.status)}">${badge}</span>
<div class="stack"><p>${esc(step.text)}</p>${editable ? markButtons(step) : ""}${noteBlock(step, editable)}${shot}</div>
</div>`;
}

function recordingControl(test) {
  if (state.recording) {
    return '<span class="rec">Recording</span><button class="btn sm" id="stoprec">Stop recording</button>';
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
  const editable = test.status === "in_progress";
  const marked = doneCount(test.steps);
  const total = test.steps.length;
  const first = test.steps.find((step) => step.status === "todo");
  const current = editable && first ? first.index : null;
  const width = total ? ` style="width:${(marked / total) * 100}%"` : "";
  app.innerHTML = `<button class="back" id="back">← Flows</button>
<h1>${esc(test.flowName)}</h1>
<p class="subtle">As ${esc(test.userTypeName)} · ${marked} of ${total} steps</p>
<div class="progress" style="margin:12px 0"><span${width}></span></div>
<div class="row" style="margin-bottom:14px"><button class="btn sm" id="site">Show the site</button>${editable ? recordingControl(test) : ""}</div>
<div class="stack">${test.steps.map((step) => stepCard(step, editable, step.index === current)).join("")}</div>
<div class="row between" style="margin:18px 0 8px">${footer(test, marked, total)}</div>`;
  on("back", () => showFlows(state.project));
  on("site", () => invoke("open_site", { url: test.baseUrl }).catch(fail));
  on("rec", startRecording);
  on("stoprec", stopRecording);
  on("stop", () => finish(true));
  on("finish", () => finish(false));
  onEach("[data-mark]", "click", (button) => mark(test, button));
  onEach("[data-shot]", "click", (button) => screenshot(Number(button.dataset.shot)));
  onEach("[data-note]", "blur", saveNote);
}

function stepPath(index) {
  return path() + "/steps/" + encodeURIComponent(index);
}

function mark(test, button) {
  const step = test.steps[button.dataset.i];
  const status = step.status === button.dataset.mark ? "todo" : button.dataset.mark;
  api("PATCH", stepPath(step.index), { status }).then(hold, fail);
}

function saveNote(field) {
  const index = field.dataset.note;
  const note = field.value;
  const testId = state.test._id;
  api("PATCH", stepPath(index), { note }).then(() => {
    // The reply is not drawn, so the focus stays where the tester went; the held test still has
    // to learn the note, or the next redraw would show (and the next blur save) the old one.
    if (state.test && state.test._id === testId) state.test.steps[index].note = note;
  }, fail);
}

async function finish(stopped) {
  if (state.recording) await stopRecording();
  try {
    const test = await api("POST", path() + "/finish", { stopped });
    state.test = test;
    toast(test.status === "passed" ? "Everything works. Thanks for testing!" : "Saved. Your team can see what broke.");
    render();
  } catch (e) {
    fail(e);
  }
}

// ---- evidence ----

function fileForm(bytes, type, name) {
  const form = new FormData();
  form.append("file", new Blob([bytes], { type }), name);
  return form;
}

async function screenshot(index) {
  try {
    const bytes = await invoke("screenshot", {});
    const form = fileForm(bytes, "image/png", "step-" + (index + 1) + ".png");
    hold(await api("POST", stepPath(index) + "/screenshot", form, true));
  } catch (e) {
    fail(e);
  }
}

function startRecording() {
  invoke("start_recording", {}).then(() => {
    state.recording = true;
    render();
  }, fail);
}

async function stopRecording() {
  if (!state.recording) return;
  // Cleared before the first wait, so a second press while saving finds nothing to stop.
  state.recording = false;
  toast("Saving the recording…");
  try {
    const bytes = await invoke("stop_recording", {});
    const form = fileForm(bytes, "video/quicktime", "recording.mov");
    state.test = await api("POST", path() + "/recording", form, true);
    toast("Recording saved");
  } catch (e) {
    fail(e);
  }
  if (!loggedOut()) render();
}

if (state.token) showProjects();
else showLogin();
