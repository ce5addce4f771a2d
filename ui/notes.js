// The tester's notes: typed, saved one after the other, and kept in local storage until the
// service has them.
import { app, fail, shown, toast } from "./frame.js";
import { api, isObject, stepPath } from "./service.js";
import { redraw, state, store } from "./store.js";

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

export function noteText(testId, step) {
  const note = notes.get(noteKey(testId, step.index));
  return note ? note.text : step.note || "";
}

export function noteUnsaved(testId, index) {
  const note = notes.get(noteKey(testId, index));
  return Boolean(note && note.status === "failed");
}

export function noteTooLong(testId, index) {
  const note = notes.get(noteKey(testId, index));
  return Boolean(note && note.status === "failed" && tooLong(note.text));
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

export function loadUnsavedNotes() {
  for (const [key, { path, text }] of Object.entries(unsavedNotes())) {
    if (typeof path === "string" && typeof text === "string") notes.set(key, { text, path, status: "failed" });
  }
}

export function noteTyped(testId, testPath, field) {
  const key = noteKey(testId, field.dataset.note);
  // The card may still say the note was not saved; the save that succeeds then redraws it.
  const flagged = noteUnsaved(testId, field.dataset.note) || Boolean(notes.get(key)?.flagged);
  notes.set(key, { text: field.value, path: testPath, status: "typing", flagged });
  keepUnsaved(key, { path: testPath, text: field.value });
}

// Resolves with whether the service now has the text.
export function saveNote(testId, testPath, index, text) {
  const key = noteKey(testId, index);
  const current = notes.get(key);
  if (current && current.status === "saving" && current.text === text) return current.sending;
  const markedUnsaved = noteUnsaved(testId, index) || Boolean(current?.flagged);
  const markedTooLong = noteTooLong(testId, index);
  const note = { text, path: testPath, status: "saving" };
  notes.set(key, note);
  keepUnsaved(key, { path: testPath, text });
  if (tooLong(text)) {
    note.status = "failed";
    if (!markedTooLong) redraw(testId);
    toast(TOO_LONG);
    return Promise.resolve(false);
  }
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
export async function resendNotes(testId) {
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
export function keepTypedNotes() {
  if (shown.screen !== "run") return;
  for (const field of app.querySelectorAll("[data-note]")) {
    const index = Number(field.dataset.note);
    const note = notes.get(noteKey(shown.test._id, index));
    if (note && note.status === "typing") saveNote(shown.test._id, shown.path, index, field.value);
  }
}
