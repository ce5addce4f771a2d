// When work that found the service out of reach is tried again: as soon as the system says it is
// online, after any later success, and every 10 s, backing off to a minute. Each kind of work (the
// outbox's changes, the captures' uploads) keeps a schedule of its own and says what counts as a
// success: for the outbox any reply of the service; for the uploads an upload's end, since a
// leftover tried on the first reply after a start would race the killed run's own connection.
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
    // Logged out, nothing can be sent: the timer waits on at the same pace.
    if (!state.token) return void (timer = setTimeout(timed, delay));
    delay = Math.min(delay * 2, LAST_RETRY_MS);
    tryAgain();
  };

  const now = () => {
    stopTimer();
    tryAgain();
  };
  // Logged out, nothing can be sent: a log-in's own replies must not bring a try round before its
  // token is there.
  const nowIfWaiting = () => {
    if (state.token && waiting()) now();
  };
  window.addEventListener("online", nowIfWaiting);

  return {
    now,
    nowIfWaiting,
    failed() {
      if (!timer) timer = setTimeout(timed, delay);
    },
    // What else waits goes out now, since the service answers again.
    succeeded() {
      delay = FIRST_RETRY_MS;
      stopTimer();
      nowIfWaiting();
    },
  };
}
