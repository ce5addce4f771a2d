// The blocks a Broken mark adds to a step's note under the tester's own words, written and read
// here alone: the moment in the recording, "Steps:" with the tester's numbered steps, and "What
// the site did:" with lines that begin "- ". The team view reads notes by the same rules, held to
// the same cases (tests/data/note-blocks.json).

const STEPS = "Steps:";
const SITE = "What the site did:";
// Lines a block keeps at most: the first half and the last half of a longer run, so neither how
// a burst began nor how it ended can be pushed out by the other.
const LINES_KEPT = 20;

const MOMENT = /^At (\d+(?::\d\d)+) in the recording( \(paused\))?\.?$/;
const STEP_LINE = /^(\d+\. |\(\d+ steps left out\)$)/;

// "At 03:12 in the recording", as players count: minutes and seconds, hours once past an hour
// ("At 1:02:03 in the recording"), whole seconds gone by. "(paused)": the movie does not show
// what happened then, the pause kept it out; it goes on from that moment.
export function momentLine({ seconds, paused }) {
  return `At ${clockOf(seconds)} in the recording${paused ? " (paused)" : ""}`;
}

export function clockOf(seconds) {
  const whole = Math.floor(seconds);
  const [hours, minutes] = [Math.floor(whole / 3600), Math.floor(whole / 60) % 60];
  const two = (value) => String(value).padStart(2, "0");
  return (hours ? `${hours}:` : "") + `${two(minutes)}:${two(whole % 60)}`;
}

function firstAndLast(lines, leftOut) {
  if (lines.length <= LINES_KEPT) return lines;
  const half = LINES_KEPT / 2;
  return [...lines.slice(0, half), leftOut(lines.length - LINES_KEPT), ...lines.slice(-half)];
}

// The lines a Broken mark adds, in order: `moment` ({seconds, paused} or null), the tester's
// `steps` and the site's `activity`, each a list of one-line texts.
export function markLines({ moment = null, steps = [], activity = [] }) {
  const numbered = steps.map((line, i) => `${i + 1}. ${line}`);
  const lines = moment ? [momentLine(moment)] : [];
  if (numbered.length) lines.push(STEPS, ...firstAndLast(numbered, (count) => `(${count} steps left out)`));
  if (activity.length) {
    const kept = firstAndLast(activity, (count) => `(${count} lines left out)`);
    lines.push(SITE, ...kept.map((line) => "- " + line));
  }
  return lines;
}

// The note with the lines a mark adds under the tester's words. The note ends on a line of its
// own, so what the tester types at its end never runs on into a line of the mark's.
export function withMarkLines(note, lines) {
  if (!lines.length) return note;
  return (note && !note.endsWith("\n") ? note + "\n" : note) + lines.join("\n") + "\n";
}

// A line the site's activity wrote bare, before the activity had a heading of its own.
function bareActivityLine(line) {
  if (line.startsWith("Console: ")) return true;
  if (line.startsWith("Opened ")) return isAddress(withoutClock(line.slice(7)));
  const request = /^[A-Z]+ ([^ ]+) → [^]/.exec(line);
  return Boolean(request) && isAddress(request[1]);
}

function withoutClock(text) {
  return text.replace(/ at \d\d:\d\d:\d\d$/, "");
}

// An absolute address as the page writes it: a scheme, a colon, no space.
function isAddress(text) {
  return /^[a-z][a-z0-9+.-]*:[^ ]*$/.test(text);
}

// Each line of a note with what it is: "words" (the tester's), "moment", "heading", "steps" (as
// written, numbered) or "activity" (without its "- "). A line that does not fit the block it
// stands in is the tester's own, and so is a heading with no line of its block after it.
export function noteLines(note) {
  const lines = [];
  let heading = null; // until a line of its block follows it
  let block = "words";
  for (const line of String(note ?? "").split("\n")) {
    if (line === STEPS || line === SITE) {
      if (heading !== null) lines.push({ kind: "words", text: heading });
      heading = line;
      block = line === STEPS ? "steps" : "activity";
      continue;
    }
    const fits = (block === "steps" && STEP_LINE.test(line)) || (block === "activity" && line.startsWith("- "));
    if (heading !== null) lines.push({ kind: fits ? "heading" : "words", text: heading });
    heading = null;
    if (fits) {
      const text = block === "activity" ? line.slice(2) : line;
      // An earlier version put the moment among the site's lines.
      lines.push({ kind: block === "activity" && MOMENT.test(text) ? "moment" : block, text });
    } else {
      block = "words";
      const kind = MOMENT.test(line) ? "moment" : bareActivityLine(line) ? "activity" : "words";
      lines.push({ kind, text: line });
    }
  }
  if (heading !== null) lines.push({ kind: "words", text: heading });
  return lines;
}

// The note's parts: the tester's own lines, the moment ({clock, seconds, paused} or null), the
// step lines and the site's lines.
export function readNote(note) {
  const parts = { own: [], moment: null, steps: [], activity: [] };
  for (const { kind, text } of noteLines(note)) {
    if (kind === "words") parts.own.push(text);
    else if (kind === "steps") parts.steps.push(text);
    else if (kind === "activity") parts.activity.push(text);
    else if (kind === "moment" && !parts.moment) parts.moment = momentOf(text);
  }
  return parts;
}

function momentOf(line) {
  const [, clock, paused] = MOMENT.exec(line);
  const seconds = clock.split(":").reduce((total, part) => total * 60 + Number(part), 0);
  return { clock, seconds, paused: Boolean(paused) };
}
