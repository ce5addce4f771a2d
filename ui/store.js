// The page state, which tells of each change to whoever listens, and the little of it that
// outlives the page in local storage.
import { serviceOrigin } from "./origin.js";

// Local storage can be switched off or full; the page then works without remembering anything.
export const local = {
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
  // A JSON value, or the fallback where it is missing or unreadable.
  read(key, fallback) {
    try {
      const value = JSON.parse(this.get(key, "null"));
      return value ?? fallback;
    } catch {
      return fallback;
    }
  },
  write(key, value, empty = false) {
    this.set(key, empty ? "" : JSON.stringify(value));
  },
};

// The events it tells of:
// - "test" (detail.testId): something shown for that test changed, its held record or what
//   waits for it;
// - "recording": the recorder started, paused or resumed;
// - "left": the tester left the test run screen for the flows;
// - "loggedout": the token is gone and the tester must log in again.
class PageState extends EventTarget {
  apiUrl = local.get("kr_api") || serviceOrigin;
  token = local.get("kr_token");
  user = null;
  project = null;
  // The held test: the ManualTest of the test run screen, replaced whole by every reply for it.
  test = null;

  tell(name, detail = {}) {
    this.dispatchEvent(new CustomEvent(name, { detail }));
  }

  changed(testId) {
    this.tell("test", { testId });
  }

  open(test) {
    this.test = test;
  }

  // A reply replaces the held test only while that test is held: the tester may have moved on.
  hold(test) {
    if (!this.test || this.test._id !== test._id) return;
    this.test = test;
    this.changed(test._id);
  }

  leave() {
    this.test = null;
    this.tell("left");
  }

  logIn(token, user) {
    this.token = token;
    this.user = user;
    local.set("kr_token", token);
  }

  // `message`: why, for the log-in screen, when the service ended it.
  logOut(message = "") {
    this.token = "";
    local.set("kr_token", "");
    this.tell("loggedout", { message });
  }
}

export const state = new PageState();
