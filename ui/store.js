// The page state, which tells of each change to whoever listens, and the little of it that
// outlives the page in local storage.
import { serviceOrigin } from "./origin.js";

// Storage can be switched off or full; the page then works without remembering anything.
function keeper(area) {
  return {
    get(key, fallback = "") {
      try {
        const value = window[area].getItem(key);
        return value === null ? fallback : value;
      } catch {
        return fallback;
      }
    },
    set(key, value) {
      try {
        if (value === undefined || value === null || value === "") window[area].removeItem(key);
        else window[area].setItem(key, value);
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
}

export const local = keeper("localStorage");
// Outlives a reload of the page (after its web process ended), not a new start of the app.
export const session = keeper("sessionStorage");

// The events it tells of:
// - "test" (detail.testId): something shown for that test changed, its held record or what
//   waits for it;
// - "screen": something the test run screen shows whatever the test changed (the recorder
//   started, paused or resumed; the browsers offered);
// - "refused" (detail.item): the service refused a queued change for good (outbox.js);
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

  // The test held, and its project, outlive a reload of the page, which opens them again.
  open(test) {
    this.test = test;
    session.write("kr_open", { project: this.project, testId: test._id });
  }

  // { project, testId } of the test held before the page was loaded again, or null.
  heldBeforeReload() {
    const held = session.read("kr_open", null);
    return held && held.project && typeof held.project.slug === "string" && typeof held.testId === "string"
      ? held
      : null;
  }

  // A reply replaces the held test only while that test is held: the tester may have moved on.
  hold(test) {
    if (!this.test || this.test._id !== test._id) return;
    this.test = test;
    this.changed(test._id);
  }

  leave() {
    this.test = null;
    session.set("kr_open", "");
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
    session.set("kr_open", "");
    this.tell("loggedout", { message });
  }
}

export const state = new PageState();
