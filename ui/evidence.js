// Screenshots and recordings on their way to the service: uploads, what waits after a failed one,
// and the storage that keeps them until the service has them.
import { fail, ServiceError, toast } from "./frame.js";
import * as native from "./native.js";
import { fileForm, isTest, stepPath, testPath, upload, usable } from "./service.js";
import { local, state } from "./store.js";
import { retryLater, retryWhenReachable, uploadCapture } from "./uploads.js";

// Captures and uploads still running, by test, so that finishing can wait for them.
const underWay = new Map();
// Captures whose upload failed, kept until they are uploaded or discarded.
let waiting = [];

export function track(testId, promise) {
  if (!underWay.has(testId)) underWay.set(testId, new Set());
  const running = underWay.get(testId);
  running.add(promise);
  promise.finally(() => running.delete(promise)).catch(() => {});
  return promise;
}

export function evidenceUnderWay(test) {
  return Promise.allSettled([...(underWay.get(test._id) || [])]);
}

export function screenshot(test, index) {
  const item = {
    kind: "screenshot",
    testId: test._id,
    step: index,
    path: stepPath(testPath(test), index) + "/screenshot",
    name: "step-" + (index + 1) + ".png",
    type: "image/png",
  };
  return track(
    item.testId,
    native.screenshot().then((capture) => deliver(item, capture), fail),
  );
}

let unstoredCount = 0;
const described = ({ kind, testId, step, path, name, type }) => ({ kind, testId, step, path, name, type });

// Which test each capture is for, in local storage from the moment it is made until the service
// has it, so that a capture an earlier run left goes to its test. The recording that
// runs has no capture yet; it is kept apart.
const origins = {
  all() {
    return local.read("kr_captures", {});
  },
  set(capture, item) {
    const all = this.all();
    if (item) all[capture] = described(item);
    else delete all[capture];
    local.write("kr_captures", all, !Object.keys(all).length);
  },
  running() {
    return local.read("kr_recording", null);
  },
  setRunning(item) {
    local.write("kr_recording", item && described(item), !item);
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
    state.hold(usable(await sending(), isTest));
    forget(held);
    return true;
  } catch (e) {
    fail(e);
    const waitingOne = wait(item, held);
    retryWhenReachable(e, () => uploadAgain(waitingOne.id, { quietly: true }));
    return false;
  }
}

function wait(item, held) {
  const waitingOne = waitingItem(item, held);
  waiting.push(waitingOne);
  state.changed(item.testId);
  return waitingOne;
}

// What is not stored waits under an id of its own below zero.
function waitingItem(item, held) {
  return { ...described(item), id: held.id ?? --unstoredCount, ...held };
}

function release(capture) {
  native.releaseCapture(capture).then(
    () => origins.set(capture, null),
    () => {},
  );
}

export function waitingFor(test) {
  return waiting.filter((item) => item.testId === test._id);
}

// A leftover whose test was never known goes to the test the tester opens next: the recording to
// the test, a screenshot to the step in `step`.
export function adoptLeftovers(test, step) {
  const path = testPath(test);
  for (const item of waiting.filter((candidate) => candidate.testId === null)) {
    const still = item.kind === "screenshot";
    Object.assign(item, {
      testId: test._id,
      step: still ? step : undefined,
      path: still ? stepPath(path, step) + "/screenshot" : path + "/recording",
      name: still ? "step-" + (step + 1) + ".png" : "recording.mov",
    });
    if (item.capture) origins.set(item.capture, item);
    else kept.describe(item);
  }
}

// `quietly`: a try of its own, after the service could not be reached, fails without a toast.
export async function uploadAgain(id, { quietly = false } = {}) {
  const item = waiting.find((candidate) => candidate.id === id);
  if (!item || item.uploading) return;
  item.uploading = true;
  state.changed(item.testId);
  const again = (async () => {
    try {
      const reply = item.capture
        ? await uploadCapture(item.capture, item.path)
        : await upload(item.path, fileForm(item.parts || (await kept.parts(item.id)), item.type, item.name));
      forgetWaiting(item);
      state.hold(usable(reply, isTest));
      if (item.kind === "recording") toast("Recording saved");
    } catch (e) {
      if (!quietly) fail(e);
      retryWhenReachable(e, () => uploadAgain(id, { quietly: true }));
    }
    item.uploading = false;
    state.changed(item.testId);
  })();
  return track(item.testId, again);
}

export function discard(id) {
  const item = waiting.find((candidate) => candidate.id === id);
  if (!item || item.uploading) return;
  forgetWaiting(item);
  state.changed(item.testId);
}

function forgetWaiting(item) {
  waiting = waiting.filter((candidate) => candidate !== item);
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
    if (description)
      await this.change((stores) => stores("captures").put({ ...description, ...described(item) })).catch(() => {});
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
  const known = new Set(waiting.map((item) => item.id));
  for (const item of finished.filter((candidate) => !known.has(candidate.id))) {
    waiting.push(item);
    state.changed(item.testId);
  }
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
    const waitingOne = wait(item, fileOf(capture));
    // One whose test is known goes on by itself, from what the service holds of it.
    if (item.path) retryLater(() => uploadAgain(waitingOne.id, { quietly: true }));
  }
}
