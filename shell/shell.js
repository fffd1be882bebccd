// The start page: show the mark until the desk answers, then hand the window
// over to it; otherwise say so and keep asking.
(() => {
  "use strict";

  const PROBE_MS = 5000;
  const WAIT_MS = 8000;
  const LEAVE_MS = 15000;

  const page = document.querySelector(".page");
  const start = new URLSearchParams(location.search).get("start");
  let busy = false;

  const setState = (state) => {
    page.dataset.state = state;
  };

  // Any response counts, whatever its status: it is opaque and only proves
  // that the desk can be reached. A refusal by the policy counts as none.
  const probe = async () => {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), WAIT_MS);
    try {
      await fetch(start, {
        mode: "no-cors",
        cache: "no-store",
        credentials: "omit",
        signal: abort.signal,
      });
      return true;
    } catch {
      return false;
    } finally {
      clearTimeout(timer);
    }
  };

  const go = async () => {
    if (busy || !start) return;
    busy = true;
    if (await probe()) {
      location.replace(start);
      // Only fires when the desk never replaced this page.
      setTimeout(() => {
        setState("offline");
        busy = false;
      }, LEAVE_MS);
      return;
    }
    setState("offline");
    busy = false;
  };

  document.querySelector(".retry").addEventListener("click", () => {
    setState("going");
    go();
  });
  window.addEventListener("online", () => go());
  // Retries run behind the offline screen; only the button shows the line again.
  setInterval(() => {
    if (page.dataset.state === "offline") go();
  }, PROBE_MS);
  go();
})();
