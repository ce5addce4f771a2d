// The test run screen's "Browser" control: which engine shows the site, among those this
// machine has. The native side keeps the choice for the next start, and a change shows the
// site again, at the address it showed, in the browser chosen.
import { fail, toast } from "./frame.js";
import * as native from "./native.js";

let offer = null; // {engines, chosen}, read once a run

// Its place in the button row; the control itself arrives once the native side has answered.
export function browserControl() {
  return '<span id="browser-choice"></span>';
}

function options({ engines, chosen }) {
  return engines.map((name) => `<option${name === chosen ? " selected" : ""}>${name}</option>`).join("");
}

function fill(slot) {
  // With one engine there is nothing to choose.
  if (!slot.isConnected || !offer || offer.engines.length < 2) return;
  slot.innerHTML = `<label class="subtle">Browser <select id="browser">${options(offer)}</select></label>`;
  slot.querySelector("select").addEventListener("change", async (event) => {
    const engine = event.target.value;
    try {
      const reply = await native.chooseSiteEngine(engine);
      offer.chosen = engine;
      if (reply?.placement === "refused") toast("The site is open in " + engine + ", where the window manager put it.");
    } catch (error) {
      event.target.value = offer.chosen;
      fail(error);
    }
  });
}

export function attachBrowserControl() {
  const slot = document.getElementById("browser-choice");
  if (!slot) return;
  if (offer) return fill(slot);
  native.siteEngines().then((answer) => {
    offer = answer;
    fill(slot);
  }, () => {});
}
