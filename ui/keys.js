// The keys of the test run screen: marking and moving without the mouse, and the list of them.
import { app, esc, hooks } from "./frame.js";
import { screenshot } from "./evidence.js";
import { editorOpen } from "./markup.js";
import { noteKey, notesOpened } from "./notes.js";
import { pauseOrResume, recordingRuns } from "./recording.js";
import { state, testShown } from "./store.js";

// The step with the keyboard's attention, shown by the outline: the one chosen with j and k,
// else the current step (the first unmarked); null when every step is marked and none was chosen.
export function attentionIndex(test) {
  if (state.attention !== null && state.attention < test.steps.length) return state.attention;
  const first = test.steps.find((step) => step.status === "todo");
  return first ? first.index : null;
}

const keyNames = [
  ["w", "Works"],
  ["b", "Broken"],
  ["s", "Skip"],
  ["j or ↓", "Next step"],
  ["k or ↑", "Previous step"],
  ["n", "Write a note; Escape leaves it"],
  ["p", "Take a screenshot"],
  ["r", "Pause or resume the recording"],
  ["?", "Show or hide these keys"],
];

export function keyList() {
  const rows = keyNames.map(([key, meaning]) => `<dt>${esc(key)}</dt><dd>${esc(meaning)}</dd>`).join("");
  return `<div class="card keys" role="region" aria-label="Keys">
<div class="row between"><b>Keys</b><button class="btn sm ghost" id="keysclose">Close</button></div>
<dl>${rows}</dl></div>`;
}

export function showKeys(shown) {
  state.keysShown = shown;
  hooks.render();
}

const stepKeys = {
  w: (index) => hooks.mark(state.test, index, "passed"),
  b: (index) => hooks.mark(state.test, index, "failed"),
  s: (index) => hooks.mark(state.test, index, "skipped"),
  n: openNote,
  p: screenshot,
};

const moveKeys = { j: 1, ArrowDown: 1, k: -1, ArrowUp: -1 };

function typingIn(element) {
  return element instanceof HTMLElement && (element.matches("input, textarea, select") || element.isContentEditable);
}

export function onKey(event) {
  if (event.ctrlKey || event.altKey || event.metaKey || event.defaultPrevented || editorOpen()) return;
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
  else if (event.key === "r" && recordingRuns()) pauseOrResume();
  else return;
  event.preventDefault();
}

function moveAttention(test, by) {
  const total = test.steps.length;
  if (!total) return;
  const from = attentionIndex(test);
  const start = from === null ? (by > 0 ? -1 : total) : from;
  state.attention = Math.min(total - 1, Math.max(0, start + by));
  hooks.render();
  app.querySelector(".step.current").scrollIntoView({ block: "nearest" });
}

function openNote(index) {
  notesOpened.add(noteKey(state.test._id, index));
  hooks.render();
  const field = document.getElementById("n" + index);
  field.focus();
  field.setSelectionRange(field.value.length, field.value.length);
}

// Leaving the field saves it (its blur), and the step it belongs to gets the attention back.
function leaveNote(field) {
  state.attention = Number(field.dataset.note);
  field.blur();
  hooks.render();
}
