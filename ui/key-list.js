// The list of the test run screen's keys, as the screen shows it.
import { esc } from "./frame.js";

const keyNames = [
  ["w", "Works"],
  ["b", "Broken"],
  ["s", "Skip"],
  ["j or ↓", "Next step"],
  ["k or ↑", "Previous step"],
  ["n", "Write a note; Escape leaves it"],
  ["p", "Take a screenshot"],
  ["r", "Pause or resume the recording"],
  ["?", "Show or hide these keys"],
];

export function keyList() {
  const rows = keyNames.map(([key, meaning]) => `<dt>${esc(key)}</dt><dd>${esc(meaning)}</dd>`).join("");
  return `<div class="card keys" role="region" aria-label="Keys">
<div class="row between"><b>Keys</b><button class="btn sm ghost" id="keysclose">Close</button></div>
<dl>${rows}</dl></div>`;
}
