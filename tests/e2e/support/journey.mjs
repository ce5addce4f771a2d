// One whole test run in the real app, as a tester walks it: log in with the e-mailed code, pick
// the project and a flow, mark the steps, write a note, take a screenshot, record the screen and
// finish while recording. The end-to-end test, the headless tour of scripts/run and the journey
// benchmark all play these same steps.
import { By, until } from "selenium-webdriver";
import { settledFrame } from "../../fixtures/site/x11.mjs";

const WAIT = 20000;

export async function css(driver, selector) {
  return driver.wait(until.elementLocated(By.css(selector)), WAIT, `no ${selector} on the page`);
}

// Screens are redrawn whole, also between finding an element and using it: it is then found
// again.
async function onFresh(driver, selector, use) {
  for (let tries = 1; ; tries++) {
    try {
      return await use(await css(driver, selector));
    } catch (e) {
      if (e.name !== "StaleElementReferenceError" || tries === 5) throw e;
    }
  }
}

export const click = (driver, selector) => onFresh(driver, selector, (element) => element.click());

export const typeInto = (driver, selector, text) => onFresh(driver, selector, (element) => element.sendKeys(text));

/**
 * Sets local storage entries and reloads the page. A reload started from a script races the
 * next command (which then fails as "no such frame"); WebDriver's own Refresh returns only once
 * the new page has loaded.
 */
export async function reloadWithStorage(driver, entries) {
  await driver.executeScript("for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v)", entries);
  await driver.navigate().refresh();
}

/**
 * Runs `script` (a function body, as for executeScript) with the page's state module as `state`.
 * The page is made of modules, so their state is reached through an import, as the page has it.
 */
export function withPageState(driver, script, ...args) {
  return driver.executeScript(`return import("./store.js").then(({ state }) => { ${script} });`, ...args);
}

// Screens are redrawn whole, so an element found a moment ago may be gone: ask the page itself.
async function waitForText(driver, selector, text) {
  await driver.wait(() => driver.executeScript(
    "return [...document.querySelectorAll(arguments[0])].some((e) => e.textContent.includes(arguments[1]))",
    selector, text), WAIT, `no ${selector} reading "${text}"`);
}

// Clicks, as the tester would, the first `selector` element whose text holds `text`.
async function clickByText(driver, selector, text) {
  await waitForText(driver, selector, text);
  const index = await driver.executeScript(
    "return [...document.querySelectorAll(arguments[0])].findIndex((e) => e.textContent.includes(arguments[1]))",
    selector, text);
  await (await driver.findElements(By.css(selector)))[index].click();
}

// The held test as the page drew it last, read back through the page's own client state.
async function heldTest(driver) {
  return withPageState(driver, "return state.test");
}

async function markAndWait(driver, index, mark) {
  const drawn = (await heldTest(driver)).steps[index].status;
  const expected = drawn === mark ? "todo" : mark;
  await click(driver, `button[data-i="${index}"][data-mark="${mark}"]`);
  await driver.wait(async () => (await heldTest(driver)).steps[index].status === expected, WAIT,
    `step ${index} did not become ${expected}`);
}

/**
 * The steps, in order. Each takes the journey's context { driver, display, service, email,
 * projectName, flowName, recordSeconds } and may leave values on it for later steps.
 */
export const steps = [
  ["log-in screen", async (c) => {
    await reloadWithStorage(c.driver, { kr_api: c.service.origin });
    await css(c.driver, "#email");
    await c.screen?.("login");
  }],
  ["e-mail a code", async (c) => {
    await (await css(c.driver, "#email")).sendKeys(c.email);
    await click(c.driver, "#login button[type=submit], #login .primary");
    await css(c.driver, "#code");
    await c.screen?.("code");
  }],
  ["log in with the code", async (c) => {
    const code = await c.service.code(c.email);
    await (await css(c.driver, "#code")).sendKeys(code);
    await click(c.driver, "#verify .primary");
    await c.driver.wait(async () => (await c.driver.executeScript("return localStorage.getItem('kr_token')")) !== null, WAIT, "no token stored");
    c.token = await c.driver.executeScript("return localStorage.getItem('kr_token')");
  }],
  ["projects and flows", async (c) => {
    // With several projects the list comes first; with one the page goes straight to its flows.
    await c.driver.wait(async () => (await c.driver.findElements(By.css(".list button[data-i], .list button[data-flow]"))).length > 0, WAIT, "no projects or flows listed");
    if ((await c.driver.findElements(By.css(".list button[data-i]"))).length > 0) {
      await c.screen?.("projects");
      await clickByText(c.driver, ".list button[data-i]", c.projectName);
    }
    await waitForText(c.driver, "h1", c.projectName);
    await css(c.driver, ".list button[data-flow]");
    await c.screen?.("flows");
  }],
  ["start the flow", async (c) => {
    await clickByText(c.driver, ".list button[data-flow]", c.flowName);
    await waitForText(c.driver, "h1", c.flowName);
    // Chromium titles its window by the page it shows.
    c.site = await settledFrame(c.display, c.siteTitle ?? "Site under test");
    c.main = await settledFrame(c.display, "Korvane");
    c.test = await heldTest(c.driver);
    await c.screen?.("run");
  }],
  ["mark the steps", async (c) => {
    const marks = ["passed", "failed", "skipped"];
    for (const step of c.test.steps) await markAndWait(c.driver, step.index, marks[step.index % 3]);
    // A second click on the pressed mark clears it; the step is then marked again.
    await markAndWait(c.driver, 0, "passed");
    c.cleared = (await heldTest(c.driver)).steps[0].status;
    await markAndWait(c.driver, 0, "passed");
  }],
  ["write a note", async (c) => {
    const field = await css(c.driver, "#n1");
    await field.sendKeys(c.note);
    await c.driver.executeScript("arguments[0].blur()", field);
    await c.driver.wait(async () => {
      const test = await c.service.request(c.token, "GET", testPath(c));
      return test.steps[1].note === c.note;
    }, WAIT, "the note was not saved");
  }],
  ["take a screenshot", async (c) => {
    await click(c.driver, 'button[data-shot="0"]');
    await css(c.driver, "img.shot");
  }],
  ["record the screen", async (c) => {
    await click(c.driver, "#rec");
    await css(c.driver, "#stoprec");
    await new Promise((resolve) => setTimeout(resolve, c.recordSeconds * 1000));
  }],
  ["finish while recording", async (c) => {
    await click(c.driver, "#finish");
    await c.driver.wait(async () => (await heldTest(c.driver)).status !== "in_progress", 60000, "the test did not finish");
    c.finished = await heldTest(c.driver);
    await c.screen?.("finished");
  }],
];

export function testPath(c) {
  return `/v1/projects/${encodeURIComponent(c.test.project)}/manual-tests/${encodeURIComponent(c.test._id)}`;
}

/** Plays every step; `onStep(name, ms)` hears how long each took. */
export async function playJourney(context, onStep = () => {}) {
  for (const [name, step] of steps) {
    const started = performance.now();
    await step(context);
    onStep(name, performance.now() - started);
  }
  return context;
}
