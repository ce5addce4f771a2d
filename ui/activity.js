// What the site window did, put into the note of the step the tester was on.
import { toast } from "./frame.js";
import * as native from "./native.js";
import { markLines, withMarkLines } from "./note-format.js";
import { noteKey, noteText, saveNote } from "./notes.js";
import { isObject } from "./service.js";
import { followSiteLoad } from "./site-load.js";
import { state } from "./store.js";

// What the site window did, by the step whose mark read it; a Broken mark of that step puts it
// into the note. So a step marked Works, then Broken, still gets what happened while it was tried.
const siteActivity = new Map();
// Steps whose note got the site's activity, by noteKey.
export const activityAdded = new Set();

// Addresses the page itself loaded into the site window whose commit has not been read yet. A
// load commits whenever the site answers, often after the next read, so which mark reads it is
// chance: the page's own loads belong to no step. The first navigation after each is dropped
// when it reached that address (one that ended elsewhere, a redirect, is the site's doing).
const ownLoads = [];

// Without its query, fragment and log-in, as the native side shortens the addresses it reports.
function sameAddress(one, other) {
  try {
    const [a, b] = [new URL(one), new URL(other)];
    return a.origin === b.origin && a.pathname === b.pathname;
  } catch {
    return false;
  }
}

// A window manager that refused to place the windows refuses every time: told once a run.
export const PLACEMENT_REFUSED =
  "Your window manager kept the windows where it placed them, so put the site and this checklist side by side yourself.";
let toldOfPlacement = false;

export async function openSite(url) {
  ownLoads.push(url);
  const askedAt = performance.now();
  let reply;
  try {
    reply = await native.openSite(url);
  } catch (e) {
    ownLoads.splice(ownLoads.indexOf(url), 1);
    throw e;
  }
  followSiteLoad(askedAt);
  if (reply?.placement !== "refused" || toldOfPlacement) return;
  toldOfPlacement = true;
  toast(PLACEMENT_REFUSED);
}

// A navigation is the tester's step when an action of the tester's came before it (a link
// followed, a form sent, Enter); with none since the last one it is the site's doing (a
// redirect, a timer), which goes with the site's activity. The page's own loads are dropped.
let actedSinceNavigation = false;

function asStep(event) {
  const own = isOwnLoad(event);
  if (event.kind === "action") actedSinceNavigation = true;
  if (event.kind !== "navigation") return { ...event, step: event.kind === "action" };
  const step = actedSinceNavigation;
  actedSinceNavigation = false;
  return own ? null : { ...event, step };
}

function isOwnLoad(event) {
  if (!ownLoads.length) return false;
  // A load that failed before it committed ends with its failed request, which stays.
  if (event.kind === "request" && sameAddress(event.url, ownLoads[0])) ownLoads.shift();
  if (event.kind !== "navigation") return false;
  return sameAddress(event.url, ownLoads.shift());
}

// The native side hands each event out once; one that cannot be read is no reason to stop a mark.
export async function readSiteActivity() {
  try {
    const events = await native.siteActivity();
    return Array.isArray(events) ? events.filter(isObject).map(asStep).filter(Boolean) : [];
  } catch {
    return [];
  }
}

// The tester's steps of each test since it opened in this run, by test id: [{ index, line }], each
// with the step during which it came (the step whose mark read it). A bug report reaches back
// to them all, since what led to the fault may have been done during an earlier step.
const stepsTaken = new Map();

// What the mark of step `index` of the test read.
export function keepSiteActivity(testId, index, events) {
  if (!events.length) return;
  const key = noteKey(testId, index);
  siteActivity.set(key, [...(siteActivity.get(key) || []), ...events]);
  const lines = events.filter((event) => event.step).map((event) => ({ index, line: stepLine(event) }));
  stepsTaken.set(testId, [...(stepsTaken.get(testId) || []), ...lines]);
}

export const stepsOfTest = (testId) => stepsTaken.get(testId) || [];

// The site chose these texts: each becomes one line, so none can pass for another event.
function oneLine(value) {
  return String(value ?? "")
    .replace(/\s+/g, " ")
    .trim();
}

function clockTime(iso) {
  const time = new Date(iso);
  if (typeof iso !== "string" || Number.isNaN(time.getTime())) return "";
  const parts = [time.getHours(), time.getMinutes(), time.getSeconds()];
  return " at " + parts.map((part) => String(part).padStart(2, "0")).join(":");
}

function stepLine(event) {
  return event.kind === "action" ? oneLine(event.text) : `Open ${oneLine(event.url)}`;
}

function activityLine(event) {
  const at = clockTime(event.time);
  if (event.kind === "navigation") return `Opened ${oneLine(event.url)}${at}`;
  if (event.kind === "console") return `Console: ${oneLine(event.text)}${at}`;
  // The native side's own sentence: "The site's page crashed and was loaded again".
  if (event.kind === "crash") return `${oneLine(event.text)}${at}`;
  if (event.kind !== "request") return "";
  const outcome = Number.isInteger(event.status) ? event.status : oneLine(event.text);
  // What the site answered, where it said why ("card processor down").
  const answer = event.body ? `, answered: ${oneLine(event.body)}` : "";
  return `${oneLine(event.method)} ${oneLine(event.url)} → ${outcome}${at}${answer}`;
}

// The tester's steps and what the site did, each in the order they came.
function markLinesOf(events, moment) {
  const steps = events
    .filter((event) => event.step)
    .map(stepLine)
    .filter(Boolean);
  const activity = events
    .filter((event) => !event.step)
    .map(activityLine)
    .filter(Boolean);
  return markLines({ moment, steps, activity });
}

// Under the tester's own words, newest last, then saved as any note is. `moment`: where the
// recording was when the step was marked, or null.
export function addSiteActivity(test, index, moment) {
  const key = noteKey(test._id, index);
  const lines = markLinesOf(siteActivity.get(key) || [], moment);
  siteActivity.delete(key);
  if (!lines.length) return;
  activityAdded.add(key);
  saveNote(test, index, withMarkLines(noteText(test, test.steps[index]), lines));
  state.changed(test._id);
}
