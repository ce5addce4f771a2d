// The tester's notes: kept in local storage as they are typed, and handed to the outbox when the
// tester leaves the field, which sends them in order with the marks.
import { app, shown, toast } from "./frame.js";
import { pending, pendingState, send } from "./outbox.js";
import { isObject, testPath } from "./service.js";
import { local, state } from "./store.js";

// What the tester typed and has not handed over yet, by noteKey: { text, path (the test's) }.
const drafts = new Map();
// Steps whose draft is too long to be sent, by noteKey.
const tooLongKeys = new Set();

// The service takes a note of up to 256 KiB of UTF-8. One longer is not sent at all (a body
// that large may be cut off unread), and waits, kept, until the tester shortens it.
const noteBytes = 256 * 1024;
const TOO_LONG = "This note is too long: keep it under 256 KB and save it again.";
const tooLong = (text) => new TextEncoder().encode(text).length > noteBytes;

// Steps whose note field the tester opened with n, though they have no note yet.
export const notesOpened = new Set();

export const noteKey = (testId, index) => testId + "/" + index;

// The note as the tester last gave it: typed, on its way, or as the service has it.
export function noteText(test, step) {
  const draft = drafts.get(noteKey(test._id, step.index));
  if (draft) return draft.text;
  return pending(test._id, step.index, "note") ?? (step.note || "");
}

// "toolong", "unsaved", "saving" or "".
export function noteState(test, index) {
  if (tooLongKeys.has(noteKey(test._id, index))) return "toolong";
  return pendingState(test._id, index, "note");
}

// Drafts outlive the app in local storage, as they are typed: { "<test>/<index>": { path, text } }.
function keepDrafts() {
  local.write("kr_notes", Object.fromEntries(drafts), !drafts.size);
}

// What an earlier run left typed goes out now, with the marks it left.
export function loadUnsavedNotes() {
  const kept = local.read("kr_notes", {});
  if (!isObject(kept)) return;
  for (const [key, { path, text } = {}] of Object.entries(kept)) {
    if (typeof path === "string" && typeof text === "string") drafts.set(key, { path, text });
  }
  for (const key of [...drafts.keys()]) handOver(key);
}

export function noteTyped(test, index, text) {
  drafts.set(noteKey(test._id, index), { text, path: testPath(test) });
  keepDrafts();
}

// The note goes out unless it is too long, which stays a draft until the tester shortens it.
export function saveNote(test, index, text) {
  drafts.set(noteKey(test._id, index), { text, path: testPath(test) });
  handOver(noteKey(test._id, index));
}

function handOver(key) {
  const { text, path } = drafts.get(key);
  const cut = key.lastIndexOf("/");
  const [testId, index] = [key.slice(0, cut), Number(key.slice(cut + 1))];
  const wasTooLong = tooLongKeys.has(key);
  if (tooLong(text)) {
    tooLongKeys.add(key);
    keepDrafts();
    if (!wasTooLong) state.changed(testId);
    toast(TOO_LONG);
    return;
  }
  tooLongKeys.delete(key);
  drafts.delete(key);
  keepDrafts();
  const held = state.test && state.test._id === testId ? state.test.steps[index] : null;
  // A note left as the service has it is no change.
  if (held && pending(testId, index, "note") === undefined && (held.note || "") === text) {
    if (wasTooLong) state.changed(testId);
    return;
  }
  send(testId, path, index, "note", text);
}

// A note the service refused stays in its field, to be copied.
state.addEventListener("refused", ({ detail: { item } }) => {
  if (item.field !== "note") return;
  drafts.set(noteKey(item.testId, item.index), { text: item.value, path: item.path });
  keepDrafts();
});

// WebKit sends no blur when a focused field is removed, so a screen about to be replaced hands
// over what is being typed into it.
app.addEventListener("replacing", () => {
  const field = document.activeElement;
  if (shown.screen !== "run" || !app.contains(field) || field.dataset.note === undefined) return;
  const key = noteKey(shown.testId, Number(field.dataset.note));
  if (drafts.has(key) && !tooLongKeys.has(key)) handOver(key);
});
