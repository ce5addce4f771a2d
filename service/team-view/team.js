// The team view's one script. Without it every mark still links to its moment (#t=SECONDS); with
// it, the marks stand on the recording's timeline and a click moves the player instead of
// opening the movie on its own.
const player = document.getElementById("player");
const timeline = document.querySelector(".timeline");

function moments() {
  return [...timeline.querySelectorAll("[data-seek]")].map((mark) => Number(mark.dataset.seek));
}

// A movie still being read has no duration yet; its last mark then stands near the end.
function showTimeline() {
  const known = Number.isFinite(player.duration) && player.duration > 0;
  const end = known ? player.duration : Math.max(1, ...moments()) * 1.05;
  timeline.style.setProperty("--duration", String(end));
  timeline.hidden = false;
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
  }
}
