// The test run screen: the steps of the held test, marked, noted and captured, and its finish.
import { attachBrowserControl, browserControl } from "./browser.js";
import { activityAdded, addSiteActivity, keepSiteActivity, openSite, readSiteActivity } from "./activity.js";
import { announce, app, draw, esc, fail, hooks, on, onEach, shown, toast } from "./frame.js";
import { adoptLeftovers, discard, evidenceUnderWay, screenshot, uploadAgain, waitingFor } from "./evidence.js";
import { attentionIndex, keyList, showKeys } from "./keys.js";
import { openEditor } from "./markup.js";
import { noteKey, notesOpened, noteText, noteTooLong, noteTyped, noteUnsaved, resendNotes, saveNote } from "./notes.js";
import { momentLine, pauseOrResume, recordingControl, recordingMoment, startRecording, stopRecording } from "./recording.js";
import { copyBugReport } from "./report.js";
import { api, isTest, stepPath, testPath, usable } from "./service.js";
import { hold, state } from "./store.js";

export function doneCount(steps) {
  return steps.filter((step) => step.status !== "todo").length;
}

export function openTest(test) {
  state.test = test;
  state.attention = null;
  adoptLeftovers(test._id, testPath(), attentionIndex(test) ?? 0);
  render();
  resendNotes(test._id);
  // What the site window did before this test opened belongs to none of its steps.
  readSiteActivity()
    .then(() => openSite(test.baseUrl))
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
  buttons.push(reportButton(step));
  return `<div class="row">${buttons.join("")}</div>`;
}

// Offered on a Broken step also once the test is finished, when bugs get filed.
function reportButton(step) {
  return step.status === "failed" ? `<button class="btn sm ghost" data-report="${esc(step.index)}">Copy bug report</button>` : "";
}

function readOnlyButtons(step) {
  const button = reportButton(step);
  return button ? `<div class="row">${button}</div>` : "";
}

function noteBlock(testId, step, editable) {
  const text = noteText(testId, step);
  if (editable && (step.status === "failed" || text || notesOpened.has(noteKey(testId, step.index)))) {
    const index = esc(step.index);
    const problem = noteTooLong(testId, step.index) ? "Too long to save" : noteUnsaved(testId, step.index) ? "Not saved yet" : "";
    const unsaved = problem ? ` <span class="unsaved">${problem}</span>` : "";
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
<div class="stack"><p>${esc(step.text)}</p>${editable ? markButtons(step) : readOnlyButtons(step)}${noteBlock(test._id, step, editable)}${shot}${waiting}</div>
</div>`;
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

export function render() {
  const test = state.test;
  const path = testPath();
  const editable = test.status === "in_progress";
  const marked = doneCount(test.steps);
  const total = test.steps.length;
  const current = editable ? attentionIndex(test) : null;
  const width = total ? ` style="width:${(marked / total) * 100}%"` : "";
  const recordings = waitingFor(test._id).filter((item) => item.kind === "recording");
  const focus = focusedPlace();
  draw(
    `<button class="back" id="back">← Flows</button>
<h1>${esc(test.flowName)}</h1>
<p class="subtle">As ${esc(test.userTypeName)} · ${marked} of ${total} steps</p>
<div class="progress" style="margin:12px 0"><span${width}></span></div>
<div class="row" style="margin-bottom:14px"><button class="btn sm" id="site">Show the site</button>${browserControl()}${editable ? recordingControl(test) : ""}${editable ? '<button class="btn sm ghost" id="keys" aria-keyshortcuts="?">Keys</button>' : ""}</div>
${editable && state.keysShown ? keyList() : ""}
${recordings.map((item) => waitingBlock(item, "recording")).join("")}
<div class="stack">${test.steps.map((step) => stepCard(test, step, editable, step.index === current)).join("")}</div>
<div class="row between" style="margin:18px 0 8px">${footer(test, marked, total)}</div>`,
    "run",
    { test, path },
  );
  on("back", () => hooks.showFlows(state.project));
  on("site", () => openSite(test.baseUrl).catch(fail));
  attachBrowserControl();
  on("rec", startRecording);
  on("pauserec", pauseOrResume);
  on("stoprec", stopRecording);
  on("stop", () => finish(true));
  on("finish", () => finish(false));
  on("keys", () => showKeys(!state.keysShown));
  on("keysclose", () => showKeys(false));
  onEach("[data-mark]", "click", (button) => mark(test, Number(button.dataset.i), button.dataset.mark));
  onEach("[data-shot]", "click", (button) => screenshot(Number(button.dataset.shot)));
  onEach("[data-markup]", "click", (button) => openEditor(Number(button.dataset.markup)));
  onEach("[data-report]", "click", (button) => copyBugReport(test, Number(button.dataset.report)));
  onEach("[data-note]", "input", (field) => noteTyped(test._id, path, field));
  onEach("[data-note]", "blur", (field) => saveNote(test._id, path, Number(field.dataset.note), field.value));
  onEach("[data-again]", "click", (button) => uploadAgain(Number(button.dataset.again)));
  onEach("[data-discard]", "click", (button) => discard(Number(button.dataset.discard)));
  if (focus && focus.testId === test._id) giveFocusBack(focus);
}

const statusNames = { passed: "Works", failed: "Broken", skipped: "Skip", todo: "Not marked" };

// Marks the step as drawn in `test`: a second mark of the same kind clears it. Every mark reads
// what the site did since the previous one; a Broken mark puts that into the step's note. The
// mark does not wait for the read, which queues behind any native command still running.
export function mark(test, index, wanted) {
  const step = test.steps[index];
  const status = step.status === wanted ? "todo" : wanted;
  const path = testPath();
  const key = noteKey(test._id, step.index);
  const moment = recordingMoment(); // now, not when the reply comes
  const read = readSiteActivity().then((events) => keepSiteActivity(key, events));
  api("PATCH", stepPath(path, step.index), { status })
    .then((reply) => {
      const marked = usable(reply, isTest);
      if (state.test && state.test._id === marked._id) state.attention = null;
      announce(`Step ${step.index + 1}: ${statusNames[status]}`);
      hold(marked);
      if (status === "failed") read.then(() => addSiteActivity(marked, path, step.index, moment ? [momentLine(moment)] : []));
    })
    .catch(fail);
}

// Finishing freezes the test, so everything the tester gave it must be there first: captures
// and uploads still under way, notes not yet saved. What cannot be sent holds the finish back.
const finishing = new Set();

async function finish(stopped) {
  const test = state.test;
  const path = testPath();
  if (finishing.has(test._id)) return;
  finishing.add(test._id);
  try {
    stopRecording();
    await evidenceUnderWay(test._id);
    if (!(await resendNotes(test._id))) return;
    if (waitingFor(test._id).length) {
      toast("Upload again or discard what was not uploaded, then finish.");
      return;
    }
    const finished = usable(await api("POST", path + "/finish", { stopped }), isTest);
    toast(finished.status === "passed" ? "Everything works. Thanks for testing!" : "Saved. Your team can see what broke.");
    hold(finished);
  } catch (e) {
    fail(e);
  } finally {
    finishing.delete(test._id);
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
