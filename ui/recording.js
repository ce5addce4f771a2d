// The recording control of the test run screen: starting, stopping, and saving the movie.
import { fail, toast } from "./frame.js";
import { deliver, track } from "./evidence.js";
import * as native from "./native.js";
import { testPath } from "./service.js";
import { redraw, state } from "./store.js";

function savingText() {
  const saving = state.saving;
  return "Saving the recording…" + (saving.showPercent && saving.percent !== null ? ` ${saving.percent} %` : "");
}

export function recordingControl(test) {
  if (state.recording) {
    return '<span class="rec">Recording</span><button class="btn sm" id="stoprec">Stop recording</button>';
  }
  if (state.saving && state.saving.testId === test._id) {
    return `<span class="saving" id="saving" role="status">${savingText()}</span>`;
  }
  if (test.recording) return '<span class="muted">Recording saved</span>';
  return '<button class="btn sm" id="rec">Record my screen</button>';
}

export function startRecording() {
  native.startRecording().then(() => {
    state.recording = true;
    redraw(state.test._id);
  }, fail);
}

// The movie goes to the test held when the stop begins.
export function stopRecording() {
  if (!state.recording) return Promise.resolve();
  // Cleared before the first wait, so a second press while saving finds nothing to stop.
  state.recording = false;
  const item = {
    kind: "recording",
    testId: state.test._id,
    path: testPath() + "/recording",
    name: "recording.mov",
    type: "video/quicktime",
  };
  state.saving = { testId: item.testId, percent: null, showPercent: false };
  toast("Saving the recording…");
  redraw(item.testId);
  return track(item.testId, saveRecording(item));
}

async function saveRecording(item) {
  const saving = state.saving;
  // A quick upload ends before a figure would be read; a slow one shows how far it is.
  const showPercent = setTimeout(() => {
    saving.showPercent = true;
    showSavingProgress(saving);
  }, 1000);
  let saved = false;
  try {
    const bytes = await native.stopRecording();
    saved = await deliver(item, bytes, (share) => {
      saving.percent = Math.floor(share * 100);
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

