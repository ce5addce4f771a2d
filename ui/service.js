// The test service's REST API, and the paths of what the page holds in it.
import { ServiceError, SOMETHING_WRONG } from "./frame.js";
import { state } from "./store.js";

export const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
export const isTest = (test) => isObject(test) && typeof test._id === "string" && Array.isArray(test.steps);

// A request without an answer by then is given up; what it carried is not lost (outbox.js).
const ANSWER_WITHIN = 15000;

// Hears "reply" on every answer of the service, so that what waits can go out again.
export const reached = new EventTarget();

function serviceHost() {
  try {
    return new URL(state.apiUrl).host;
  } catch {
    return state.apiUrl;
  }
}

export function unreachable() {
  return new ServiceError(`Korvane cannot reach the test service at ${serviceHost()}.`);
}

function unanswered() {
  return new ServiceError(`The test service at ${serviceHost()} did not answer in 15 s.`);
}

// The token is only ever emptied by a log-out, and the log-in screen it drew must stay.
export function loggedOut() {
  return !state.token;
}

// One reading of every reply, whichever way it was sent: a body that is not JSON reads as null.
function readReply(path, status, text) {
  let data = null;
  try {
    data = JSON.parse(text);
  } catch {
    // An empty or non-JSON body reads as null.
  }
  reached.dispatchEvent(new Event("reply"));
  if (status === 401 && !path.startsWith("/v1/auth/login")) {
    state.logOut("Log in again");
    throw new ServiceError("Log in again", status);
  }
  if (status < 200 || status > 299) {
    const sentence = data && typeof data.error === "string" ? data.error : "";
    throw new ServiceError(sentence || SOMETHING_WRONG, status);
  }
  return data;
}

export async function api(method, path, body) {
  const headers = { Authorization: "Bearer " + state.token };
  const request = { method, headers, signal: AbortSignal.timeout(ANSWER_WITHIN) };
  if (body !== undefined && body !== null) {
    headers["Content-Type"] = "application/json";
    request.body = JSON.stringify(body);
  }
  let status, text;
  try {
    const reply = await fetch(state.apiUrl + path, request);
    [status, text] = [reply.status, await reply.text()];
  } catch (e) {
    throw e.name === "TimeoutError" ? unanswered() : unreachable();
  }
  return readReply(path, status, text);
}

// Files go through XMLHttpRequest, the one way a page learns how much of a body has been sent.
// `onProgress` hears the share sent so far, from 0 to 1.
export function upload(path, form, onProgress = () => {}) {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open("POST", state.apiUrl + path);
    request.setRequestHeader("Authorization", "Bearer " + state.token);
    request.upload.addEventListener("progress", (event) => {
      if (event.lengthComputable && event.total > 0) onProgress(event.loaded / event.total);
    });
    request.addEventListener("load", () => {
      try {
        resolve(readReply(path, request.status, request.responseText));
      } catch (e) {
        reject(e);
      }
    });
    for (const event of ["error", "abort", "timeout"]) request.addEventListener(event, () => reject(unreachable()));
    request.send(form);
  });
}

// `parts`: the file's pieces, in order (Blobs or buffers); Blobs read from storage stay on disk.
export function fileForm(parts, type, name) {
  const form = new FormData();
  form.append("file", new Blob(parts, { type }), name);
  return form;
}

// A 2xx reply the page cannot use is the service's fault, and reads as any other failure.
export function usable(data, isUsable) {
  if (!isUsable(data)) throw new ServiceError(SOMETHING_WRONG);
  return data;
}

export function projectPath() {
  return "/v1/projects/" + encodeURIComponent(state.project.slug);
}

// A test is only ever opened from its own project's flows, the project the page holds.
export function testPath(test) {
  return projectPath() + "/manual-tests/" + encodeURIComponent(test._id);
}

export function stepPath(path, index) {
  return path + "/steps/" + encodeURIComponent(index);
}
