// The page state, and the little of it that outlives the page in local storage.
import { hooks, shown } from "./frame.js";
import { serviceOrigin } from "./origin.js";

// Local storage can be switched off or full; the page then works without remembering anything.
export const store = {
  get(key, fallback = "") {
    try {
      const value = localStorage.getItem(key);
      return value === null ? fallback : value;
    } catch {
      return fallback;
    }
  },
  set(key, value) {
    try {
      if (value === undefined || value === null || value === "") localStorage.removeItem(key);
      else localStorage.setItem(key, value);
    } catch {
      // Nothing to do: the value simply does not outlive this page.
    }
  },
};

export const state = {
  apiUrl: store.get("kr_api") || serviceOrigin,
  token: store.get("kr_token"),
  user: null,
  project: null,
  test: null,
  // The recording being saved: { testId, share (0 to 1, or null), showPercent, started }, or null.
  saving: null,
  // Captures whose upload failed, kept until they are uploaded or discarded.
  waiting: [],
  // The step index with the keyboard's attention; null follows the current step.
  attention: null,
  keysShown: false,
};

export function testShown(testId) {
  return shown.screen === "run" && shown.test._id === testId;
}

export function redraw(testId) {
  if (testShown(testId)) hooks.render();
}

// A reply replaces the held test only while that test is held, and redraws only while it shows.
export function hold(test) {
  if (!state.test || state.test._id !== test._id) return;
  state.test = test;
  redraw(test._id);
}
