// What the tests read off captured pictures and movies.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { createServer } from "node:http";
import { readFileSync, writeFileSync, writeSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { inflateSync } from "node:zlib";
import { chromium } from "playwright-core";

const run = promisify(execFile);

// The head of a movie of `size` bytes that the service takes for QuickTime, written at the start
// of the open file `fd`: an 'ftyp' box of brand "qt  ", then one 'mdat' box over the rest.
export function writeQuickTimeHead(fd, size) {
  const head = Buffer.alloc(28);
  head.writeUInt32BE(20, 0);
  head.write("ftypqt  \0\0\0\0qt  ", 4, "latin1");
  head.writeUInt32BE(size - 20, 20);
  head.write("mdat", 24, "latin1");
  writeSync(fd, head, 0, head.length, 0);
  return head.length;
}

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

/** The movie's last frame as a PNG: ffmpeg writes each frame over the one before. `folder` takes the scratch files. */
export async function lastFrameOf(bytes, folder) {
  const movie = join(folder, "last-frame.mov"), still = join(folder, "last-frame.png");
  writeFileSync(movie, bytes);
  await run("ffmpeg", ["-v", "error", "-y", "-i", movie, "-update", "1", "-pix_fmt", "rgb24", still]);
  return decodePng(readFileSync(still));
}

/** { width, height, rgb(x, y) } of an 8-bit RGB or RGBA PNG without interlacing, as we write them. */
export function decodePng(bytes) {
  const { width, height } = pngSize(bytes);
  const depth = bytes[24], colourType = bytes[25], interlace = bytes[28];
  assert.ok(depth === 8 && (colourType === 2 || colourType === 6) && interlace === 0,
    `PNG of depth ${depth}, colour type ${colourType}, interlace ${interlace}`);
  const channels = colourType === 6 ? 4 : 3;
  const chunks = [];
  for (let at = 8; at < bytes.length; ) {
    const length = bytes.readUInt32BE(at);
    if (bytes.subarray(at + 4, at + 8).toString("latin1") === "IDAT") chunks.push(bytes.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const filtered = inflateSync(Buffer.concat(chunks));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = filtered[y * (stride + 1)];
    const line = filtered.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const left = i >= channels ? pixels[y * stride + i - channels] : 0;
      const up = y > 0 ? pixels[(y - 1) * stride + i] : 0;
      const upLeft = y > 0 && i >= channels ? pixels[(y - 1) * stride + i - channels] : 0;
      const predictor = [0, left, up, (left + up) >> 1, paeth(left, up, upLeft)][filter];
      pixels[y * stride + i] = (line[i] + predictor) & 0xff;
    }
  }
  const rgb = (x, y) => [...pixels.subarray((y * width + x) * channels, (y * width + x) * channels + 3)];
  return { width, height, rgb };
}

function paeth(a, b, c) {
  const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

/**
 * How Chromium plays the movie from a loopback server: its length as the browser reads it, the
 * seconds from play() until it has ended, and the frames it presented meanwhile.
 */
export async function playInChromium(bytes) {
  const server = createServer((request, response) => {
    if (request.url === "/movie.mov") response.writeHead(200, { "content-type": "video/quicktime" }).end(bytes);
    else response.writeHead(200, { "content-type": "text/html" }).end("<video muted src=/movie.mov></video>");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu"] });
  try {
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    return await page.evaluate(async () => {
      const video = document.querySelector("video");
      if (video.readyState < 1) {
        await new Promise((resolve, reject) => {
          video.onloadedmetadata = resolve;
          video.onerror = () => reject(new Error(`Chromium cannot read the movie: ${video.error.message}`));
        });
      }
      let frames = 0;
      const count = () => { frames++; video.requestVideoFrameCallback(count); };
      video.requestVideoFrameCallback(count);
      const start = performance.now();
      await video.play();
      await new Promise((resolve) => (video.onended = resolve));
      return { seconds: video.duration, playedSeconds: (performance.now() - start) / 1000, frames };
    });
  } finally {
    await browser.close();
    server.close();
  }
}

// The colours of tests/fixtures/site/pages/quadrants.html, one per quarter of the window.
export const quadrants = { topLeft: [200, 30, 30], topRight: [30, 160, 60], bottomLeft: [40, 60, 200], bottomRight: [230, 200, 40] };

// Every pixel of the picture but those on the lines between the quarters, which may fall half a
// pixel either way, must be its quarter's colour: the picture is the page, all of it, and only it.
export function assertShowsQuadrants(picture) {
  const { width, height } = picture;
  let wrong = 0, first = "";
  for (let y = 0; y < height; y++) {
    if (Math.abs(y - height / 2) < 1) continue;
    for (let x = 0; x < width; x++) {
      if (Math.abs(x - width / 2) < 1) continue;
      const expected = quadrants[(y < height / 2 ? "top" : "bottom") + (x < width / 2 ? "Left" : "Right")];
      const found = picture.rgb(x, y);
      if (found.some((value, i) => value !== expected[i])) {
        if (!wrong) first = `(${x}, ${y}) is ${found}, expected ${expected}`;
        wrong++;
      }
    }
  }
  assert.equal(wrong, 0, `${wrong} pixels of ${width} x ${height} are not the page's; first ${first}`);
}
