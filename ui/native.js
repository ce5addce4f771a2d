// One wrapper for each native command (the dispatcher's table) and each shell operation the page
// uses, and nothing else reaches the bridge.

function invoke(command, args) {
  return window.__KORVANE__.core.invoke(command, args);
}

export const openSite = (url) => invoke("open_site", { url });
// Resolves with the PNG's bytes.
export const screenshot = () => invoke("screenshot", {});
export const startRecording = () => invoke("start_recording", {});
export const pauseRecording = () => invoke("pause_recording", {});
export const resumeRecording = () => invoke("resume_recording", {});
// Resolves with the movie's bytes.
export const stopRecording = () => invoke("stop_recording", {});
// What the site window did since the previous call, oldest first; each event is handed out once.
export const siteActivity = () => invoke("site_activity", {});

// The shell's own operations. { version, engine, screen: { width, height, scale } | null }, the
// screen being the site window's.
export const environment = () => invoke("shell:environment", {});
export const copyText = (text) => invoke("shell:copy_text", { text });
