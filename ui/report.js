// The bug report of a Broken step: Markdown to paste into an issue tracker, copied through the
// shell.
import { stepsOfTest } from "./activity.js";
import { announce, fail } from "./frame.js";
import * as native from "./native.js";
import { readNote } from "./note-format.js";
import { noteText } from "./notes.js";
import { recordingMoment } from "./recording.js";

// Every text in the report is the tester's, the site's or the service's, and reads as itself:
// the characters that Markdown takes for mark-up anywhere in a line are escaped.
export function markdownText(text) {
  return String(text ?? "")
    .trim()
    .replace(/[\\`*_[\]<>&|~#]/g, "\\$&");
}

// A text that begins a line, or a list item's content, where a few more characters begin a block
// (a list, a heading's underline).
export function markdownLine(text) {
  return markdownText(text)
    .replace(/^[-+=]/, "\\$&")
    .replace(/^(\d+)([.)])/, "$1\\$2");
}

// An address the report links to: parsed, so it holds no space or angle bracket to end the link,
// and only on the web; any other reads as text.
function link(address) {
  try {
    const url = new URL(address);
    if (url.protocol === "http:" || url.protocol === "https:") return `<${url.href}>`;
  } catch {
    // Not an address: shown as the text it is.
  }
  return markdownText(address);
}

// The tester's lines as they wrote them: paragraphs where they left an empty line, and each line
// of a paragraph on its own (a hard break) rather than run together.
function paragraphs(lines) {
  return lines
    .join("\n")
    .trim()
    .split(/\n\s*\n/)
    .filter(Boolean)
    .map((paragraph) => paragraph.split("\n").map(markdownLine).join("\\\n"));
}

// Where the recording shows the step: the team view's player at the moment, the step's note
// beside it, which opens without the team key; else the movie itself at a Media Fragments time.
export function recordingLink(test, step, moment) {
  try {
    if (test.recording.playerUrl) {
      const url = new URL(test.recording.playerUrl);
      url.searchParams.set("step", String(step.index + 1));
      if (moment) url.searchParams.set("t", String(moment.seconds));
      return url.href;
    }
    const url = new URL(test.recording.url);
    if (moment) url.hash = "t=" + moment.seconds;
    return url.href;
  } catch {
    return test.recording.url;
  }
}

function recordingLine(test, step, moment) {
  const at = moment ? ` at ${moment.clock}${moment.paused ? " (paused)" : ""}` : "";
  if (test.recording && test.recording.url) return [`- Recording: ${link(recordingLink(test, step, moment))}${at}`];
  // The movie has no address until it is saved; the moment is known already.
  if (moment && recordingMoment()) return [`- Recording: the recording is still running, at ${moment.clock}`];
  return [];
}

// Every step the tester took since the test opened, under the step during which it came, so the
// report reaches back to what led to the fault; numbered on through the whole test.
function stepsTakenList(test) {
  const lines = [];
  let during = null;
  stepsOfTest(test._id).forEach(({ index, line }, i) => {
    if (index !== during) {
      during = index;
      const text = String(test.steps[index]?.text ?? "").replace(/\s+/g, " ");
      lines.push(`${lines.length ? "\n" : ""}During step ${index + 1}, ${markdownText(text)}:\n`);
    }
    lines.push(`${i + 1}. ${markdownLine(line)}`);
  });
  return lines;
}

function stepList(lines) {
  return lines.map((line) => {
    const numbered = /^(\d+)\. (.*)$/.exec(line);
    // A line of steps left out parts the list, which then goes on at its own number.
    return numbered ? `${numbered[1]}. ${markdownLine(numbered[2])}` : `\n${markdownLine(line)}\n`;
  });
}

function section(heading, lines) {
  return lines.length ? [`### ${heading}\n\n${lines.join("\n")}`] : [];
}

function environmentLines(test, environment) {
  const lines = [`- Korvane ${markdownText(environment.version)}`, `- ${markdownText(environment.engine)}`];
  const { screen, site } = environment;
  if (screen) lines.push(`- Screen: ${screen.width} × ${screen.height} pixels, scale ${screen.scale}`);
  lines.push(`- Site: ${link(site?.address || test.baseUrl)}`);
  if (site) lines.push(`- Site window: ${site.width} × ${site.height} CSS pixels, scale ${site.scale}`);
  return lines;
}

export const reportTitle = (test, step) =>
  `${test.flowName}: step ${step.index + 1}, ${String(step.text ?? "").replace(/\s+/g, " ")}`;

// test: the held test; step: one of its steps; environment: what shell:environment answers.
export function bugReport(test, step, environment) {
  const { own, moment, steps, activity } = readNote(noteText(test, step));
  const evidence = [];
  if (step.screenshot) evidence.push(`- Screenshot: ${link(step.screenshot)}`);
  evidence.push(...recordingLine(test, step, moment));
  const heading = `## ${markdownText(reportTitle(test, step))}`;
  const taken = stepsTakenList(test);
  return (
    [
      heading,
      ...paragraphs(own),
      ...section("Steps", taken.length ? taken : stepList(steps)),
      ...section(
        "What the site did",
        activity.map((line) => "- " + markdownLine(line)),
      ),
      ...section("Evidence", evidence),
      ...section("Environment", environmentLines(test, environment)),
    ].join("\n\n") + "\n"
  );
}

// Longest body an address carries well: trackers and browsers cut or refuse longer ones.
const LONGEST_BODY = 7000;

// The tracker's new-issue address with the report in it; a report too long for an address is cut
// at a line, and ends with where to read the rest.
export function issueAddress(template, title, body, rest) {
  const fill = (text) =>
    template.replaceAll("{title}", encodeURIComponent(title)).replaceAll("{body}", encodeURIComponent(text));
  if (body.length <= LONGEST_BODY) return fill(body);
  const tail = `\n\n(Cut short here.${rest ? ` The recording and the whole note: <${rest}>` : ""})\n`;
  const lines = body.split("\n");
  let kept = "";
  for (const line of lines) {
    if ((kept + line + "\n").length + tail.length > LONGEST_BODY) break;
    kept += line + "\n";
  }
  return fill(kept.trimEnd() + tail);
}

export async function fileIssue(test, index, issueUrl) {
  try {
    const step = test.steps[index];
    const environment = await native.environment();
    const body = bugReport(test, step, environment);
    const rest = test.recording?.playerUrl ? recordingLink(test, step, readNote(noteText(test, step)).moment) : "";
    await native.openInBrowser(issueAddress(issueUrl, reportTitle(test, step), body, rest));
    announce("Opened in your browser");
  } catch (e) {
    fail(e);
  }
}

export async function copyBugReport(test, index) {
  try {
    const environment = await native.environment();
    await native.copyText(bugReport(test, test.steps[index], environment));
    announce("Copied");
  } catch (e) {
    fail(e);
  }
}
