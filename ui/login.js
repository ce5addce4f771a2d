// Logging in with a code sent by e-mail.
import { app, brand, draw, errorLine, esc, messageOf, on } from "./frame.js";
import { showProjects } from "./projects.js";
import { api, isObject, usable } from "./service.js";
import { state } from "./store.js";

// Whoever ends the token (the tester, or a service that refused it) leaves the tester here.
state.addEventListener("loggedout", (event) => showLogin(event.detail.message ?? ""));

export function showLogin(error = "", email = "") {
  app.className = "narrow";
  draw(`${brand()}
<form class="card stack" id="login">
  <div><h1>Log in</h1><p class="subtle">We email you a 7-character code. No password needed.</p></div>
  <div>
    <label class="l" for="email">Email</label>
    <span class="hint">The address of your Korvane account.</span>
    <input id="email" type="email" autocomplete="email" required placeholder="you@company.com" value="${esc(email)}">
  </div>
  ${errorLine(error)}
  <button type="submit" class="btn primary full">Email me a code</button>
</form>`);
  document.getElementById("login").addEventListener("submit", (event) => {
    event.preventDefault();
    const address = document.getElementById("email").value.trim();
    api("POST", "/v1/auth/login/start", { email: address }).then(
      () => showCode(address),
      (e) => showLogin(messageOf(e), address),
    );
  });
}

function showCode(email, error = "") {
  app.className = "narrow";
  draw(`${brand()}
<form class="card stack" id="verify">
  <div><h1>Check your email</h1><p class="subtle">We sent a 7-character code to ${esc(email)}.</p></div>
  <div>
    <label class="l" for="code">Code</label>
    <span class="hint">It works for 15 minutes.</span>
    <input id="code" placeholder="ABC2DEF" maxlength="9" autocomplete="one-time-code" required style="font-family:ui-monospace,monospace;font-size:18px;letter-spacing:.3em;text-transform:uppercase;text-align:center">
  </div>
  ${errorLine(error)}
  <button type="submit" class="btn primary full">Log in</button>
  <button type="button" class="btn ghost full" id="other">Use another email</button>
</form>`);
  const field = document.getElementById("code");
  field.focus();
  document.getElementById("verify").addEventListener("submit", (event) => {
    event.preventDefault();
    api("POST", "/v1/auth/login/verify", { email, code: field.value })
      .then((reply) => usable(reply, (r) => isObject(r) && typeof r.token === "string" && r.token !== ""))
      .then(
        (reply) => {
          state.logIn(reply.token, reply.user);
          showProjects();
        },
        (e) => showCode(email, messageOf(e)),
      );
  });
  on("other", () => showLogin("", email));
}
