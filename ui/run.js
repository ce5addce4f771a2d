// The test run screen: the steps of the held test, marked, noted and captured, and its finish.
import { attachBrowserControl, browserControl } from "./browser.js";
import { activityAdded, addSiteActivity, keepSiteActivity, openSite, readSiteActivity } from "./activity.js";
import { announce, app, draw, esc, fail, on, onEach, shown, toast } from "./frame.js";
import { adoptLeftovers, discard, evidenceUnderWay, screenshot, uploadAgain, waitingFor } from "./evidence.js";
import { keyList } from "./key-list.js";
import { openEditor, reopenDraft } from "./markup.js";
import { noteKey, notesOpened, noteState, noteText, noteTyped, saveNote } from "./notes.js";
import { flush, pending, pendingState, send } from "./outbox.js";
import { pauseOrResume, recordingControl, recordingMoment, startRecording, stopRecording } from "./recording.js";
import { noteLines } from "./note-format.js";
import { copyBugReport, fileIssue } from "./report.js";
import { api, isTest, testPath, usable } from "./service.js";
import { siteLoadLine } from "./site-load.js";
import { state } from "./store.js";

// The step index with the keyboard's attention; null follows the current step.
let attention = null;
let keysShown = false;

// The test drawn on the test run screen, while that screen shows; else null.
export function shownTest() {
  return shown.screen === "run" && state.test && shown.testId === state.test._id ? state.test : null;
}

// Whatever is shown of the test it concerns, and the recorder on any test, is drawn again.
state.addEventListener("test", (event) => {
  const test = shownTest();
  if (test && test._id === event.detail.testId) render(test);
});
state.addEventListener("screen", () => {
  const test = shownTest();
  if (test) render(test);
});

export function doneCount(steps) {
  return steps.filter((step) => step.status !== "todo").length;
}

export function openTest(test) {
  state.open(test);
  attention = null;
  adoptLeftovers(test, attentionIndex(withPendingMarks(test)) ?? 0);
  render(test);
  if (test.status === "in_progress") reopenDraft(test);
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

// What waits to be saved is told beside it: nothing for the first second, then "Saving…", and
// "Not saved yet" once a send failed (outbox.js sends it again by itself).
const pendingWords = { saving: "Saving…", unsaved: "Not saved yet", toolong: "Too long to save" };

function markButtons(test, step) {
  const index = esc(step.index);
  const buttons = marks.map(({ label, kind, status }) => {
    const pressed = step.status === status;
    return `<button class="btn sm ${kind}${pressed ? " on" : ""}" data-i="${index}" data-mark="${status}" aria-pressed="${pressed}">${label}</button>`;
  });
  const waiting = pendingWords[pendingState(test._id, step.index, "status")];
  if (waiting) buttons.push(`<span class="unsaved pending" role="status">${waiting}</span>`);
  const shotLabel = step.screenshot ? "New screenshot" : "Screenshot";
  buttons.push(`<button class="btn sm ghost" data-shot="${index}">${shotLabel}</button>`);
  if (step.screenshot) buttons.push(`<button class="btn sm ghost" data-markup="${index}">Mark up</button>`);
  buttons.push(reportButton(step));
  return `<div class="row">${buttons.join("")}</div>`;
}

// Offered on a Broken step also once the test is finished, when bugs get filed; straight into
// the team's tracker where the project names one.
function reportButton(step) {
  if (step.status !== "failed") return "";
  const index = esc(step.index);
  const file = state.project?.issueUrl
    ? `<button class="btn sm ghost" data-issue="${index}">File an issue</button>`
    : "";
  return `<button class="btn sm ghost" data-report="${index}">Copy bug report</button>${file}`;
}

// A note read, not edited: the tester's words as they wrote them, line by line, then the moment
// and each block under its heading, as the team view shows it.
function readOnlyNote(text) {
  const words = [];
  const blocks = [];
  let list = null;
  for (const { kind, text: line } of noteLines(text)) {
    if (kind === "words") words.push(line);
    else if (kind === "moment") blocks.push(`<p class="muted moment">${esc(line)}</p>`);
    else if (kind === "heading") {
      list = [];
      blocks.push(`<p class="block-name">${esc(line)}</p>`, list);
    } else {
      if (!list) blocks.push((list = []));
      list.push(`<li>${esc(line)}</li>`);
    }
  }
  const own = words.join("\n").trim();
  const html = blocks.map((part) => (Array.isArray(part) ? `<ul class="note-block">${part.join("")}</ul>` : part));
  return `<div class="read-note">${own ? `<p class="note-words">${esc(own)}</p>` : ""}${html.join("")}</div>`;
}

function readOnlyButtons(step) {
  const button = reportButton(step);
  return button ? `<div class="row">${button}</div>` : "";
}

function noteBlock(test, step, editable) {
  const text = noteText(test, step);
  const key = noteKey(test._id, step.index);
  if (editable && (step.status === "failed" || text || notesOpened.has(key))) {
    const index = esc(step.index);
    const problem = pendingWords[noteState(test, step.index)];
    const unsaved = problem ? ` <span class="unsaved">${problem}</span>` : "";
    const added = activityAdded.has(key) ? ' <span class="added">Site activity added</span>' : "";
    // The parser drops one newline right after <textarea>; this one keeps a note's own.
    return `<div>
<label class="l" for="n${index}">Note</label>${added}${unsaved}
<span class="hint">What did you see? Saved when you leave the field.</span>
<textarea id="n${index}" data-note="${index}" placeholder="The button did nothing">
${esc(text)}</textarea>
</div>`;
  }
  if (text) return readOnlyNote(text);
  return "";
}

function waitingBlock(item, what) {
  const id = esc(item.id);
  const actions = item.uploading
    ? '<span class="muted">Uploading…</span>'
    : `<button class="btn sm" data-again="${id}">Upload the ${what} again</button><button class="btn sm ghost" data-discard="${id}">Discard</button>`;
  return `<div class="error waiting stack"><p>The ${what} was not uploaded.</p><div class="row">${actions}</div></div>`;
}

// A finished test's skipped step reads as skipped, not as a step nobody got to.
function badgeOf(step, editable) {
  if (step.status === "passed") return "✓";
  if (step.status === "failed") return "✕";
  if (step.status === "skipped" && !editable)
    return '<span aria-hidden="true">–</span><span class="visually-hidden">Skipped</span>';
  return esc(step.index + 1);
}

// The thumbnail opens the picture at full size, over the screen.
function shotOf(step) {
  if (!step.screenshot) return "";
  const number = esc(step.index + 1);
  return `<button class="shot-open" data-full="${esc(step.index)}" aria-label="Screenshot of step ${number}, full size"><img class="shot" src="${esc(step.screenshot)}" alt="Screenshot of step ${number}"></button>`;
}

function showFull(test, index) {
  const step = test.steps[index];
  const dialog = document.createElement("dialog");
  dialog.className = "full-shot";
  dialog.innerHTML = `<img src="${esc(step.screenshot)}" alt="Screenshot of step ${esc(index + 1)}, full size"><button class="btn sm" autofocus>Close</button>`;
  dialog.querySelector("button").addEventListener("click", () => dialog.close());
  dialog.addEventListener("click", (event) => event.target === dialog && dialog.close());
  dialog.addEventListener("close", () => dialog.remove());
  document.body.append(dialog);
  dialog.showModal();
}

function stepCard(test, step, editable, current) {
  const badge = badgeOf(step, editable);
  const shot = shotOf(step);
  const waiting = waitingFor(test)
    .filter((item) => item.kind === "screenshot" && item.step === step.index)
    .map((item) => waitingBlock(item, "screenshot"))
    .join("");
  return `<div class="card step${current ? " current" : ""}">
<span class="num ${esc(step.status)}">${badge}</span>
<div class="stack"><p>${esc(step.text)}</p>${editable ? markButtons(test, step) : readOnlyButtons(step)}${noteBlock(test, step, editable)}${shot}${waiting}</div>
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

// The step with the keyboard's attention, shown by the outline: the one chosen with j and k,
// else the current step (the first unmarked); null when every step is marked and none was chosen.
export function attentionIndex(test) {
  if (attention !== null && attention < test.steps.length) return attention;
  const first = test.steps.find((step) => markOf(test, step) === "todo");
  return first ? first.index : null;
}

// A step's mark as the tester last gave it: on its way to the service, or as the service has it.
function markOf(test, step) {
  return pending(test._id, step.index, "status") ?? step.status;
}

function withPendingMarks(test) {
  return { ...test, steps: test.steps.map((step) => ({ ...step, status: markOf(test, step) })) };
}

export function moveAttention(test, by) {
  const total = test.steps.length;
  if (!total) return;
  const from = attentionIndex(test);
  const start = from === null ? (by > 0 ? -1 : total) : from;
  attention = Math.min(total - 1, Math.max(0, start + by));
  render(test);
  app.querySelector(".step.current").scrollIntoView({ block: "nearest" });
}

export function showKeys(test, show) {
  keysShown = show;
  render(test);
}

export const keysListed = () => keysShown;

export function openNote(test, index) {
  notesOpened.add(noteKey(test._id, index));
  render(test);
  const field = document.getElementById("n" + index);
  field.focus();
  field.setSelectionRange(field.value.length, field.value.length);
}

// Leaving the field saves it (its blur). The attention stays where it was, so that the next key
// marks the step it marked before the note.
export function leaveNote(test, field) {
  field.blur();
  render(test);
}

export function render(test) {
  const drawn = withPendingMarks(test);
  const editable = test.status === "in_progress";
  const marked = doneCount(drawn.steps);
  const total = test.steps.length;
  const current = editable ? attentionIndex(test) : null;
  const width = total ? ` style="width:${(marked / total) * 100}%"` : "";
  const recordings = waitingFor(test).filter((item) => item.kind === "recording");
  const focus = focusedPlace();
  draw(
    `<button class="back" id="back">← Flows</button>
<h1>${esc(test.flowName)}</h1>
<p class="subtle">As ${esc(test.userTypeName)} · ${marked} of ${total} steps</p>
<div class="progress" style="margin:12px 0"><span${width}></span></div>
<div class="row" style="margin-bottom:14px"><button class="btn sm" id="site">Show the site</button>${browserControl()}${editable ? recordingControl(test) : ""}${editable ? '<button class="btn sm ghost" id="keys" aria-keyshortcuts="?">Keys</button>' : ""}</div>
${siteLoadLine()}
${editable && keysShown ? keyList() : ""}
${recordings.map((item) => waitingBlock(item, "recording")).join("")}
<div class="stack">${drawn.steps.map((step) => stepCard(test, step, editable, step.index === current)).join("")}</div>
<div class="row between" style="margin:18px 0 8px">${footer(test, marked, total)}</div>`,
    "run",
    test._id,
  );
  on("back", () => state.leave());
  on("site", () => openSite(test.baseUrl).catch(fail));
  attachBrowserControl();
  on("rec", () => startRecording(test));
  on("pauserec", pauseOrResume);
  on("stoprec", () => stopRecording(test));
  on("stop", () => finish(test, true));
  on("finish", () => finish(test, false));
  on("keys", () => showKeys(test, !keysShown));
  on("keysclose", () => showKeys(test, false));
  onEach("[data-mark]", "click", (button) => mark(test, Number(button.dataset.i), button.dataset.mark));
  onEach("[data-shot]", "click", (button) => screenshot(test, Number(button.dataset.shot)));
  onEach("[data-markup]", "click", (button) => openEditor(test, Number(button.dataset.markup)));
  onEach("[data-report]", "click", (button) => copyBugReport(test, Number(button.dataset.report)));
  onEach("[data-issue]", "click", (button) => fileIssue(test, Number(button.dataset.issue), state.project?.issueUrl));
  onEach("[data-full]", "click", (button) => showFull(test, Number(button.dataset.full)));
  onEach("[data-note]", "input", (field) => noteTyped(test, Number(field.dataset.note), field.value));
  onEach("[data-note]", "blur", (field) => saveNote(test, Number(field.dataset.note), field.value));
  onEach("[data-again]", "click", (button) => uploadAgain(Number(button.dataset.again)));
  onEach("[data-discard]", "click", (button) => discard(Number(button.dataset.discard)));
  if (focus && focus.testId === test._id) giveFocusBack(focus);
}

const statusNames = { passed: "Works", failed: "Broken", skipped: "Skip", todo: "Not marked" };

// Marks the step: a second mark of the same kind clears it. The mark shows at once and goes out
// through the outbox. Every mark reads what the site did since the previous one; a Broken mark
// puts that into the step's note. The mark does not wait for the read, which queues behind any
// native command still running.
export function mark(test, index, wanted) {
  const step = test.steps[index];
  const before = { status: markOf(test, step), note: noteText(test, step) };
  const status = before.status === wanted ? "todo" : wanted;
  const moment = recordingMoment(); // now, not when the reply comes
  const read = readSiteActivity().then((events) => keepSiteActivity(test._id, step.index, events));
  attention = null;
  send(test._id, testPath(test), index, "status", status);
  state.changed(test._id);
  announce(`Step ${index + 1}: ${statusNames[status]}`);
  if (before.status !== "todo") offerUndo(test, index, before, status);
  if (status === "failed") read.then(() => addSiteActivity(test, index, moment));
}

// The change a slip may have made, for Undo and z while its toast shows: { test, index, before,
// until }.
let lastChange = null;
const UNDO_FOR = 8000;

function offerUndo(test, index, before, status) {
  lastChange = { test, index, before, until: performance.now() + UNDO_FOR };
  const was = statusNames[before.status];
  const words = status === "todo" ? `${was} cleared` : `${was} changed to ${statusNames[status]}`;
  toast(`Step ${index + 1}: ${words}`, { label: "Undo", run: undo });
}

// Brings back the mark and the note the step had before the last change.
export function undo() {
  if (!lastChange || performance.now() > lastChange.until) return;
  const { index, before } = lastChange;
  const test = state.test && state.test._id === lastChange.test._id ? state.test : lastChange.test;
  lastChange = null;
  const step = test.steps[index];
  send(test._id, testPath(test), index, "status", before.status);
  if (noteText(test, step) !== before.note) saveNote(test, index, before.note);
  state.changed(test._id);
  announce(`Step ${index + 1}: ${statusNames[before.status]} again`);
}

// Finishing freezes the test, so everything the tester gave it must be there first: captures
// and uploads still under way, notes not yet saved. What cannot be sent holds the finish back.
const finishing = new Set();

async function finish(test, stopped) {
  if (finishing.has(test._id)) return;
  finishing.add(test._id);
  try {
    stopRecording(test);
    await evidenceUnderWay(test);
    if (!(await flush(test._id))) {
      toast("Some marks or notes are not saved yet. Finish again once they are.");
      return;
    }
    if (waitingFor(test).length) {
      toast("Upload again or discard what was not uploaded, then finish.");
      return;
    }
    const finished = usable(await api("POST", testPath(test) + "/finish", { stopped }), isTest);
    toast(
      finished.status === "passed" ? "Everything works. Thanks for testing!" : "Saved. Your team can see what broke.",
    );
    state.hold(finished);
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
  const place = { testId: shown.testId, selector };
  if (element.dataset.note !== undefined) {
    Object.assign(place, {
      start: element.selectionStart,
      end: element.selectionEnd,
      direction: element.selectionDirection,
    });
  }
  return place;
}

function giveFocusBack(place) {
  const element = app.querySelector(place.selector);
  if (!element) return;
  element.focus({ preventScroll: true });
  if (place.start !== undefined) element.setSelectionRange(place.start, place.end, place.direction);
}
