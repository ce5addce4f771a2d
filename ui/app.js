// The entry module: it takes up what an earlier run left, then shows the first screen. The
// screens listen to the page state for the rest.
import { loadWaiting } from "./evidence.js";
import { onKey } from "./keys.js";
import { showLogin } from "./login.js";
import { loadUnsavedNotes } from "./notes.js";
import { showProjects } from "./projects.js";
import { state } from "./store.js";

document.addEventListener("keydown", onKey);

loadUnsavedNotes();
loadWaiting();
if (state.token) showProjects();
else showLogin();
