// The bug report of a Broken step: Markdown to paste into an issue tracker, copied through the
// shell.
import { announce, fail } from "./frame.js";
import * as native from "./native.js";
import { readNote } from "./note-format.js";
import { noteText } from "./notes.js";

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

// The recording's address opened at the moment: a Media Fragments time, as the team view links
// its marks.
function atMoment(address, seconds) {
  try {
    const url = new URL(address);
    url.hash = "t=" + seconds;
    return url.href;
  } catch {
    return address;
  }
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
  const screen = environment.screen;
  if (screen) lines.push(`- Screen: ${screen.width} × ${screen.height} pixels, scale ${screen.scale}`);
  lines.push(`- Site: ${link(test.baseUrl)}`);
  return lines;
}

// test: the held test; step: one of its steps; environment: what shell:environment answers.
export function bugReport(test, step, environment) {
  const { own, moment, steps, activity } = readNote(noteText(test, step));
  const evidence = [];
  if (step.screenshot) evidence.push(`- Screenshot: ${link(step.screenshot)}`);
  if (test.recording && test.recording.url) {
    const recording = moment ? atMoment(test.recording.url, moment.seconds) : test.recording.url;
    const at = moment ? ` at ${moment.clock}${moment.paused ? " (paused)" : ""}` : "";
    evidence.push(`- Recording: ${link(recording)}${at}`);
  }
  const heading = `## ${markdownText(`${test.flowName}: step ${step.index + 1}, ${String(step.text ?? "").replace(/\s+/g, " ")}`)}`;
  return (
    [
      heading,
      ...paragraphs(own),
      ...section("Steps", stepList(steps)),
      ...section(
        "What the site did",
        activity.map((line) => "- " + markdownLine(line)),
      ),
      ...section("Evidence", evidence),
      ...section("Environment", environmentLines(test, environment)),
    ].join("\n\n") + "\n"
  );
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
