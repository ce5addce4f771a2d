// Captures sent to the service by the native side, which reads the file where it lies, sends it
// at the pace of the link and, after a drop, goes on from what the service holds. The page names
// where it goes, follows its progress, and tries again as it does for the rest of its unsaved
// work.
import { ServiceError, SOMETHING_WRONG } from "./frame.js";
import * as native from "./native.js";
import { retrySchedule } from "./retry.js";
import { api, unreachable } from "./service.js";
import { state } from "./store.js";

const STATUS_EVERY_MS = 250;
const SOONEST_STATUS_MS = 25;

// An upload's path as evidence.js holds it, "/v1/projects/{slug}/manual-tests/{test}" followed by
// "/recording" or "/steps/{index}/screenshot", names the project, the test and the step.
function targetOf(path) {
  const segments = path.split("/");
  const [project, test] = [segments[3], segments[5]].map(decodeURIComponent);
  const step = segments[6] === "steps" ? decodeURIComponent(segments[7]) : undefined;
  return { project, test, step, testPath: segments.slice(0, 6).join("/") };
}

// Resolves with the test as the service holds it once it has the whole capture; rejects with the
// page's words for what failed, `unreachable` set when no answer came. `onProgress` hears the
// share sent, from 0 to 1.
export async function uploadCapture(capture, path, onProgress = () => {}) {
  const { testPath, step, ...target } = targetOf(path);
  const request = { capture, service: state.apiUrl, ...target, token: state.token };
  if (step !== undefined) request.step = step;
  const { upload } = await native.uploadCapture(request);
  const end = await followed(upload, onProgress);
  if (end.state !== "done") throw failure(end);
  retries.succeeded();
  return api("GET", testPath);
}

async function followed(upload, onProgress) {
  const started = performance.now();
  let previous = null;
  for (;;) {
    const status = await native.uploadStatus(upload);
    if (status.total > 0) onProgress(status.sent / status.total);
    if (status.state !== "sending") return status;
    const look = { sent: status.sent, at: performance.now() };
    look.wait = nextWait(status, look.at - started, previous, look.at);
    previous = look;
    await new Promise((resolve) => setTimeout(resolve, look.wait));
  }
}

// How long until the next look at an upload `elapsed` ms in: every 250 ms, but sooner while it is
// young (a short one may end at any moment) and when the pace since the `previous` look says the
// end is due sooner, so that a short upload is not told a quarter of a second late. Once every
// byte has gone, the looks come soon and then less soon while the service checks the whole file.
function nextWait(status, elapsed, previous, now) {
  if (status.sent >= status.total)
    return previous && previous.sent >= status.total ? Math.min(previous.wait * 2, STATUS_EVERY_MS) : SOONEST_STATUS_MS;
  let wait = Math.min(STATUS_EVERY_MS, elapsed);
  if (previous && status.sent > previous.sent) {
    const bytesPerMs = (status.sent - previous.sent) / Math.max(now - previous.at, 1);
    wait = Math.min(wait, (status.total - status.sent) / bytesPerMs);
  }
  return Math.max(SOONEST_STATUS_MS, wait);
}

// The words of the service client (service.js) for the same failures.
function failure(end) {
  if (end.status === 401) {
    state.logOut("Log in again");
    return new ServiceError("Log in again", 401);
  }
  if (end.unreachable) {
    const error = unreachable();
    error.unreachable = true;
    return error;
  }
  return new ServiceError(end.error || SOMETHING_WRONG, end.status);
}

// Uploads that found the service unreachable wait to be tried again as retry.js schedules.
const waiting = new Set();
const retries = retrySchedule(
  () => {
    const again = [...waiting];
    waiting.clear();
    for (const upload of again) upload();
  },
  () => waiting.size > 0,
);

export function retryWhenReachable(error, again) {
  if (error && error.unreachable) retryLater(again);
}

// Also what an earlier run of the app left half sent.
export function retryLater(again) {
  waiting.add(again);
  retries.failed();
}
