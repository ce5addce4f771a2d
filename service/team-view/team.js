// The team view's one script. Without it every mark still links to its moment (#t=SECONDS); with
// it, the marks stand on the recording's timeline and a click moves the player instead of
// opening the movie on its own.
const player = document.getElementById("player");
const timeline = document.querySelector(".timeline");
// A marker's height and the gap between rows, in CSS pixels (team.css).
const rowHeight = 24;
const gap = 4;

function moments() {
  return [...timeline.querySelectorAll("[data-seek]")].map((mark) => Number(mark.dataset.seek));
}

// Marks close together stack: each goes into the first row where it overlaps no other, so every
// one stays readable and clickable however close the marks fall.
function stackMarkers() {
  const rowEnds = [];
  for (const marker of timeline.querySelectorAll(".marker")) {
    const { left, right } = marker.getBoundingClientRect();
    let row = rowEnds.findIndex((end) => end + gap <= left);
    if (row < 0) row = rowEnds.push(right) - 1;
    rowEnds[row] = right;
    marker.style.top = `${6 + row * rowHeight}px`;
  }
  timeline.style.height = `${12 + rowEnds.length * rowHeight}px`;
}

// A movie still being read has no duration yet; its last mark then stands near the end.
function showTimeline() {
  const known = Number.isFinite(player.duration) && player.duration > 0;
  const end = known ? player.duration : Math.max(1, ...moments()) * 1.05;
  timeline.style.setProperty("--duration", String(end));
  timeline.hidden = false;
  stackMarkers();
}

if (player) {
  document.addEventListener("click", (event) => {
    const link = event.target.closest("[data-seek]");
    if (!link) return;
    event.preventDefault();
    player.currentTime = Number(link.dataset.seek);
    player.scrollIntoView({ block: "nearest" });
  });
  if (timeline) {
    showTimeline();
    player.addEventListener("durationchange", showTimeline);
    addEventListener("resize", stackMarkers);
  }
  // The player page's moment, also where a browser leaves the address's #t= aside.
  if (player.dataset.start) {
    const start = Number(player.dataset.start);
    const seek = () => {
      if (Math.abs(player.currentTime - start) > 0.5) player.currentTime = start;
    };
    if (player.readyState >= 1) seek();
    else player.addEventListener("loadedmetadata", seek, { once: true });
  }
}
