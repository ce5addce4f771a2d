// What the tests read off captured pictures and movies.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

export function pngSize(bytes) {
  assert.equal(bytes.subarray(1, 4).toString("latin1"), "PNG", "not a PNG");
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

/** The container and length of a movie, as ffprobe reads them; `folder` takes a scratch copy. */
export async function probeMovie(bytes, folder) {
  const file = join(folder, "probed.mov");
  writeFileSync(file, bytes);
  const { stdout } = await run("ffprobe", ["-v", "error", "-show_entries", "format=format_name,duration", "-of", "json", file]);
  const { format } = JSON.parse(stdout);
  return { format: format.format_name, seconds: Number(format.duration) };
}
