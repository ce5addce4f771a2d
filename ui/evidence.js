// Screenshots and recordings on their way to the service: uploads, what waits after a failed one,
// and the storage that keeps them until the service has them.
import { fail, hooks, ServiceError, shown, toast } from "./frame.js";
import * as native from "./native.js";
import { fileForm, isTest, stepPath, testPath, upload, usable } from "./service.js";
import { hold, redraw, state, store } from "./store.js";
import { retryLater, retryWhenReachable, uploadCapture } from "./uploads.js";

// Captures and uploads still running, by test, so that finishing can wait for them.
const underWay = new Map();

export function track(testId, promise) {
  if (!underWay.has(testId)) underWay.set(testId, new Set());
  const running = underWay.get(testId);
  running.add(promise);
  promise.finally(() => running.delete(promise)).catch(() => {});
  return promise;
}

export function evidenceUnderWay(testId) {
  return Promise.allSettled([...(underWay.get(testId) || [])]);
}

export function screenshot(index) {
  const item = {
    kind: "screenshot",
    testId: state.test._id,
    step: index,
    path: stepPath(testPath(), index) + "/screenshot",
    name: "step-" + (index + 1) + ".png",
    type: "image/png",
  };
  return track(item.testId, native.screenshot().then((capture) => deliver(item, capture), fail));
}

let unstoredCount = 0;
const described = ({ kind, testId, step, path, name, type }) => ({ kind, testId, step, path, name, type });

// Which test each capture is for, in local storage from the moment it is made until the service
// has it, so that a capture an earlier run left goes to its test. The recording that
// runs has no capture yet; it is kept apart.
const origins = {
  read(key) {
    try {
      return JSON.parse(store.get(key, "null"));
    } catch {
      return null;
    }
  },
  all() {
    return this.read("kr_captures") || {};
  },
  set(capture, item) {
    const all = this.all();
    if (item) all[capture] = described(item);
    else delete all[capture];
    store.set("kr_captures", Object.keys(all).length ? JSON.stringify(all) : "");
  },
  running() {
    return this.read("kr_recording");
  },
  setRunning(item) {
    store.set("kr_recording", item ? JSON.stringify(described(item)) : "");
  },
};

// The seam with recording.js: the recording that starts is for this test.
export function recordingStarted(item) {
  origins.setRunning(item);
}

// Saves one capture; resolves with whether the service has it. The capture's file is sent as it
// lies on the disk and released only once the service has it, so neither a failed upload nor the
// app ending at any moment loses it, and no process holds it whole. `onProgress` hears the share
// sent, from 0 to 1.
export async function deliver(item, capture, onProgress = () => {}) {
  origins.set(capture.capture, item);
  if (item.kind === "recording") origins.setRunning(null);
  return send(item, () => uploadCapture(capture.capture, item.path, onProgress), fileOf(capture));
}

const fileOf = (capture) => ({ capture: capture.capture, size: capture.size });

// A picture made in the page (a marked-up screenshot) has no file: it is stored whole, in one
// transaction, or waits in memory where storage cannot be used.
export async function deliverMade(item, blob) {
  const id = await kept.addWhole(described(item), blob).catch(() => null);
  const form = fileForm([blob], item.type, item.name);
  return send(item, () => upload(item.path, form), id === null ? { parts: [blob] } : { id });
}

// Sends it (`sending` resolves with the service's reply); what holds it (`{id}` stored,
// `{capture, size}` the file, `{parts}` in memory) is removed once the service has it, and waits
// to be sent again otherwise.
async function send(item, sending, held) {
  try {
    hold(usable(await sending(), isTest));
    forget(held);
    return true;
  } catch (e) {
    fail(e);
    const waiting = waitingItem(item, held);
    state.waiting.push(waiting);
    redraw(item.testId);
    retryWhenReachable(e, () => uploadAgain(waiting.id, { quietly: true }));
    return false;
  }
}

// What is not stored waits under an id of its own below zero.
function waitingItem(item, held) {
  return { ...described(item), id: held.id ?? --unstoredCount, ...held };
}

function release(capture) {
  native.releaseCapture(capture).then(() => origins.set(capture, null), () => {});
}

export function waitingFor(testId) {
  return state.waiting.filter((item) => item.testId === testId);
}

// A leftover whose test was never known goes to the test the tester opens next: the recording to
// the test, a screenshot to the step in `step`.
export function adoptLeftovers(testId, path, step) {
  for (const item of state.waiting.filter((candidate) => candidate.testId === null)) {
    const screenshot = item.kind === "screenshot";
    Object.assign(item, {
      testId,
      step: screenshot ? step : undefined,
      path: screenshot ? stepPath(path, step) + "/screenshot" : path + "/recording",
      name: screenshot ? "step-" + (step + 1) + ".png" : "recording.mov",
    });
    if (item.capture) origins.set(item.capture, item);
    else kept.describe(item);
  }
}

// `quietly`: a try of its own, after the service could not be reached, fails without a toast.
export async function uploadAgain(id, { quietly = false } = {}) {
  const item = state.waiting.find((candidate) => candidate.id === id);
  if (!item || item.uploading) return;
  item.uploading = true;
  redraw(item.testId);
  const again = (async () => {
    try {
      const reply = item.capture
        ? await uploadCapture(item.capture, item.path)
        : await upload(item.path, fileForm(item.parts || (await kept.parts(item.id)), item.type, item.name));
      forgetWaiting(item);
      hold(usable(reply, isTest));
      if (item.kind === "recording") toast("Recording saved");
    } catch (e) {
      if (!quietly) fail(e);
      retryWhenReachable(e, () => uploadAgain(id, { quietly: true }));
    }
    item.uploading = false;
    redraw(item.testId);
  })();
  return track(item.testId, again);
}

export function discard(id) {
  const item = state.waiting.find((candidate) => candidate.id === id);
  if (!item || item.uploading) return;
  forgetWaiting(item);
  redraw(item.testId);
}

function forgetWaiting(item) {
  state.waiting = state.waiting.filter((candidate) => candidate !== item);
  forget(item);
}

function forget({ id, capture }) {
  if (capture) release(capture);
  else kept.remove(id);
}

// IndexedDB outlives the app: WebKit keeps it in the app's data folder, and each stored Blob as a
// file of its own, so a Blob read back costs no memory. It keeps the pictures made in the page,
// and what earlier versions of the app copied there from the capture folder. The description of
// each and its contents are stored apart, so that listing what waits reads no movie: in slices
// ("slices", keyed [id, n]; a picture is one), or whole ("bytes"). A description with a file (its
// capture) but no slice count is a copy that never finished.
const kept = {
  database: null,
  open() {
    if (!this.database) {
      this.database = new Promise((resolve, reject) => {
        const request = indexedDB.open("korvane-evidence", 2);
        request.onupgradeneeded = (event) => {
          if (event.oldVersion < 1) {
            request.result.createObjectStore("captures", { keyPath: "id", autoIncrement: true });
            request.result.createObjectStore("bytes");
          }
          request.result.createObjectStore("slices");
        };
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
    }
    return this.database;
  },
  async change(work) {
    const database = await this.open();
    return new Promise((resolve, reject) => {
      const transaction = database.transaction(["captures", "bytes", "slices"], "readwrite");
      let result;
      const stores = (name) => transaction.objectStore(name);
      work(stores, (value) => (result = value));
      transaction.oncomplete = () => resolve(result);
      transaction.onerror = transaction.onabort = () => reject(transaction.error);
    });
  },
  async read(storeName, method, key) {
    const database = await this.open();
    return new Promise((resolve, reject) => {
      const request = database.transaction(storeName).objectStore(storeName)[method](key);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
  },
  slicesOf: (id) => IDBKeyRange.bound([id, 0], [id, Infinity]),
  addWhole(description, blob) {
    return this.change((stores, done) => {
      const adding = stores("captures").add({ ...description, sliceCount: 1 });
      adding.onsuccess = () => {
        stores("slices").put(blob, [adding.result, 0]);
        done(adding.result);
      };
    });
  },
  async describe(item) {
    if (item.id < 0) return;
    const description = await this.read("captures", "get", item.id).catch(() => null);
    if (description) await this.change((stores) => stores("captures").put({ ...description, ...described(item) })).catch(() => {});
  },
  remove(id) {
    if (!(id >= 0)) return Promise.resolve();
    return this.change((stores) => {
      stores("captures").delete(id);
      stores("bytes").delete(id);
      stores("slices").delete(this.slicesOf(id));
    }).catch(() => {});
  },
  all() {
    return this.read("captures", "getAll").catch(() => []);
  },
  async parts(id) {
    const description = await this.read("captures", "get", id);
    const parts =
      description && description.sliceCount !== undefined
        ? await this.read("slices", "getAll", this.slicesOf(id))
        : [await this.read("bytes", "get", id)];
    if (!description || parts.length !== (description.sliceCount ?? 1) || !parts.every(Boolean)) {
      throw new ServiceError("The file is no longer kept. Discard it.");
    }
    return parts;
  },
};

const unfinished = (description) => description.file !== undefined && description.sliceCount === undefined;

// At the start: what an earlier run kept, and the captures it left in the capture folder, offered
// again.
export async function loadWaiting() {
  const stored = await kept.all();
  // An unfinished copy's capture is still in the folder, and is taken again below.
  for (const description of stored.filter(unfinished)) await kept.remove(description.id);
  const finished = stored.filter((description) => !unfinished(description));
  const known = new Set(state.waiting.map((item) => item.id));
  state.waiting.push(...finished.filter((item) => !known.has(item.id)));
  if (shown.screen === "run") hooks.render();
  await takeLeftovers(new Set(finished.map((description) => description.file)));
}

async function takeLeftovers(storedCaptures) {
  const listed = await native.leftoverCaptures().catch(() => []);
  const leftovers = Array.isArray(listed) ? listed : [];
  const items = origins.all();
  let running = origins.running();
  origins.setRunning(null);
  for (const capture of leftovers) {
    // Stored already: the run ended before it released the file.
    if (storedCaptures.has(capture.capture)) {
      release(capture.capture);
      continue;
    }
    let item = items[capture.capture];
    if (!item && capture.kind === "recording" && running) [item, running] = [running, null];
    item = item || { kind: capture.kind, testId: null, type: capture.type };
    const waiting = waitingItem(item, fileOf(capture));
    state.waiting.push(waiting);
    // One whose test is known goes on by itself, from what the service holds of it.
    if (item.path) retryLater(() => uploadAgain(waiting.id, { quietly: true }));
    if (shown.screen === "run") hooks.render();
  }
}
