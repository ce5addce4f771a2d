// Drawing the content element, toasts, escaping and the texts of failures: what every screen
// uses and what uses nothing of theirs.

export const SOMETHING_WRONG = "Something went wrong. Try again.";

const LOGO =
  '<svg viewBox="0 0 64 64" aria-hidden="true"><g stroke-width="3" stroke-linejoin="round">' +
  '<path d="M10 8 L32 32 L56 28 Z" fill="currentColor" stroke="currentColor"/>' +
  '<path d="M10 8 L32 32 L26 56 Z" fill="#2F45C8" stroke="#2F45C8"/>' +
  "</g></svg>";

export const app = document.getElementById("app");
const entities = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
let toastTimer = 0;

// What the content element shows: the screen's name and, on the test run screen, the id of the
// test drawn.
export let shown = { screen: "", testId: null };

export function esc(value) {
  if (value === undefined || value === null) return "";
  return String(value).replace(/[&<>"']/g, (c) => entities[c]);
}

export function toast(text) {
  const element = document.getElementById("toast");
  element.textContent = text;
  element.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    element.hidden = true;
  }, 3500);
}

// The same words again must be heard again, so the region is emptied first.
export function announce(text) {
  const region = document.getElementById("announce");
  region.textContent = "";
  setTimeout(() => (region.textContent = text), 50);
}

// The service's sentences are meant for the tester; a fault in the page is not.
export class ServiceError extends Error {}

// Native failures are plain strings and are shown as they are.
export function messageOf(error) {
  if (typeof error === "string") return error;
  if (error instanceof ServiceError) return error.message;
  console.error(error);
  return SOMETHING_WRONG;
}

export function fail(error) {
  toast(messageOf(error));
}

// Every screen is drawn through here. The content element hears "replacing" first, so that
// what was typed into the screen it replaces can be kept.
export function draw(html, screen = "", testId = null) {
  app.dispatchEvent(new Event("replacing"));
  app.innerHTML = html;
  shown = { screen, testId };
}

export function on(id, handler) {
  const element = document.getElementById(id);
  if (element) element.addEventListener("click", handler);
}

export function onEach(selector, event, handler) {
  for (const element of app.querySelectorAll(selector)) {
    element.addEventListener(event, () => handler(element));
  }
}

export function brand(style = "") {
  const attribute = style ? ` style="${style}"` : "";
  return `<div class="brand"${attribute}>${LOGO}<span>korvane</span></div>`;
}

export function errorLine(error) {
  return error ? `<p class="error" role="alert">${esc(error)}</p>` : "";
}
