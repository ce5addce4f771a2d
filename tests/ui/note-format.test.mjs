// A step's note, line by line, as the page reads it: held to the cases the team view is held to.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { openPage } from "./support/browser.mjs";
import { useBrowserAndService } from "./support/setup.mjs";

const env = useBrowserAndService({ servicePerTest: false });
const { cases } = JSON.parse(readFileSync(new URL("../data/note-blocks.json", import.meta.url), "utf8"));

test("each line of a note is read as the team view reads it", async () => {
  const { page } = await openPage(env.run, { api: env.service.origin });
  const read = await page.evaluate(
    async (notes) => {
      const { noteLines } = await import("/note-format.js");
      return notes.map((note) => noteLines(note).map(({ kind, text }) => [kind, text]));
    },
    cases.map((c) => c.note),
  );
  cases.forEach((c, i) => assert.deepEqual(read[i], c.lines, c.name));
  await page.context().close();
});

test("what a mark writes reads back as the same moment, steps and site's lines", async () => {
  const { page } = await openPage(env.run, { api: env.service.origin });
  const parts = await page.evaluate(async () => {
    const { markLines, readNote, withMarkLines } = await import("/note-format.js");
    const steps = Array.from({ length: 25 }, (_, i) => `Click "Item ${i + 1}"`);
    const lines = markLines({ moment: { seconds: 3723.9, paused: true }, steps, activity: ["Console: boom"] });
    return readNote(withMarkLines("It froze", lines));
  });
  assert.deepEqual(parts.own, ["It froze", ""]);
  assert.deepEqual(parts.moment, { clock: "1:02:03", seconds: 3723, paused: true });
  // A long run keeps how it began and how it ended.
  assert.equal(parts.steps.length, 21);
  assert.deepEqual(parts.steps.slice(9, 12), ['10. Click "Item 10"', "(5 steps left out)", '16. Click "Item 16"']);
  assert.deepEqual(parts.activity, ["Console: boom"]);
  await page.context().close();
});
