// What the site window did, put into the note of the step the tester was on.
import * as native from "./native.js";
import { isObject } from "./service.js";
import { redraw } from "./store.js";
import { noteKey, noteText, saveNote } from "./notes.js";

// What the site window did, by the step whose mark read it; a Broken mark of that step puts it
// into the note. So a step marked Works, then Broken, still gets what happened while it was tried.
const siteActivity = new Map();
// Steps whose note got the site's activity, by noteKey.
export const activityAdded = new Set();
const activityLines = 20;

// Addresses the page itself loaded into the site window whose commit has not been read yet. A
// load commits whenever the site answers, often after the next read; the page's own loads are
// no step's activity, so the first navigation after each is dropped when it reached that
// address (one that ended elsewhere, a redirect, is the site's doing and stays).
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

export async function openSite(url) {
  ownLoads.push(url);
  try {
    await native.openSite(url);
  } catch (e) {
    ownLoads.splice(ownLoads.indexOf(url), 1);
    throw e;
  }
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
    return Array.isArray(events) ? events.filter(isObject).filter((event) => !isOwnLoad(event)) : [];
  } catch {
    return [];
  }
}

export function keepSiteActivity(key, events) {
  if (events.length) siteActivity.set(key, [...(siteActivity.get(key) || []), ...events]);
}

// The site chose these texts: each becomes one line, so none can pass for another event.
function oneLine(value) {
  return String(value ?? "").replace(/\s+/g, " ").trim();
}

function clockTime(iso) {
  const time = new Date(iso);
  if (typeof iso !== "string" || Number.isNaN(time.getTime())) return "";
  const parts = [time.getHours(), time.getMinutes(), time.getSeconds()];
  return " at " + parts.map((part) => String(part).padStart(2, "0")).join(":");
}

function activityLine(event) {
  const at = clockTime(event.time);
  if (event.kind === "navigation") return `Opened ${oneLine(event.url)}${at}`;
  if (event.kind === "console") return `Console: ${oneLine(event.text)}${at}`;
  if (event.kind !== "request") return "";
  const outcome = Number.isInteger(event.status) ? event.status : oneLine(event.text);
  return `${oneLine(event.method)} ${oneLine(event.url)} → ${outcome}${at}`;
}

// Under the tester's own words, newest last, then saved as any note is. The note ends on a line
// of its own, so what the tester types at its end never runs on into a line of the site's.
// `firstLines` (the moment in the recording) come before the site's lines.
export function addSiteActivity(test, testPath, index, firstLines = []) {
  const key = noteKey(test._id, index);
  const lines = [...firstLines, ...(siteActivity.get(key) || []).map(activityLine).filter(Boolean).slice(-activityLines)];
  siteActivity.delete(key);
  if (!lines.length) return;
  const own = noteText(test._id, test.steps[index]);
  const text = (own && !own.endsWith("\n") ? own + "\n" : own) + lines.join("\n") + "\n";
  activityAdded.add(key);
  saveNote(test._id, testPath, index, text);
  redraw(test._id);
}
