// The mark-up editor: boxes, arrows and hidden parts drawn on a step's screenshot, saved as a new one.
import { fail } from "./frame.js";
import { deliverMade, track } from "./evidence.js";
import { paintCursor, paintPicture } from "./paint.js";
import { isObject, stepPath, testPath } from "./service.js";
import { local } from "./store.js";

// The open editor: { test, index, path, image, shapes, tool, drag, cursor, anchor, element,
// canvas }, or null. It stands over the checklist, outside the content element, so replies
// that redraw the screen leave it alone.
let editor = null;

export function editorOpen() {
  return editor !== null;
}

// The mark-up being drawn outlives the page (its web process may end) in local storage, as it
// is drawn: { "<test>/<index>": { screenshot, tool, shapes } }, until it is saved or cancelled.
// It belongs to the screenshot it was drawn on: a newer one of the step starts afresh.
const DRAFTS = "kr_markup";
const draftKey = (testId, index) => testId + "/" + index;

function readDrafts() {
  const drafts = local.read(DRAFTS, {});
  return isObject(drafts) ? drafts : {};
}

function writeDraft(key, draft) {
  const drafts = { ...readDrafts(), [key]: draft };
  if (!draft) delete drafts[key];
  local.write(DRAFTS, drafts, !Object.keys(drafts).length);
}

function keepDraft() {
  const { test, index, tool, shapes } = editor;
  writeDraft(draftKey(test._id, index), { screenshot: test.steps[index].screenshot, tool, shapes });
}

function draftFor(test, index) {
  const draft = readDrafts()[draftKey(test._id, index)];
  const usable = isObject(draft) && draft.screenshot === test.steps[index]?.screenshot && Array.isArray(draft.shapes);
  return usable ? draft : null;
}

// The test opened again (after the page was loaded again, or in a later run) shows the mark-up
// that was being drawn on one of its steps.
export function reopenDraft(test) {
  if (editor) return;
  const drafted = test.steps.find((step) => step.screenshot && draftFor(test, step.index));
  if (drafted) openEditor(test, drafted.index);
}

const tools = [
  { name: "box", label: "Box" },
  { name: "arrow", label: "Arrow" },
  { name: "hide", label: "Hide" },
];

export async function openEditor(test, index) {
  const step = test.steps[index];
  let image;
  try {
    image = await loadImage(step.screenshot);
  } catch {
    fail("The screenshot could not be loaded. Check your connection.");
    return;
  }
  const element = document.createElement("div");
  element.className = "editor";
  element.setAttribute("role", "dialog");
  element.setAttribute("aria-modal", "true");
  element.setAttribute("aria-label", `Mark up the screenshot of step ${index + 1}`);
  const toolButtons = tools
    .map(({ name, label }) => `<button class="btn sm" data-tool="${name}" aria-pressed="false">${label}</button>`)
    .join("");
  element.innerHTML = `<div class="row between">
<div class="row" role="group" aria-label="Tools">${toolButtons}<button class="btn sm ghost" id="undo">Undo</button></div>
<div class="row"><button class="btn sm ghost" id="cancel">Cancel</button><button class="btn sm primary" id="save">Save</button></div>
</div>
<p class="hint">Drag over the picture, or move with the arrow keys (Shift for larger steps) and press Enter at two corners.</p>
<canvas tabindex="0" role="img" aria-label="Screenshot of step ${index + 1}"></canvas>`;
  document.body.append(element);
  const canvas = element.querySelector("canvas");
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  const draft = draftFor(test, index);
  editor = {
    test,
    index,
    path: stepPath(testPath(test), index) + "/screenshot",
    image,
    shapes: draft ? draft.shapes.filter(isShape) : [],
    tool: tools.some(({ name }) => name === draft?.tool) ? draft.tool : "box",
    drag: null,
    cursor: { x: Math.round(canvas.width / 2), y: Math.round(canvas.height / 2) },
    anchor: null,
    element,
    canvas,
    opener: document.activeElement,
  };
  for (const button of element.querySelectorAll("[data-tool]")) {
    button.addEventListener("click", () => chooseTool(button.dataset.tool));
  }
  showTool();
  element.querySelector("#undo").addEventListener("click", undoShape);
  element.querySelector("#cancel").addEventListener("click", cancelEditor);
  element.querySelector("#save").addEventListener("click", saveMarkedUp);
  element.addEventListener("keydown", onEditorKey);
  canvas.addEventListener("pointerdown", startDrag);
  canvas.addEventListener("pointermove", moveDrag);
  canvas.addEventListener("pointerup", endDrag);
  // The keyboard's cursor shows only while the picture has the focus.
  canvas.addEventListener("focus", paintPreview);
  canvas.addEventListener("blur", paintPreview);
  paintPreview();
  canvas.focus();
}

// Read through fetch, so the canvas holds bytes the service allowed this page to read and can
// be turned into a file again.
async function loadImage(address) {
  const reply = await fetch(address);
  if (!reply.ok) throw new Error(String(reply.status));
  const url = URL.createObjectURL(await reply.blob());
  try {
    const image = new Image();
    image.src = url;
    await image.decode();
    return image;
  } finally {
    URL.revokeObjectURL(url);
  }
}

function chooseTool(name) {
  editor.tool = name;
  showTool();
  keepDraft();
}

function showTool() {
  for (const button of editor.element.querySelectorAll("[data-tool]")) {
    button.setAttribute("aria-pressed", String(button.dataset.tool === editor.tool));
  }
}

// A kept draft was read back from storage, where anything may stand.
function isShape(shape) {
  const isSpot = (spot) => isObject(spot) && Number.isFinite(spot.x) && Number.isFinite(spot.y);
  return isObject(shape) && tools.some(({ name }) => name === shape.tool) && isSpot(shape.from) && isSpot(shape.to);
}

function undoShape() {
  editor.shapes.pop();
  keepDraft();
  paintPreview();
}

function cancelEditor() {
  writeDraft(draftKey(editor.test._id, editor.index), null);
  closeEditor();
}

function closeEditor() {
  const { element, opener } = editor;
  editor = null;
  element.remove();
  if (opener && opener.isConnected) opener.focus();
}

// Pointer positions in the picture's own pixels, whatever size the canvas is shown at.
function pictureSpot(event) {
  const box = editor.canvas.getBoundingClientRect();
  const x = ((event.clientX - box.left) / box.width) * editor.canvas.width;
  const y = ((event.clientY - box.top) / box.height) * editor.canvas.height;
  return { x: Math.round(clamp(x, 0, editor.canvas.width)), y: Math.round(clamp(y, 0, editor.canvas.height)) };
}

function clamp(value, low, high) {
  return Math.min(high, Math.max(low, value));
}

function startDrag(event) {
  editor.canvas.setPointerCapture(event.pointerId);
  const spot = pictureSpot(event);
  editor.drag = { tool: editor.tool, from: spot, to: spot };
}

function moveDrag(event) {
  if (!editor || !editor.drag) return;
  editor.drag.to = pictureSpot(event);
  paintPreview();
}

function endDrag(event) {
  if (!editor || !editor.drag) return;
  editor.drag.to = pictureSpot(event);
  addShape(editor.drag);
  editor.drag = null;
}

function addShape(shape) {
  if (shape.from.x !== shape.to.x || shape.from.y !== shape.to.y) {
    editor.shapes.push(shape);
    keepDraft();
  }
  paintPreview();
}

const arrowSteps = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };

function onEditorKey(event) {
  if (event.key === "Escape") {
    if (editor.anchor) editor.anchor = null;
    else cancelEditor();
  } else if (event.key === "Tab") {
    keepFocusInEditor(event);
    return;
  } else if (event.target === editor.canvas && event.key in arrowSteps) {
    const step =
      Math.max(1, Math.round(Math.max(editor.canvas.width, editor.canvas.height) / 100)) * (event.shiftKey ? 10 : 1);
    const [dx, dy] = arrowSteps[event.key];
    editor.cursor = {
      x: clamp(editor.cursor.x + dx * step, 0, editor.canvas.width),
      y: clamp(editor.cursor.y + dy * step, 0, editor.canvas.height),
    };
  } else if (event.target === editor.canvas && (event.key === "Enter" || event.key === " ")) {
    if (!editor.anchor) editor.anchor = { ...editor.cursor };
    else {
      addShape({ tool: editor.tool, from: editor.anchor, to: { ...editor.cursor } });
      editor.anchor = null;
    }
  } else {
    return;
  }
  event.preventDefault();
  if (editor) paintPreview();
}

function keepFocusInEditor(event) {
  const stops = [...editor.element.querySelectorAll("button, canvas")];
  const at = stops.indexOf(document.activeElement);
  const next = event.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : (at + 1) % stops.length;
  stops[next].focus();
  event.preventDefault();
}

function paintPreview() {
  const { canvas, shapes, drag, anchor, cursor, tool } = editor;
  const context = canvas.getContext("2d");
  paintPicture(
    context,
    editor.image,
    drag ? [...shapes, drag] : anchor ? [...shapes, { tool, from: anchor, to: cursor }] : shapes,
  );
  if (document.activeElement === canvas) paintCursor(context, cursor);
}

async function saveMarkedUp() {
  const { test, index, path: target, image, shapes } = editor;
  const canvas = document.createElement("canvas");
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  paintPicture(canvas.getContext("2d"), image, shapes);
  closeEditor();
  const item = {
    kind: "screenshot",
    testId: test._id,
    step: index,
    path: target,
    name: "step-" + (index + 1) + ".png",
    type: "image/png",
  };
  const png = new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
  // The draft stays until the picture is made: the page may end while it paints.
  return track(
    item.testId,
    png.then((blob) => {
      writeDraft(draftKey(test._id, index), null);
      return deliverMade(item, blob);
    }),
  );
}
