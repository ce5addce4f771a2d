// "Copy bug report": a Broken step's note, steps, the site's activity, evidence and environment
// as Markdown that shows every text as it was written, copied through the shell.
import { test } from "node:test";
import assert from "node:assert/strict";
import { answer, bridgeCalls, openPage, shownToast } from "./support/browser.mjs";
import { clickAndRedraw, openNewTest } from "./support/run-screen.mjs";
import { useBrowserAndService } from "./support/setup.mjs";

const env = useBrowserAndService();

const environment = {
  version: "0.1.0",
  engine: "WebKitGTK 2.40.5",
  screen: { width: 2880, height: 1800, scale: 2 },
};

const report = (page, test, index) =>
  page.evaluate(
    async ([test, index, environment]) => (await import("/report.js")).bugReport(test, test.steps[index], environment),
    [test, index, environment],
  );

test("the report holds the note, the steps, the site's activity, the evidence and the environment", async () => {
  const { page } = await openPage(env.run, { api: env.service.origin });
  const note = [
    "The total shows NaN",
    "after the coupon",
    "",
    "At 03:12 in the recording",
    "Steps:",
    "1. Open https://shop.test/",
    '2. Click button "Add to basket"',
    "What the site did:",
    "- POST https://shop.test/api/pay → 500 at 12:03:04",
    "- The site's page crashed and was loaded again at 12:03:06",
    "",
  ].join("\n");
  const held = {
    _id: "t1",
    flowName: "Buy a mug",
    baseUrl: "https://shop.test/",
    recording: { url: "http://127.0.0.1:8080/files/ab.mov" },
    steps: [{ index: 0, text: "Pay", status: "failed", note, screenshot: "http://127.0.0.1:8080/files/cd.png" }],
  };
  assert.equal(
    await report(page, held, 0),
    [
      "## Buy a mug: step 1, Pay",
      "",
      "The total shows NaN\\",
      "after the coupon",
      "",
      "### Steps",
      "",
      "1. Open https://shop.test/",
      '2. Click button "Add to basket"',
      "",
      "### What the site did",
      "",
      "- POST https://shop.test/api/pay → 500 at 12:03:04",
      "- The site's page crashed and was loaded again at 12:03:06",
      "",
      "### Evidence",
      "",
      "- Screenshot: <http://127.0.0.1:8080/files/cd.png>",
      "- Recording: <http://127.0.0.1:8080/files/ab.mov#t=192> at 03:12",
      "",
      "### Environment",
      "",
      "- Korvane 0.1.0",
      "- WebKitGTK 2.40.5",
      "- Screen: 2880 × 1800 pixels, scale 2",
      "- Site: <https://shop.test/>",
      "",
    ].join("\n"),
  );

  // Without a moment, a recording or a screen, nothing is made up for them.
  const bare = {
    ...held,
    recording: null,
    steps: [{ index: 0, text: "Pay", status: "failed", note: "Nothing happens" }],
  };
  const text = await page.evaluate(
    async ([test]) =>
      (await import("/report.js")).bugReport(test, test.steps[0], { version: "0.1.0", engine: "E 1", screen: null }),
    [bare],
  );
  assert.doesNotMatch(text, /Evidence|Screen|Recording|Steps/);

  // The moment among what the site did is found there too.
  const momentInActivity = {
    ...held,
    steps: [{ ...held.steps[0], note: "What the site did:\n- At 1:02:03 in the recording\n" }],
  };
  const withMoment = await report(page, momentInActivity, 0);
  assert.match(withMoment, /- Recording: <http:\/\/127\.0\.0\.1:8080\/files\/ab\.mov#t=3723> at 1:02:03\n/);
  assert.doesNotMatch(withMoment, /What the site did/);

  // A mark made while paused: the moment the pause began, said so beside the link, never among
  // the tester's words.
  const paused = { ...held, steps: [{ ...held.steps[0], note: "It froze\nAt 02:05 in the recording (paused)\n" }] };
  const whilePaused = await report(page, paused, 0);
  assert.match(whilePaused, /^## Buy a mug: step 1, Pay\n\nIt froze\n\n### Evidence\n/);
  assert.match(whilePaused, /- Recording: <http:\/\/127\.0\.0\.1:8080\/files\/ab\.mov#t=125> at 02:05 \(paused\)\n/);
  await page.context().close();
});

test("texts of the tester, the site and the service read as themselves, never as mark-up", async () => {
  const { page } = await openPage(env.run, { api: env.service.origin });
  const cases = [
    ["<img src=x onerror=alert(1)>", "\\<img src=x onerror=alert(1)\\>"],
    ["[pay](javascript:alert(1))", "\\[pay\\](javascript:alert(1))"],
    ["**total** _is_ `NaN` ~~x~~ a|b", "\\*\\*total\\*\\* \\_is\\_ \\`NaN\\` \\~\\~x\\~\\~ a\\|b"],
    ["# not a heading", "\\# not a heading"],
    ["- not a list", "\\- not a list"],
    ["+ not a list", "\\+ not a list"],
    ["1. not a list", "1\\. not a list"],
    ["2) not a list", "2\\) not a list"],
    ["> not a quote", "\\> not a quote"],
    ["===", "\\==="],
    ["    not code", "not code"],
    ["&copy; C:\\path", "\\&copy; C:\\\\path"],
    ["plain words, 3.5 times", "plain words, 3.5 times"],
  ];
  const escaped = await page.evaluate(
    async (texts) => texts.map((await import("/report.js")).markdownLine),
    cases.map(([text]) => text),
  );
  assert.deepEqual(
    escaped,
    cases.map(([, markdown]) => markdown),
  );
  // Inside a line, what begins a block is plain text.
  const inline = await page.evaluate(async () => (await import("/report.js")).markdownText("1. - <b>"));
  assert.equal(inline, "1. - \\<b\\>");

  // Each line of the tester's and each step escaped on its own: none begins a block.
  const held = {
    _id: "t2",
    flowName: "Check # out",
    baseUrl: "javascript:alert(1)",
    steps: [
      { index: 0, text: "Pay\nnow", status: "failed", note: '# Mine\n- too\nSteps:\n1. Click button "**Pay**"\n' },
    ],
  };
  const text = await report(page, held, 0);
  assert.match(
    text,
    /^## Check \\# out: step 1, Pay now\n\n\\# Mine\\\n\\- too\n\n### Steps\n\n1\. Click button "\\\*\\\*Pay\\\*\\\*"\n/,
  );
  assert.match(text, /- Site: javascript:alert\(1\)\n$/);
  await page.context().close();
});

test("Copy bug report on a Broken step copies through the shell and says Copied; a failure is a toast", async () => {
  const markBroken = `[data-i="1"][data-mark] >> text=Broken`;
  const { page } = await openNewTest(env.run, env.service, "Buy a mug", {
    answers: { "shell:environment": { value: environment } },
  });
  assert.equal(await page.locator("[data-report]").count(), 0);
  await clickAndRedraw(page, markBroken);
  await page.fill("#n1", "The basket stays empty");
  await page.click("[data-report]");
  await page.waitForFunction(() => document.getElementById("announce").textContent === "Copied");
  const copied = (await bridgeCalls(page)).filter((call) => call.command === "shell:copy_text");
  assert.equal(copied.length, 1);
  assert.match(copied[0].args.text, /^## Buy a mug: step 2, .*\n\nThe basket stays empty\n\n### Environment\n/);

  await answer(page, "shell:copy_text", { error: "There is no display to copy to" });
  await page.click("[data-report]");
  assert.equal(await shownToast(page), "There is no display to copy to");
  await page.context().close();
});

test("the report links the player at the moment, names the site window, and says the recording still runs", async () => {
  const { page } = await openPage(env.run, { api: env.service.origin });
  const player = "http://127.0.0.1:8080/team/play/t1/0123456789abcdef0123456789abcdef";
  const held = {
    _id: "t1",
    flowName: "Buy a mug",
    baseUrl: "https://shop.test/?coupon=1",
    recording: { url: "http://127.0.0.1:8080/files/ab.mov", playerUrl: player },
    steps: [{ index: 0, text: "Pay", status: "failed", note: "It froze\nAt 02:05 in the recording (paused)\n" }],
  };
  const site = { address: "https://shop.test/checkout", width: 900, height: 800, scale: 2 };
  const text = await page.evaluate(
    async ([test, site]) =>
      (await import("/report.js")).bugReport(test, test.steps[0], {
        version: "0.1.0",
        engine: "E 1",
        screen: null,
        site,
      }),
    [held, site],
  );
  assert.match(text, new RegExp(`- Recording: <${player}\\?step=1&t=125> at 02:05 \\(paused\\)\n`));
  assert.match(text, /- Site: <https:\/\/shop\.test\/checkout>\n- Site window: 900 × 800 CSS pixels, scale 2\n/);

  // Before the movie is saved it has no address; the moment is known all the same.
  const running = await page.evaluate(
    async ([test]) => {
      (await import("/store.js")).state.project = { slug: "shop" };
      await (await import("/recording.js")).startRecording(test);
      const { bugReport } = await import("/report.js");
      return bugReport({ ...test, recording: null }, test.steps[0], { version: "0.1.0", engine: "E 1", screen: null });
    },
    [held],
  );
  assert.match(running, /- Recording: the recording is still running, at 02:05\n/);
  await page.context().close();
});

test("the report's steps reach back to every step the tester took, under the step during which each came", async () => {
  const { page } = await openPage(env.run, { api: env.service.origin });
  const text = await page.evaluate(async () => {
    const { keepSiteActivity } = await import("/activity.js");
    const { bugReport } = await import("/report.js");
    const action = (text) => ({ kind: "action", text, step: true });
    keepSiteActivity("t2", 0, [action('Click button "Add blue teapot"'), { kind: "console", text: "x", step: false }]);
    keepSiteActivity("t2", 1, [action('Click button "Pay"')]);
    const test = {
      _id: "t2",
      flowName: "Buy a teapot",
      baseUrl: "https://shop.test/",
      recording: null,
      steps: [
        { index: 0, text: "Add the teapot", status: "passed", note: "" },
        { index: 1, text: "Pay", status: "failed", note: 'Steps:\n1. Click button "Pay"\n' },
      ],
    };
    return bugReport(test, test.steps[1], { version: "0.1.0", engine: "E 1", screen: null });
  });
  assert.match(
    text,
    /### Steps\n\nDuring step 1, Add the teapot:\n\n1\. Click button "Add blue teapot"\n\nDuring step 2, Pay:\n\n2\. Click button "Pay"\n\n/,
  );
  await page.context().close();
});

test("File an issue opens the tracker's new-issue address with the report, cut at a line when too long", async () => {
  const { page } = await openNewTest(env.run, env.service, "Buy a mug", {
    answers: { "shell:environment": { value: environment } },
  });
  await clickAndRedraw(page, `[data-i="1"][data-mark] >> text=Broken`);
  await page.fill("#n1", "The basket stays empty");
  await page.click("[data-issue]");
  await page.waitForFunction(() => window.__bridge.calls.some((call) => call.command === "open_in_browser"));
  const opened = (await bridgeCalls(page)).find((call) => call.command === "open_in_browser").args.url;
  const url = new URL(opened);
  assert.equal(url.origin + url.pathname, "https://tracker.example/new");
  assert.match(url.searchParams.get("title"), /^Buy a mug: step 2, /);
  assert.match(url.searchParams.get("body"), /^## Buy a mug: step 2, .*\n\nThe basket stays empty\n/);

  const cut = await page.evaluate(async () => {
    const { issueAddress } = await import("/report.js");
    const body = Array.from({ length: 400 }, (_, i) => `- line ${i} of what the site did`).join("\n");
    const address = issueAddress("https://t.example/new?b={body}", "T", body, "https://p.example/play");
    return new URL(address).searchParams.get("b");
  });
  assert.ok(cut.length <= 7000, cut.length);
  assert.match(
    cut,
    /- line \d+ of what the site did\n\n\(Cut short here\. The recording and the whole note: <https:\/\/p\.example\/play>\)\n$/,
  );

  // A project without a tracker has no button.
  await page.evaluate(async () => {
    const { state } = await import("/store.js");
    delete state.project.issueUrl;
    state.changed(state.test._id);
  });
  assert.equal(await page.locator("[data-issue]").count(), 0);
  assert.equal(await page.locator("[data-report]").count(), 1);
  await page.context().close();
});
