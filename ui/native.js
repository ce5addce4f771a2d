// One wrapper for each native command (the dispatcher's table) and each shell operation the page
// uses, and nothing else reaches the bridge.

function invoke(command, args) {
  return window.__KORVANE__.core.invoke(command, args);
}

export const openSite = (url) => invoke("open_site", { url });
// A screenshot or a movie resolves with its capture, {capture, kind, type, size, modified}: a file
// of the app's own that stays until released, so that no kill of the app loses it.
export const screenshot = () => invoke("screenshot", {});
export const startRecording = () => invoke("start_recording", {});
export const pauseRecording = () => invoke("pause_recording", {});
export const resumeRecording = () => invoke("resume_recording", {});
// The movie's capture, with `cut_short` (a sentence for the tester) when the recording ended by
// itself before the stop (a full disk), saying how long it is.
export const stopRecording = () => invoke("stop_recording", {});
// Where the recording stands, for a page loaded again while it runs: { running, paused, seconds },
// seconds being how far into the movie it is, the paused time left out.
export const recordingState = () => invoke("recording_state", {});
// What the page has not saved, as the question to ask the tester before the app quits ("2 marks
// are not saved yet. Quit anyway?"), or "" once nothing waits.
export const setUnsavedWork = (question) => invoke("set_unsaved_work", { question });
// The capture's file as a File, which the engine reads from the disk when it is sent.
export const readCapture = (capture) => invoke("read_capture", { capture });
export const releaseCapture = (capture) => invoke("release_capture", { capture });
// Sends a capture to the service from the native side: {capture, service, project, test, step?,
// token} answers {upload} at once; its status tells {state: "sending" | "done" | "failed", sent,
// total} and, of a failure, {status, error, unreachable}. An end is told once.
export const uploadCapture = (request) => invoke("upload_capture", request);
export const uploadStatus = (upload) => invoke("upload_status", { upload });
// The captures an earlier run of the app left, oldest first.
export const leftoverCaptures = () => invoke("leftover_captures", {});
// What the site window did since the previous call, oldest first; each event is handed out once.
export const siteActivity = () => invoke("site_activity", {});
// Whether the site window's page is still loading: { loading }.
export const siteLoad = () => invoke("site_load", {});
// Opens an http or https address in the tester's own browser.
export const openInBrowser = (url) => invoke("open_in_browser", { url });
export const siteEngines = () => invoke("site_engines", {});
export const chooseSiteEngine = (engine) => invoke("choose_site_engine", { engine });

// The shell's own operations. { version, engine, screen: { width, height, scale } | null, site:
// { address, width, height, scale } | null }, the screen being the site window's, the site's
// size in CSS pixels.
export const environment = () => invoke("shell:environment", {});
export const copyText = (text) => invoke("shell:copy_text", { text });
