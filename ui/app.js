// The entry module: it wires the calls that go up to the screens, then shows the first screen.
import { hooks } from "./frame.js";
import { loadWaiting } from "./evidence.js";
import { onKey } from "./keys.js";
import { showLogin } from "./login.js";
import { keepTypedNotes, loadUnsavedNotes } from "./notes.js";
import { showFlows, showProjects } from "./projects.js";
import { mark, render } from "./run.js";
import { state } from "./store.js";

Object.assign(hooks, { beforeDraw: keepTypedNotes, showLogin, showFlows, render, mark });
document.addEventListener("keydown", onKey);

loadUnsavedNotes();
loadWaiting();
if (state.token) showProjects();
else showLogin();
