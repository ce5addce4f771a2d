// One wrapper for each native command (the dispatcher's table) and each shell operation the page
// uses, and nothing else reaches the bridge.

function invoke(command, args) {
  return window.__KORVANE__.core.invoke(command, args);
}

export const openSite = (url) => invoke("open_site", { url });
// A screenshot or a movie resolves with its capture, {capture, kind, type, size, modified}: a file
// of the app's own that stays until released, so that no kill of the app loses it.
export const screenshot = () => invoke("screenshot", { reply: "capture" });
export const startRecording = () => invoke("start_recording", {});
export const pauseRecording = () => invoke("pause_recording", {});
export const resumeRecording = () => invoke("resume_recording", {});
export const stopRecording = () => invoke("stop_recording", { reply: "capture" });
// The capture's file as a File, which the engine reads from the disk when it is sent.
export const readCapture = (capture) => invoke("read_capture", { capture });
export const releaseCapture = (capture) => invoke("release_capture", { capture });
// The captures an earlier run of the app left, oldest first.
export const leftoverCaptures = () => invoke("leftover_captures", {});
// What the site window did since the previous call, oldest first; each event is handed out once.
export const siteActivity = () => invoke("site_activity", {});
export const siteEngines = () => invoke("site_engines", {});
export const chooseSiteEngine = (engine) => invoke("choose_site_engine", { engine });

// The shell's own operations. { version, engine, screen: { width, height, scale } | null }, the
// screen being the site window's.
export const environment = () => invoke("shell:environment", {});
export const copyText = (text) => invoke("shell:copy_text", { text });
