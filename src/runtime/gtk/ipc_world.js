// The shell's end of the call channel, run in an isolated script world of the top document only.
// Page scripts cannot see this world, and its `location` is the document's real one: each call goes
// to the shell with that address, and the answer goes back to the page as a DOM event.
(() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const shell = handlers && handlers.zov;
  if (!shell) return;
  const answer = (id, ok, value) => {
    document.dispatchEvent(new CustomEvent("zov-ipc-answer", { detail: JSON.stringify({ id, ok, value }) }));
  };
  document.addEventListener("zov-ipc-call", (event) => {
    const call = event.detail;
    if (typeof call !== "string") return;
    let id;
    try {
      id = JSON.parse(call).id;
    } catch (_) {
      return;
    }
    if (typeof id !== "number") return;
    event.preventDefault();
    shell.postMessage(JSON.stringify({ url: location.href, call })).then(
      (reply) => {
        const got = JSON.parse(reply);
        answer(id, got.ok === true, got.value);
      },
      (error) => answer(id, false, String((error && error.message) || error)));
  });
  document.dispatchEvent(new CustomEvent("zov-ipc-ready"));
})();
