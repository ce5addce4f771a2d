// The test run screen's "Browser" control: which engine shows the site, among those this
// machine has. The native side keeps the choice for the next start, and a change shows the
// site again, at the address it showed, in the browser chosen.
import { esc, fail, toast } from "./frame.js";
import * as native from "./native.js";
import { state } from "./store.js";

let offer = null; // {engines, chosen}, asked once a run
let asked = false;

function ask() {
  asked = true;
  native.siteEngines().then(
    (answer) => {
      offer = answer;
      if (choosable()) state.tell("screen");
    },
    () => {},
  );
}

const choosable = () => Boolean(offer) && Array.isArray(offer.engines) && offer.engines.length > 1;

// Nothing until the native side has answered, and nothing with one engine to choose from.
export function browserControl() {
  if (!asked) ask();
  if (!choosable()) return "";
  const options = offer.engines
    .map((name) => `<option${name === offer.chosen ? " selected" : ""}>${esc(name)}</option>`)
    .join("");
  return `<label class="subtle">Browser <select id="browser">${options}</select></label>`;
}

export function attachBrowserControl() {
  const select = document.getElementById("browser");
  if (select) select.addEventListener("change", () => choose(select));
}

async function choose(select) {
  const engine = select.value;
  try {
    const reply = await native.chooseSiteEngine(engine);
    offer.chosen = engine;
    if (reply?.placement === "refused") toast(`The site is open in ${engine}, where the window manager put it.`);
  } catch (error) {
    select.value = offer.chosen;
    fail(error);
  }
}
