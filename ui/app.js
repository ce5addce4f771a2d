// The entry module: it takes up what an earlier run left, then shows the first screen. The
// screens listen to the page state for the rest.
import { loadWaiting } from "./evidence.js";
import { onKey } from "./keys.js";
import { showLogin } from "./login.js";
import { loadUnsavedNotes } from "./notes.js";
import { reopenTest, showProjects } from "./projects.js";
import { adoptRecording } from "./recording.js";
import { state } from "./store.js";

document.addEventListener("keydown", onKey);

loadUnsavedNotes();
loadWaiting();
adoptRecording();
const held = state.heldBeforeReload();
if (state.token && held) reopenTest(held);
else if (state.token) showProjects();
else showLogin();
