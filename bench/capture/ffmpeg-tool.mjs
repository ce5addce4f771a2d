// The environment that gives an app the capture tool as it was before it took stills and
// movies itself (build/bench/capture/ffmpeg-tool/screencapture, both through the ffmpeg
// program): its folder comes before the app's own tool on PATH.
import { join } from "node:path";
import { binDir } from "../../tests/e2e/support/app.mjs";

export const throughFfmpeg = { PATH: `${join(binDir, "../bench/capture/ffmpeg-tool")}:${process.env.PATH}` };
