// The processor time of a process and what runs under it, as /proc counts it.
import { readFileSync } from "node:fs";

export const ticksPerSecond = 100; // USER_HZ, as /proc/<pid>/stat counts

// The process and every process under it (ffmpeg under the tool).
export function family(pid) {
  let children = [];
  try {
    children = readFileSync(`/proc/${pid}/task/${pid}/children`, "latin1").trim().split(/\s+/).filter(Boolean);
  } catch {}
  return [pid, ...children.flatMap((child) => family(Number(child)))];
}

// utime + stime of the living processes, in clock ticks.
export function processorTicks(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      // The fields after the command name, which is in brackets and may hold spaces.
      const fields = readFileSync(`/proc/${pid}/stat`, "latin1").split(") ")[1].split(" ");
      total += Number(fields[11]) + Number(fields[12]);
    } catch {}
  }
  return total;
}
