// The page's end of the shell's call channel, run first in the top document of every page:
// window[<the application's call-channel name>].invoke(cmd, args) hands the call to the shell's own script world through a DOM
// event on the document and resolves or rejects with the shell's answer. Who called is decided on
// the other side, from the document's real address; nothing written here can change it.
(() => {
  const doc = document;
  const apply = Reflect.apply;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const Custom = CustomEvent;
  const PromiseCtor = Promise;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isView = ArrayBuffer.isView;
  const BufferCtor = ArrayBuffer;
  const Bytes = Uint8Array;
  const fromCharCode = String.fromCharCode;
  const toBase64 = btoa;
  const MapCtor = Map;
  const { get: mapGet, set: mapSet, delete: mapDelete, forEach: mapForEach, clear: mapClear } = Map.prototype;
  const waiting = new MapCtor();  // id -> { resolve, reject }
  const unsent = new MapCtor();   // id -> call text the shell's side has not taken yet
  let next = 0;

  function send(id, text) {
    const event = new Custom("zov-ipc-call", { detail: text, cancelable: true });
    // The shell's side cancels each call it takes; one it did not see waits for its ready signal.
    if (apply(dispatch, doc, [event])) apply(mapSet, unsent, [id, text]);
  }

  apply(listen, doc, ["zov-ipc-ready", () => {
    const again = [];
    apply(mapForEach, unsent, [(text, id) => { again[again.length] = [id, text]; }]);
    apply(mapClear, unsent, []);
    for (let i = 0; i < again.length; i += 1) send(again[i][0], again[i][1]);
  }]);

  apply(listen, doc, ["zov-ipc-answer", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    let answer;
    try {
      answer = parse(detail);
    } catch (_) {
      return;
    }
    const entry = apply(mapGet, waiting, [answer.id]);
    if (!entry) return;
    apply(mapDelete, waiting, [answer.id]);
    if (answer.ok === true) entry.resolve(answer.value);
    else entry.reject(answer.value);
  }]);

  // Raw bytes travel as Base64; everything else as JSON.
  function rawOf(args) {
    let bytes = null;
    if (args instanceof BufferCtor) bytes = new Bytes(args);
    else if (isView(args)) bytes = new Bytes(args.buffer, args.byteOffset, args.byteLength);
    if (bytes === null) return null;
    let binary = "";
    for (let i = 0; i < bytes.length; i += 1) binary += fromCharCode(bytes[i]);
    return toBase64(binary);
  }

  function invoke(cmd, args) {
    return new PromiseCtor((resolve, reject) => {
      try {
        next += 1;
        const id = next;
        const raw = rawOf(args);
        const call = raw === null
          ? { id, cmd: "" + cmd, args: args === undefined ? null : args }
          : { id, cmd: "" + cmd, raw };
        const text = stringify(call);
        apply(mapSet, waiting, [id, { resolve, reject }]);
        send(id, text);
      } catch (e) {
        reject(e);
      }
    });
  }

  Object.defineProperty(window, "@IPC_GLOBAL@", {
    value: Object.freeze({ invoke }),
    configurable: true,
    enumerable: false,
    writable: false,
  });
})();
