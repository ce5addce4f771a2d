// Whether the site window shows the test's site yet. While a site is slow to answer the site
// window shows an empty page, and the checklist says why.
import * as native from "./native.js";

const SITE_LOADING = "The site is loading…";
const SITE_NOT_LOADED = "The site did not load in 30 s.";
const LOADING_AFTER_MS = 2000;
const NOT_LOADED_AFTER_MS = 30000;
const ASK_EVERY_MS = 1000;

// The load the page asked for last, {askedAt} on the page's clock, until it ends; a new one
// replaces it.
let following = null;
let line = "";

// A site that loads within LOADING_AFTER_MS costs one question and shows nothing.
export function followSiteLoad(askedAt) {
  const load = { askedAt };
  following = load;
  showLine("");
  void watch(load);
}

async function watch(load) {
  await new Promise((resolve) => setTimeout(resolve, LOADING_AFTER_MS - (performance.now() - load.askedAt)));
  while (following === load) {
    // A native side that cannot tell is no reason to say anything.
    const answer = await native.siteLoad().catch(() => null);
    if (following !== load) return;
    if (!answer?.loading) {
      following = null;
      showLine("");
      return;
    }
    const waited = performance.now() - load.askedAt;
    showLine(waited >= NOT_LOADED_AFTER_MS ? SITE_NOT_LOADED : waited >= LOADING_AFTER_MS ? SITE_LOADING : "");
    await new Promise((resolve) => setTimeout(resolve, ASK_EVERY_MS));
  }
}

// The line changes in place: a redraw of the screen for it would disturb the tester's typing.
function showLine(text) {
  line = text;
  const shown = document.getElementById("siteload");
  if (shown) shown.textContent = text;
}

export const siteLoadLine = () => `<p class="site-load" id="siteload" role="status">${line}</p>`;
