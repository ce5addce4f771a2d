// When work that found the service out of reach is tried again: as soon as the system says it is
// online, after any later reply of the service, and every 10 s, backing off to a minute. Each
// kind of work (the outbox's changes, the captures' uploads) keeps a schedule of its own.
import { reached } from "./service.js";
import { state } from "./store.js";

const FIRST_RETRY_MS = 10_000;
const LAST_RETRY_MS = 60_000;

// `tryAgain` sends what waits; `waiting` tells whether anything does. The owner says how each try
// went: failed() when the service could not be reached, succeeded() when it took the work.
export function retrySchedule(tryAgain, waiting) {
  let delay = FIRST_RETRY_MS;
  let timer = 0;

  const stopTimer = () => {
    clearTimeout(timer);
    timer = 0;
  };

  // The next try waits longer each time the timer's own try comes round; a try made sooner (a
  // new change, the network back) moves the timer neither way.
  const timed = () => {
    timer = 0;
    delay = Math.min(delay * 2, LAST_RETRY_MS);
    // The first reply after the next log-in brings the try round again.
    if (state.token) tryAgain();
  };

  const now = () => {
    stopTimer();
    tryAgain();
  };
  // Logged out, nothing can be sent: a log-in's own replies must not bring a try round before its
  // token is there.
  const whenWaiting = () => {
    if (state.token && waiting()) now();
  };
  window.addEventListener("online", whenWaiting);
  reached.addEventListener("reply", whenWaiting);

  return {
    now,
    failed() {
      if (!timer) timer = setTimeout(timed, delay);
    },
    // What else waits goes out now, since the service answers again.
    succeeded() {
      delay = FIRST_RETRY_MS;
      stopTimer();
      whenWaiting();
    },
  };
}
