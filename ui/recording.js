// The recording control of the test run screen: starting, stopping, and saving the movie.
import { fail, toast } from "./frame.js";
import { deliver, recordingStarted, track } from "./evidence.js";
import * as native from "./native.js";
import { testPath } from "./service.js";
import { redraw, state } from "./store.js";

function savingText() {
  const saving = state.saving;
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

export function recordingControl(test) {
  if (state.recording) {
    return '<span class="rec">Recording</span><button class="btn sm" id="stoprec">Stop recording</button>';
  }
  // A new recording may start while the previous one saves.
  const record = '<button class="btn sm" id="rec">Record my screen</button>';
  if (state.saving && state.saving.testId === test._id) {
    return `<span class="saving" id="saving" role="status">${savingText()}</span>${record}`;
  }
  if (test.recording) return '<span class="muted">Recording saved</span>';
  return record;
}

export function startRecording() {
  const item = recordingItem();
  native.startRecording().then(() => {
    recordingStarted(item);
    state.recording = true;
    redraw(state.test._id);
  }, fail);
}

function recordingItem() {
  return {
    kind: "recording",
    testId: state.test._id,
    path: testPath() + "/recording",
    name: "recording.mov",
    type: "video/quicktime",
  };
}

// The stop path, from here to the end of saveRecording, is the seam with evidence.js: the movie
// is taken as a capture (a file) and handed to deliver. It goes to the test held when the stop
// begins.
export function stopRecording() {
  if (!state.recording) return Promise.resolve();
  // Cleared before the first wait, so a second press while saving finds nothing to stop.
  state.recording = false;
  const item = recordingItem();
  state.saving = { testId: item.testId, share: null, showPercent: false, started: performance.now() };
  toast("Saving the recording…");
  redraw(item.testId);
  return track(item.testId, saveRecording(item));
}

async function saveRecording(item) {
  const saving = state.saving;
  // A quick save ends before a figure would be read; a slow one shows how far it is.
  const showPercent = setTimeout(() => {
    saving.showPercent = true;
    showSavingProgress(saving);
  }, 2000);
  let saved = false;
  try {
    const capture = await native.stopRecording();
    saved = await deliver(item, capture, (share) => {
      saving.share = share;
      showSavingProgress(saving);
    });
  } catch (e) {
    fail(e);
  }
  clearTimeout(showPercent);
  if (state.saving === saving) state.saving = null;
  if (saved) toast("Recording saved");
  redraw(item.testId);
}

// Progress changes the one line, not the whole screen, as it comes many times a second.
function showSavingProgress(saving) {
  const line = document.getElementById("saving");
  if (line && state.saving === saving) line.textContent = savingText();
}

