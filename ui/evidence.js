// Screenshots and recordings on their way to the service: uploads, what waits after a failed one,
// and the storage that keeps them until the service has them.
import { fail, hooks, ServiceError, shown, toast } from "./frame.js";
import * as native from "./native.js";
import { fileForm, isTest, stepPath, testPath, upload, usable } from "./service.js";
import { hold, redraw, state } from "./store.js";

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
  return track(item.testId, native.screenshot().then((bytes) => deliver(item, bytes), fail));
}

let unstoredCount = 0;

// Uploads one capture; resolves with whether the service has it. The file is kept in storage
// while it is on its way, so that neither a failed upload nor the app ending loses it.
export async function deliver(item, bytes, onProgress) {
  const keeping = kept.put(item, bytes);
  try {
    const reply = await upload(item.path, fileForm(bytes, item.type, item.name), onProgress);
    hold(usable(reply, isTest));
    keeping.then((id) => kept.remove(id));
    return true;
  } catch (e) {
    fail(e);
    const storedId = await keeping;
    // What could not be stored waits in memory, under an id of its own below zero.
    const id = storedId === null ? --unstoredCount : storedId;
    state.waiting.push({ ...item, id, bytes: storedId === null ? bytes : null });
    redraw(item.testId);
    return false;
  }
}

export function waitingFor(testId) {
  return state.waiting.filter((item) => item.testId === testId);
}

export async function uploadAgain(id) {
  const item = state.waiting.find((candidate) => candidate.id === id);
  if (!item || item.uploading) return;
  item.uploading = true;
  redraw(item.testId);
  const again = (async () => {
    try {
      const bytes = item.bytes || (await kept.bytes(item.id));
      const reply = await upload(item.path, fileForm(bytes, item.type, item.name));
      forgetWaiting(item);
      hold(usable(reply, isTest));
      if (item.kind === "recording") toast("Recording saved");
    } catch (e) {
      fail(e);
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
  kept.remove(item.id);
}

// IndexedDB outlives the app: WebKit keeps it in the app's data folder. The description of each
// capture and its bytes are stored apart, so that listing what waits reads no movie. Where
// IndexedDB cannot be used, a failed capture waits in memory for as long as the page lives.
const kept = {
  database: null,
  open() {
    if (!this.database) {
      this.database = new Promise((resolve, reject) => {
        const request = indexedDB.open("korvane-evidence", 1);
        request.onupgradeneeded = () => {
          request.result.createObjectStore("captures", { keyPath: "id", autoIncrement: true });
          request.result.createObjectStore("bytes");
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
      const transaction = database.transaction(["captures", "bytes"], "readwrite");
      let result;
      work(transaction.objectStore("captures"), transaction.objectStore("bytes"), (value) => (result = value));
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
  // Resolves with the capture's id, or null when it could not be stored.
  put(item, bytes) {
    const { kind, testId, step, path, name, type } = item;
    return this.change((captures, files, done) => {
      const adding = captures.add({ kind, testId, step, path, name, type });
      adding.onsuccess = () => {
        files.put(bytes, adding.result);
        done(adding.result);
      };
    }).catch(() => null);
  },
  remove(id) {
    if (id === null || id < 0) return Promise.resolve();
    return this.change((captures, files) => {
      captures.delete(id);
      files.delete(id);
    }).catch(() => {});
  },
  all() {
    return this.read("captures", "getAll").catch(() => []);
  },
  async bytes(id) {
    const bytes = await this.read("bytes", "get", id);
    if (!bytes) throw new ServiceError("The file is no longer kept. Discard it.");
    return bytes;
  },
};

export async function loadWaiting() {
  const stored = await kept.all();
  const known = new Set(state.waiting.map((item) => item.id));
  state.waiting.push(...stored.filter((item) => !known.has(item.id)).map((item) => ({ ...item, bytes: null })));
  if (shown.screen === "run") hooks.render();
}

