// The keys of the test run screen: marking and moving without the mouse.
import { screenshot } from "./evidence.js";
import { editorOpen } from "./markup.js";
import { pauseOrResume, recordingRuns } from "./recording.js";
import { attentionIndex, keysListed, leaveNote, mark, moveAttention, openNote, showKeys, shownTest } from "./run.js";

const stepKeys = {
  w: (test, index) => mark(test, index, "passed"),
  b: (test, index) => mark(test, index, "failed"),
  s: (test, index) => mark(test, index, "skipped"),
  n: openNote,
  p: screenshot,
};

const moveKeys = { j: 1, ArrowDown: 1, k: -1, ArrowUp: -1 };

function typingIn(element) {
  return element instanceof HTMLElement && (element.matches("input, textarea, select") || element.isContentEditable);
}

export function onKey(event) {
  if (event.ctrlKey || event.altKey || event.metaKey || event.defaultPrevented || editorOpen()) return;
  const test = shownTest();
  if (!test || test.status !== "in_progress") return;
  if (typingIn(event.target)) {
    if (event.key === "Escape" && event.target.dataset.note !== undefined) leaveNote(test, event.target);
    return;
  }
  const index = attentionIndex(test);
  if (event.key === "?") showKeys(test, !keysListed());
  else if (event.key === "Escape" && keysListed()) showKeys(test, false);
  else if (event.key in moveKeys) moveAttention(test, moveKeys[event.key]);
  else if (event.key in stepKeys && index !== null) stepKeys[event.key](test, index);
  else if (event.key === "r" && recordingRuns()) pauseOrResume();
  else return;
  event.preventDefault();
}
