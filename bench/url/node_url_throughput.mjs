// Node's built-in URL over the corpus the C++ side wrote; prints the median
// time of one pass in nanoseconds.
import { readFileSync } from "node:fs";

const [corpusPath, roundsText, warmupText] = process.argv.slice(2);
const corpus = JSON.parse(readFileSync(corpusPath, "utf8"));
const parses = corpus.map(([input, base]) => URL.canParse(input, base ?? undefined));

// Failures go through canParse so that both sides do one parse per entry
// without paying for an exception.
function pass() {
  let sink = 0;
  for (let i = 0; i < corpus.length; i++) {
    const [input, base] = corpus[i];
    if (parses[i]) sink += new URL(input, base ?? undefined).href.length;
    else sink += URL.canParse(input, base ?? undefined) ? 1 : 0;
  }
  return sink;
}

let sink = 0;
for (let i = 0; i < Number(warmupText); i++) sink += pass();
const times = [];
for (let i = 0; i < Number(roundsText); i++) {
  const start = process.hrtime.bigint();
  sink += pass();
  times.push(Number(process.hrtime.bigint() - start));
}
times.sort((a, b) => a - b);
console.log(JSON.stringify({ median_ns: times[times.length >> 1], sink }));
