// Marks and notes on their way to the service: one queue for every test, in the order they were
// made, kept in local storage until the service has each. They go out one at a time by
// themselves: at once, and then as retry.js schedules.
import { toast } from "./frame.js";
import * as native from "./native.js";
import { api, isObject, isTest, reached, stepPath, usable } from "./service.js";
import { retrySchedule } from "./retry.js";
import { local, state } from "./store.js";

const KEY = "kr_outbox";
// A change not at the service after this long says "Saving…"; before, a press only shows.
const QUIET = 1000;

// { id, testId, path (the test's), index, field ("status" or "note"), value, made, failed }
let items = loadItems();
let sending = null;
// Those waiting for a test's items to be sent: { testId, resolve }.
let waiters = [];
const retries = retrySchedule(pump, () => !sending && items.some((item) => item.failed));

function loadItems() {
  const kept = local.read(KEY, []);
  const usableItem = (item) =>
    isObject(item) &&
    typeof item.testId === "string" &&
    typeof item.path === "string" &&
    Number.isInteger(item.index) &&
    (item.field === "status" || item.field === "note") &&
    typeof item.value === "string";
  return Array.isArray(kept) ? kept.filter(usableItem).map((item) => ({ ...item, failed: true })) : [];
}

function keep() {
  // Whether a send failed is this run's to find out again.
  const kept = items.map((item) => ({ ...item, failed: undefined }));
  local.write(KEY, kept, !kept.length);
  native.setUnsavedWork(quitQuestion()).catch(() => {});
}

function quitQuestion() {
  const count = (field) => items.filter((item) => item.field === field).length;
  const [marks, notes] = [count("status"), count("note")];
  const named = [
    marks && `${marks} ${marks === 1 ? "mark" : "marks"}`,
    notes && `${notes} ${notes === 1 ? "note" : "notes"}`,
  ];
  const what = named.filter(Boolean).join(" and ");
  if (!what) return "";
  return `${what} ${marks + notes === 1 ? "is" : "are"} not saved yet. Quit anyway?`;
}

// Whether a change is on its way now: a reply, or its failure, is still to come.
export const sendingNow = () => sending !== null;

// The newest value of a step's field that the service may not have yet, or undefined.
export function pending(testId, index, field) {
  const item = items.findLast((candidate) => matches(candidate, testId, index, field));
  return item && item.value;
}

// "saving" once a change has waited QUIET ms, "unsaved" once a send failed, else "".
export function pendingState(testId, index, field) {
  const item = items.findLast((candidate) => matches(candidate, testId, index, field));
  if (!item) return "";
  if (item.failed) return "unsaved";
  return Date.now() - item.made >= QUIET ? "saving" : "";
}

const matches = (item, testId, index, field) =>
  item.testId === testId && item.index === index && (field === undefined || item.field === field);

// Queues a change of a step (`field`: "status" or "note"). A change of the same field that has
// not left yet is replaced where it stands, so the service ends with the newest value.
export function send(testId, path, index, field, value) {
  let item = items.find((candidate) => candidate !== sending && matches(candidate, testId, index, field));
  if (item) Object.assign(item, { value, made: Date.now() });
  else {
    item = { id: crypto.randomUUID(), testId, path, index, field, value, made: Date.now(), failed: false };
    items.push(item);
  }
  keep();
  // The caller draws what it changed; a redraw here could replace the button whose click is
  // under way (a note's blur comes between a press and its release).
  setTimeout(() => items.includes(item) && !item.failed && state.changed(testId), QUIET);
  pump();
}

// Resolves with whether the service has every change of the test; one that cannot be sent now
// resolves it with false, though it stays queued.
export function flush(testId) {
  if (!items.some((item) => item.testId === testId)) return Promise.resolve(true);
  const sent = new Promise((resolve) => waiters.push({ testId, resolve }));
  retries.now();
  return sent;
}

function settle(testId, done) {
  const [these, others] = [[], []];
  for (const waiter of waiters) (waiter.testId === testId || !done ? these : others).push(waiter);
  waiters = others;
  for (const waiter of these) waiter.resolve(done && !items.some((item) => item.testId === waiter.testId));
}

async function pump() {
  if (sending || !items.length || !state.token) return;
  sending = items[0];
  const item = sending;
  try {
    const reply = usable(await api("PATCH", stepPath(item.path, item.index), { [item.field]: item.value }), isTest);
    drop(item);
    retries.succeeded();
    state.hold(reply);
    state.changed(item.testId);
  } catch (e) {
    if (!refused(e)) {
      sending = null;
      failed();
      return;
    }
    drop(item);
    state.tell("refused", { item });
    state.changed(item.testId);
    toast(`Step ${item.index + 1}: the ${item.field === "note" ? "note" : "mark"} was not saved. ${e.message}`);
  }
  sending = null;
  settle(item.testId, true);
  pump();
}

// The service answered, and will not take it: sending it again would change nothing.
const refused = (error) => error.status >= 400 && error.status < 500 && ![401, 408, 429].includes(error.status);

function drop(item) {
  items = items.filter((candidate) => candidate !== item);
  keep();
}

function failed() {
  for (const item of items) item.failed = true;
  for (const testId of new Set(items.map((item) => item.testId))) state.changed(testId);
  for (const { testId } of waiters) settle(testId, false);
  retries.failed();
}

reached.addEventListener("reply", retries.nowIfWaiting);

// What an earlier run left goes out as soon as the page has started.
if (items.length) setTimeout(pump);
