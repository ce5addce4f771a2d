// The recording control of the test run screen: starting, pausing, stopping, and saving the
// movie; and how far into the movie the recording is, for a Broken step's note.
import { esc, fail, toast } from "./frame.js";
import { deliver, recordingStarted, track } from "./evidence.js";
import * as native from "./native.js";
import { testPath } from "./service.js";
import { state } from "./store.js";

// The recording the page started, or null: when its start resolved, the time it spent paused
// so far, and when the pause under way began (null while it records). The page's own clock
// (performance.now), which no change of the wall clock moves. It belongs to the page, not to a
// test: leaving the test leaves it running.
let recorder = null;
// A pause or resume sent and not answered yet: a press meanwhile does nothing.
let switching = false;
// The recording being saved: { testId, share (0 to 1, or null), showPercent, started }, or null.
let beingSaved = null;
// The native side's sentence for a movie that ended by itself before the stop (a full disk), by
// test: it says how long the movie is, which the tester would otherwise take for the whole run.
const cutShort = new Map();

function savingText(saving) {
  if (!saving.showPercent || saving.share === null) return "Saving the recording…";
  return `Saving the recording… ${Math.floor(saving.share * 100)} %${timeLeftText(saving)}`;
}

// Told from the pace so far, once there is one to tell.
function timeLeftText(saving) {
  if (saving.share <= 0) return "";
  const elapsed = (performance.now() - saving.started) / 1000;
  const seconds = Math.ceil((elapsed * (1 - saving.share)) / saving.share);
  if (seconds < 60) return ` — about ${Math.max(seconds, 1)} s left`;
  return ` — about ${Math.round(seconds / 60)} min left`;
}

function cutShortLine(test) {
  const sentence = cutShort.get(test._id);
  return sentence ? `<span class="cut-short" id="cutshort">${esc(sentence)}</span>` : "";
}

export function recordingControl(test) {
  if (recorder) {
    const paused = recorder.pausedAt !== null;
    // One button that changes its words, so that the focus stays on it when the screen redraws.
    return `${paused ? '<span class="rec paused">Paused</span>' : '<span class="rec">Recording</span>'}
<button class="btn sm" id="pauserec" aria-keyshortcuts="r">${paused ? "Resume recording" : "Pause recording"}</button>
<button class="btn sm" id="stoprec">Stop recording</button>`;
  }
  // A new recording may start while the previous one saves.
  const record = '<button class="btn sm" id="rec">Record my screen</button>';
  if (beingSaved && beingSaved.testId === test._id) {
    return `<span class="saving" id="saving" role="status">${savingText(beingSaved)}</span>${cutShortLine(test)}${record}`;
  }
  if (test.recording) return `<span class="muted">Recording saved</span>${cutShortLine(test)}`;
  return record;
}

export function startRecording(test) {
  const item = recordingItem(test);
  native.startRecording().then(() => {
    recordingStarted(item);
    // A second start answered while the first recorder runs starts nothing: its clock stays.
    if (!recorder) recorder = { startedAt: performance.now(), pausedBefore: 0, pausedAt: null };
    state.tell("screen");
  }, fail);
}

// A recording that runs on from before the page was loaded again (its web process ended) keeps
// its controls: the native side tells how far it is.
export async function adoptRecording() {
  const now = performance.now();
  const running = await native.recordingState().catch(() => null);
  if (!running || !running.running || recorder || !Number.isFinite(running.seconds)) return;
  recorder = { startedAt: now - running.seconds * 1000, pausedBefore: 0, pausedAt: running.paused ? now : null };
  state.tell("screen");
}

export function recordingRuns() {
  return recorder !== null;
}

// Each takes effect when the recorder has the signal: the times are those of the answers, so
// the pause counted lasts as long as the one the recorder left out.
export async function pauseOrResume() {
  const current = recorder;
  if (!current || switching) return;
  switching = true;
  try {
    if (current.pausedAt === null) {
      await native.pauseRecording();
      current.pausedAt = performance.now();
    } else {
      await native.resumeRecording();
      current.pausedBefore += performance.now() - current.pausedAt;
      current.pausedAt = null;
    }
    state.tell("screen");
  } catch (e) {
    fail(e);
  } finally {
    switching = false;
  }
}

// How far into the movie the recording is now, the paused time left out: { seconds, paused },
// or null when nothing is recorded. While paused it is where the pause began, which is where
// the movie goes on.
export function recordingMoment() {
  if (!recorder) return null;
  const paused = recorder.pausedAt !== null;
  const now = paused ? recorder.pausedAt : performance.now();
  return { seconds: Math.max(0, (now - recorder.startedAt - recorder.pausedBefore) / 1000), paused };
}

function recordingItem(test) {
  return {
    kind: "recording",
    testId: test._id,
    path: testPath(test) + "/recording",
    name: "recording.mov",
    type: "video/quicktime",
  };
}

// The stop path, from here to the end of saveRecording, is the seam with evidence.js: the movie
// is taken as a capture (a file) and handed to deliver. It goes to `test`, the test held when
// the stop begins.
export function stopRecording(test) {
  if (!recorder) return Promise.resolve();
  // Cleared before the first wait, so a second press while saving finds nothing to stop; a
  // stop while paused saves the movie as any other.
  recorder = null;
  const item = recordingItem(test);
  beingSaved = { testId: item.testId, share: null, showPercent: false, started: performance.now() };
  toast("Saving the recording…");
  state.changed(item.testId);
  return track(item.testId, saveRecording(item, beingSaved));
}

async function saveRecording(item, saving) {
  // A quick save ends before a figure would be read; a slow one shows how far it is.
  const showPercent = setTimeout(() => {
    saving.showPercent = true;
    showSavingProgress(saving);
  }, 2000);
  let saved = false;
  try {
    const capture = await native.stopRecording();
    if (capture?.cut_short) cutShort.set(item.testId, String(capture.cut_short));
    else cutShort.delete(item.testId);
    state.changed(item.testId);
    saved = await deliver(item, capture, (share) => {
      saving.share = share;
      showSavingProgress(saving);
    });
  } catch (e) {
    fail(e);
  }
  clearTimeout(showPercent);
  if (beingSaved === saving) beingSaved = null;
  if (saved) toast(cutShort.has(item.testId) ? `Recording saved. ${cutShort.get(item.testId)}` : "Recording saved");
  state.changed(item.testId);
}

// Progress changes the one line, not the whole screen, as it comes many times a second; and only
// when its words change, since each redraw costs the web process some 20 ms.
function showSavingProgress(saving) {
  const line = document.getElementById("saving");
  const text = savingText(saving);
  if (line && beingSaved === saving && line.textContent !== text) line.textContent = text;
}
