// The tester's notes: typed, saved one after the other, and kept in local storage until the
// service has them.
import { app, fail, shown, toast } from "./frame.js";
import { api, isObject, stepPath, testPath } from "./service.js";
import { local, state } from "./store.js";

// What the tester typed, by test and step: { text, path (the test's), status: "typing" |
// "saving" | "saved" | "failed" }. A reply to a request sent before a save ended still carries the older note, so
// what the tester typed wins when the screen is drawn.
const notes = new Map();
// Saves of one step go out one after the other, so the service ends with the newest text.
const noteQueues = new Map();

// The service takes a note of up to 256 KiB of UTF-8. One longer is not sent at all (a body
// that large may be cut off unread), and waits, kept, until the tester shortens it.
const noteBytes = 256 * 1024;
const TOO_LONG = "This note is too long: keep it under 256 KB and save it again.";
const tooLong = (text) => new TextEncoder().encode(text).length > noteBytes;

// Steps whose note field the tester opened with n, though they have no note yet.
export const notesOpened = new Set();

export const noteKey = (testId, index) => testId + "/" + index;

export function noteText(test, step) {
  const note = notes.get(noteKey(test._id, step.index));
  return note ? note.text : step.note || "";
}

export function noteUnsaved(test, index) {
  return unsaved(noteKey(test._id, index));
}

function unsaved(key) {
  const note = notes.get(key);
  return Boolean(note && note.status === "failed");
}

export function noteTooLong(test, index) {
  const note = notes.get(noteKey(test._id, index));
  return Boolean(note && note.status === "failed" && tooLong(note.text));
}

// Notes the service does not have yet outlive the app in local storage until it does:
// { "<test>/<index>": { path, text } }.
function unsavedNotes() {
  const kept = local.read("kr_notes", {});
  return isObject(kept) ? kept : {};
}

function keepUnsaved(key, entry) {
  const kept = unsavedNotes();
  if (entry) kept[key] = entry;
  else delete kept[key];
  local.write("kr_notes", kept, !Object.keys(kept).length);
}

export function loadUnsavedNotes() {
  for (const [key, { path, text }] of Object.entries(unsavedNotes())) {
    if (typeof path === "string" && typeof text === "string") notes.set(key, { text, path, status: "failed" });
  }
}

export function noteTyped(test, index, text) {
  const key = noteKey(test._id, index);
  const path = testPath(test);
  // The card may still say the note was not saved; the save that succeeds then redraws it.
  const flagged = unsaved(key) || Boolean(notes.get(key)?.flagged);
  notes.set(key, { text, path, status: "typing", flagged });
  keepUnsaved(key, { path, text });
}

// Resolves with whether the service now has the text.
export function saveNote(test, index, text) {
  return send(test._id, testPath(test), index, text);
}

function send(testId, path, index, text) {
  const key = noteKey(testId, index);
  const current = notes.get(key);
  if (current && current.status === "saving" && current.text === text) return current.sending;
  const markedUnsaved = unsaved(key) || Boolean(current?.flagged);
  const markedTooLong = current?.status === "failed" && tooLong(current.text);
  const note = { text, path, status: "saving" };
  notes.set(key, note);
  keepUnsaved(key, { path, text });
  if (tooLong(text)) {
    note.status = "failed";
    if (!markedTooLong) state.changed(testId);
    toast(TOO_LONG);
    return Promise.resolve(false);
  }
  const request = () => api("PATCH", stepPath(path, index), { note: text });
  const queued = (noteQueues.get(key) || Promise.resolve()).then(request, request);
  noteQueues.set(
    key,
    queued.catch(() => {}),
  );
  note.sending = queued.then(
    () => {
      if (notes.get(key) === note) {
        note.status = "saved";
        keepUnsaved(key, null);
      }
      if (state.test && state.test._id === testId) state.test.steps[index].note = text;
      if (markedUnsaved) state.changed(testId);
      return true;
    },
    (e) => {
      if (notes.get(key) === note) {
        note.status = "failed";
        state.changed(testId);
      }
      fail(e);
      return false;
    },
  );
  return note.sending;
}

// Sends every note of the test that the service may not have; resolves with whether all arrived.
export async function resendNotes(test) {
  const testId = test._id;
  const sends = [];
  for (const [key, note] of notes) {
    const cut = key.lastIndexOf("/");
    if (key.slice(0, cut) !== testId || note.status === "saved") continue;
    sends.push(
      note.status === "saving" ? note.sending : send(testId, note.path, Number(key.slice(cut + 1)), note.text),
    );
  }
  return (await Promise.all(sends)).every(Boolean);
}

// WebKit sends no blur when a focused field is removed, so a screen about to be replaced saves
// what was typed into it.
app.addEventListener("replacing", () => {
  if (shown.screen !== "run") return;
  for (const field of app.querySelectorAll("[data-note]")) {
    const index = Number(field.dataset.note);
    const note = notes.get(noteKey(shown.testId, index));
    if (note && note.status === "typing") send(shown.testId, note.path, index, field.value);
  }
});
