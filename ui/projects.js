// Picking a project, then a flow to test or a test to continue.
import { app, brand, draw, errorLine, esc, fail, messageOf, on, onEach } from "./frame.js";
import { doneCount, openTest } from "./run.js";
import { api, isObject, isTest, loggedOut, projectPath, usable } from "./service.js";
import { state } from "./store.js";

state.addEventListener("left", () => showFlows(state.project));

export async function showProjects() {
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
    // A refused token has drawn the log-in screen; any other failure leaves the token standing.
    if (loggedOut()) return;
    drawProjectsFailure(messageOf(e));
  }
}

function logOutBar() {
  return `<div class="row between">${brand("margin:0")}<button class="btn ghost sm" id="out">Log out</button></div>`;
}

function drawProjectsFailure(message) {
  draw(`${logOutBar()}
<h1 style="margin-top:20px">Projects</h1>
${errorLine(message)}
<button class="btn primary" id="again">Try again</button>`);
  on("again", showProjects);
  on("out", () => state.logOut());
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
  draw(`${logOutBar()}
<h1 style="margin-top:20px">Projects</h1>
<p class="subtle" style="margin-bottom:12px">Pick the product you want to test.</p>
<div class="list">${rows}</div>`);
  onEach("[data-i]", "click", (button) => showFlows(projects[button.dataset.i]));
  on("out", () => state.logOut());
}

export async function showFlows(project) {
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
