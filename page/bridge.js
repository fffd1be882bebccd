// The page bridge: the shell runs this before any page script of every page it loads,
// as this expression followed by "(" + the window's BridgeConfig JSON + ", window);".
// On desk-origin pages it gives the page `__ZOV_DESKTOP__` and the key, notification,
// block-window and wallet adapters; elsewhere it only returns the pure helpers below.
(function zovDesktopBridge(config, root) {
  "use strict";

  // Replaced with the application identifier when the shell embeds this file.
  const APP_ID = "@ZOV_APP_ID@";

  const TRAY_WORDS = Object.freeze({ open: 48, stopAll: 48, quit: 48, running: 120, awayTitle: 120, awayBody: 300 });
  const LIVE_MAX = 999;
  const STOP_ALL_EVENT = "zov-desktop-stop-all";
  const WS_EVENT = "zov-desktop-ws";
  const NO_SHELL = "ZOV desktop: no shell";

  const SCALP_KEYS = Object.freeze([
    Object.freeze({ action: "buy", code: "KeyB", shift: true, label: "Shift B" }),
    Object.freeze({ action: "sell", code: "KeyS", shift: true, label: "Shift S" }),
    Object.freeze({ action: "close", code: "KeyC", shift: true, label: "Shift C" }),
    Object.freeze({ action: "cancelAll", code: "KeyX", shift: true, label: "Shift X" }),
    Object.freeze({ action: "arm", code: "KeyA", shift: true, label: "Shift A" }),
    Object.freeze({ action: "sizeUp", code: "ArrowUp", shift: true, label: "Shift \u2191" }),
    Object.freeze({ action: "sizeDown", code: "ArrowDown", shift: true, label: "Shift \u2193" }),
    Object.freeze({ action: "escape", code: "Escape", shift: false, label: "Esc" }),
  ]);
  const ORDER_ACTIONS = Object.freeze(["buy", "sell", "close"]);
  const FOCUS_SETTLE_MS = 400;
  const FIELD =
    "input, textarea, select, [contenteditable]:not([contenteditable='false']), [role='textbox'], " +
    "[role='combobox'], [role='spinbutton'], [role='searchbox']";
  const DIALOG =
    "dialog[open], [role='dialog'], [role='alertdialog'], [aria-modal='true'], [role='menu'], [role='listbox']";
  const DESK = ".movrak-scalp-keys";
  const REFERENCE = "[data-movrak-reference]";
  const OUT_MARK = "zov.window.tab.v1";
  const BLOCK_WINDOW_PREFIX = "zov-window-";
  const LOCALES = Object.freeze(["uk", "es", "fr", "id", "ja", "ko", "pt", "ru", "tr", "vi", "zh"]);

  const WALLET_ICON_SVG =
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">' +
    '<rect width="24" height="24" rx="6" fill="#FF681C"/>' +
    '<path d="M5 8.5h14v9H5z M5 8.5l2-3h10l2 3 M15 13h2" fill="none" stroke="#06050C" ' +
    'stroke-width="1.6" stroke-linejoin="round"/></svg>';
  const WALLET_INFO = Object.freeze({
    uuid: "7f1d3c52-5b0e-4a49-9d2c-1b6e0a3f8e21",
    rdns: APP_ID + ".browser",
    name: "Wallet in your browser",
    icon: "data:image/svg+xml," + encodeURIComponent(WALLET_ICON_SVG),
  });
  const ASKED = Object.freeze(["eth_requestAccounts", "eth_signTypedData_v4", "personal_sign"]);
  const SIGNED = Object.freeze([
    "HyperliquidTransaction:ApproveAgent",
    "HyperliquidTransaction:ApproveBuilderFee",
    "HyperliquidTransaction:UsdClassTransfer",
  ]);
  const WALLET_KEPT = "zov.desktop.wallet.v1";
  const ANSWER_POLL_MS = 400;
  const ANSWER_WAIT_MS = 150000;
  const ADDRESS = /^0x[0-9a-fA-F]{40}$/;
  const CHAIN = /^0x[0-9a-fA-F]{1,13}$/;
  const DEFAULT_CHAIN = "0xa4b1";

  // Text a shell field can carry: control runs become one space, trimmed, cut by code points.
  function line(value, limit) {
    let text;
    if (typeof value === "string") text = value;
    else if (value === undefined || value === null) text = "";
    else text = String(value);
    text = text.replace(/[\u0000-\u001f\u007f]+/g, " ").trim();
    if (text.length <= limit) return text;
    let out = "";
    let n = 0;
    for (const ch of text) {
      if (n === limit) break;
      out += ch;
      n += 1;
    }
    return out;
  }

  function liveOf(value) {
    let n;
    try {
      n = Math.floor(Number(value));
    } catch (_) {
      return 0; // a Symbol cannot be a count
    }
    return Number.isFinite(n) && n > 0 ? Math.min(n, LIVE_MAX) : 0;
  }

  function trayWordsOf(words) {
    if (typeof words !== "object" || words === null) return null;
    const out = {};
    for (const key of Object.keys(TRAY_WORDS)) out[key] = line(words[key], TRAY_WORDS[key]);
    return out;
  }

  function docId(win) {
    let bytes;
    try {
      bytes = win.crypto.getRandomValues(new Uint8Array(8));
    } catch (_) {
      bytes = [];
      for (let i = 0; i < 8; i += 1) bytes.push(Math.floor(Math.random() * 256));
    }
    let out = "";
    for (let i = 0; i < 8; i += 1) out += (bytes[i] & 255).toString(16).padStart(2, "0");
    return out;
  }

  function noteOf(title, options) {
    const o = typeof options === "object" && options !== null ? options : {};
    return {
      title: line(title, 120),
      body: line(o.body, 300),
      tag: line(o.tag, 120),
      urgent: o.requireInteraction === true,
    };
  }

  function actionOf(press) {
    if (!press || press.inField || press.inReference || press.ctrlKey || press.altKey || press.metaKey) return null;
    const shift = press.shiftKey === true;
    const entry = SCALP_KEYS.find((k) => k.code === press.code && k.shift === shift);
    if (!entry) return null;
    if (press.repeat && entry.action !== "sizeUp" && entry.action !== "sizeDown") return null;
    return entry.action;
  }

  function closestOf(node, selector) {
    try {
      return node && typeof node.closest === "function" ? node.closest(selector) : null;
    } catch (_) {
      return null;
    }
  }

  function inside(outer, node) {
    try {
      return !!node && typeof outer.contains === "function" && outer.contains(node);
    } catch (_) {
      return false; // not a node of the page (the window itself, say)
    }
  }

  function decide(input) {
    const i = input || {};
    if (!i.action || !i.desk || !i.trusted || i.taken) return "skip";
    const t = i.target;
    if (inside(i.desk, t)) return "skip";
    if (closestOf(t, FIELD) || closestOf(t, REFERENCE) || closestOf(t, DIALOG)) return "skip";
    if (i.modal || !i.focused || !i.visible) return "skip";
    if (ORDER_ACTIONS.includes(i.action) && !(i.sinceFront >= FOCUS_SETTLE_MS)) return "skip";
    return "forward";
  }

  function localePrefix(pathname) {
    if (typeof pathname !== "string") return "";
    const m = /^\/([a-z]{2})(?:\/|$)/.exec(pathname);
    return m && LOCALES.includes(m[1]) ? "/" + m[1] : "";
  }

  function chainOf(value) {
    if (typeof value !== "string" || !CHAIN.test(value)) return null;
    const n = parseInt(value.slice(2), 16);
    return n > 0 && Number.isSafeInteger(n) ? "0x" + n.toString(16) : null;
  }

  function signable(json) {
    if (typeof json !== "string") return false;
    let data;
    try {
      data = JSON.parse(json);
    } catch (_) {
      return false;
    }
    return (
      typeof data === "object" &&
      data !== null &&
      typeof data.domain === "object" &&
      data.domain !== null &&
      data.domain.name === "HyperliquidSignTransaction" &&
      SIGNED.includes(data.primaryType)
    );
  }

  function refusal(code, message) {
    const e = new Error(message);
    e.code = code;
    return e;
  }

  function answered(method, answer) {
    if (answer && answer.error !== undefined && answer.error !== null) {
      const err = typeof answer.error === "object" ? answer.error : {};
      const code = typeof err.code === "number" && Number.isFinite(err.code) && err.code !== 0 ? err.code : 4001;
      throw refusal(code, line(err.message, 200) || "Declined.");
    }
    const result = answer ? answer.result : undefined;
    if (method === "eth_requestAccounts") return { accounts: result, chain: chainOf(answer ? answer.chain : null) };
    return result;
  }

  function now() {
    const perf = root && root.performance;
    return perf && typeof perf.now === "function" ? perf.now() : Date.now();
  }

  const api = Object.freeze({
    SCALP_KEYS, ORDER_ACTIONS, FOCUS_SETTLE_MS, WALLET_INFO, ASKED, SIGNED, STOP_ALL_EVENT, WS_EVENT,
    TRAY_WORDS, LIVE_MAX, actionOf, decide, noteOf, chainOf, answered, signable, liveOf, trayWordsOf,
    docId, localePrefix, line,
  });

  // The shell's call object is taken once and hidden, so later page scripts get no raw handle
  // and cannot swap the one the bridge talks through.
  let ipc = null;
  let ipcInvoke = null;
  try {
    const found = root ? root.__ZOV_IPC__ : undefined;
    if (found && typeof found.invoke === "function") {
      ipc = found;
      ipcInvoke = found.invoke;
    }
    if (root && found !== undefined) delete root.__ZOV_IPC__;
  } catch (_) {
    // a handle that cannot be removed stays; the shell still checks every caller
  }
  const apply = Reflect.apply;

  function invoke(cmd, args) {
    if (!ipcInvoke) return Promise.reject(new Error(NO_SHELL));
    try {
      return Promise.resolve(apply(ipcInvoke, ipc, [cmd, args || {}]));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  // Argument conversion can throw (a Symbol, a hostile toString); the page then gets a rejection.
  function send(cmd, argsOf) {
    let args;
    try {
      args = argsOf();
    } catch (e) {
      return Promise.reject(e);
    }
    return invoke(cmd, args);
  }

  function errorText(e) {
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    try {
      return String(e);
    } catch (_) {
      return "";
    }
  }

  function subscription() {
    const listeners = [];
    return {
      add(listener) {
        if (typeof listener !== "function") return function () {};
        listeners.push(listener);
        return function () {
          const at = listeners.indexOf(listener);
          if (at >= 0) listeners.splice(at, 1);
        };
      },
      emit(...args) {
        for (const listener of listeners.slice()) {
          try {
            listener(...args);
          } catch (_) {
            // one listener's fault is not the next one's
          }
        }
      },
    };
  }

  let pathname = "";
  try {
    if (!config || config.v !== 1 || !root || !root.location || root.location.origin !== config.origin) return api;
    if (root.__ZOV_DESKTOP__) return api;
    pathname = String(root.location.pathname || "");
  } catch (_) {
    return api;
  }

  const role = config.role === "block" ? "block" : "desk";
  const desk = role === "desk";
  const first = config.first === true;
  const platform = line(config.platform, 16);
  const thisDoc = docId(root);

  let vault;
  let pilot;
  let network;
  let windows;
  if (desk) {
    if (config.vault === true) {
      vault = Object.freeze({
        get: (id) => send("zov_vault_get", () => ({ id })),
        put: (id, value) => send("zov_vault_put", () => ({ id, value })),
        putIfAbsent: (id, value) => send("zov_vault_put_if_absent", () => ({ id, value })),
        delete: (id) => send("zov_vault_delete", () => ({ id })),
      });
    }
    const stopAll = subscription();
    const sockets = subscription();
    pilot = Object.freeze({
      first,
      lease: (account) => send("zov_pilot_lease", () => ({ account: String(account) })),
      release: (account) => send("zov_pilot_release", () => ({ account: String(account) })),
      live: (count, words) =>
        send("zov_pilot_live", () => ({ live: liveOf(count), words: trayWordsOf(words), doc: thisDoc })),
      onStopAll: (listener) => stopAll.add(listener),
    });
    network = Object.freeze({
      getConfig: () => send("zov_net_get", () => ({})),
      setConfig: (cfg) => send("zov_net_set", () => ({ config: cfg })),
      ping: (cfg) => send("zov_net_ping", () => ({ config: cfg || null })),
      exchange: (body) => send("zov_net_exchange", () => ({ body: String(body) })),
      info: (body) => send("zov_net_info", () => ({ body: String(body) })),
      wsOpen: (url) => send("zov_net_ws_open", () => ({ url: String(url) })),
      wsSend: (id, data) => send("zov_net_ws_send", () => ({ id: Number(id), data: String(data) })),
      wsClose: (id) => send("zov_net_ws_close", () => ({ id: Number(id) })),
      onWsEvent: (listener) => sockets.add(listener),
    });
    windows = Object.freeze({
      open: (path, reuse) =>
        send("zov_new_desk", () =>
          typeof path === "string" && path.startsWith("/") ? { path, reuse: reuse === true } : {}),
      close: () => send("zov_close_desk", () => ({})),
    });
    root.addEventListener(STOP_ALL_EVENT, () => stopAll.emit());
    root.addEventListener(WS_EVENT, (event) => {
      const detail = event ? event.detail : null;
      if (typeof detail === "object" && detail !== null) sockets.emit(detail);
    });
  }

  Object.defineProperty(root, "__ZOV_DESKTOP__", {
    value: Object.freeze({
      v: 1,
      version: line(config.version, 32),
      platform,
      role,
      vault,
      pilot,
      network,
      windows,
    }),
    writable: false,
    enumerable: false,
    configurable: false,
  });

  function attempt(fn) {
    try {
      fn();
    } catch (_) {
      // the page platform lacks what this needs; the rest of the bridge goes on
    }
  }

  if (desk) attempt(installWallet);
  attempt(installNotifications);
  attempt(installWindows);
  attempt(installKeys);
  return api;

  function installWallet() {
    const host = String(root.location.hostname || "");
    const DEPOSIT = "Deposit from " + host + " in your browser.";
    const MOVE_FUNDS = "Deposit or withdraw from " + host + " in your browser.";
    const NOT_HERE = "Not in ZOV desktop.";
    const NO_ANSWER = "Your wallet in the browser did not answer.";
    const TOOK_PLACE = "A newer request in your browser took its place.";
    const NOT_OPENED = "Your browser did not open.";
    const CONNECT_FIRST = "Connect this account first.";

    const events = new Map();
    let pending = null;
    let kept = read();

    function storage() {
      try {
        return root.localStorage;
      } catch (_) {
        return null;
      }
    }

    function read() {
      let record;
      try {
        const store = storage();
        const text = store ? store.getItem(WALLET_KEPT) : null;
        record = typeof text === "string" ? JSON.parse(text) : null;
      } catch (_) {
        record = null;
      }
      if (typeof record !== "object" || record === null) return { account: null, chain: null };
      return {
        account: typeof record.account === "string" && ADDRESS.test(record.account) ? record.account : null,
        chain: chainOf(record.chain),
      };
    }

    function current() {
      return kept.chain || DEFAULT_CHAIN;
    }

    function emit(name, value) {
      const set = events.get(name);
      if (!set) return;
      for (const listener of Array.from(set)) {
        try {
          listener(value);
        } catch (_) {
          // a faulty listener does not keep the others from hearing it
        }
      }
    }

    function adopt(next) {
      const account = kept.account;
      const chain = current();
      kept = { account: next.account, chain: next.chain };
      if (kept.account !== account) emit("accountsChanged", kept.account ? [kept.account] : []);
      if (current() !== chain) emit("chainChanged", current());
    }

    function keep(next) {
      const merged = {
        account: next.account === undefined ? kept.account : next.account,
        chain: next.chain === undefined ? kept.chain : next.chain,
      };
      try {
        storage().setItem(WALLET_KEPT, JSON.stringify(merged));
      } catch (_) {
        // kept for this window only; the next start asks again
      }
      adopt(merged);
    }

    function wait(ms) {
      return new Promise((resolve) => root.setTimeout(resolve, ms));
    }

    async function ask(method, params) {
      const account = method === "eth_requestAccounts" ? null : kept.account;
      let id;
      try {
        id = await invoke("zov_wallet_ask", { ask: { method, params, account, chain: current() } });
      } catch (e) {
        throw refusal(-32603, line(errorText(e), 120) || NOT_OPENED);
      }
      pending = id;
      const deadline = now() + ANSWER_WAIT_MS;
      try {
        for (;;) {
          await wait(ANSWER_POLL_MS);
          let answer;
          try {
            answer = await invoke("zov_wallet_answer", { id });
          } catch (e) {
            if (errorText(e).includes("replaced")) throw refusal(4001, TOOK_PLACE);
            throw refusal(-32603, NO_ANSWER);
          }
          if (answer) return answered(method, answer);
          if (now() > deadline) {
            invoke("zov_wallet_cancel", { id }).catch(() => {});
            throw refusal(-32603, NO_ANSWER);
          }
        }
      } finally {
        if (pending === id) pending = null;
      }
    }

    async function connect() {
      const got = await ask("eth_requestAccounts", []);
      const account = Array.isArray(got.accounts) ? got.accounts[0] : undefined;
      // the shell checks the answer's shape; a broken one must not become the kept account
      if (typeof account !== "string" || !ADDRESS.test(account)) throw refusal(-32603, NO_ANSWER);
      keep({ account, chain: got.chain || undefined });
      return [kept.account];
    }

    async function sign(method, params) {
      const address = method === "personal_sign" ? params[1] : params[0];
      if (!kept.account || typeof address !== "string" || address.toLowerCase() !== kept.account.toLowerCase()) {
        throw refusal(4100, CONNECT_FIRST);
      }
      if (method === "eth_signTypedData_v4" && !signable(params[1])) throw refusal(4200, MOVE_FUNDS);
      return ask(method, params);
    }

    async function request(args) {
      const method = args && typeof args.method === "string" ? args.method : "";
      const params = args && Array.isArray(args.params) ? args.params : [];
      switch (method) {
        case "eth_accounts":
          return kept.account ? [kept.account] : [];
        case "eth_chainId":
          return current();
        case "net_version":
          return String(parseInt(current().slice(2), 16));
        case "wallet_switchEthereumChain":
        case "wallet_addEthereumChain":
        case "eth_sendTransaction":
          throw refusal(4200, DEPOSIT);
        case "eth_requestAccounts":
          return connect();
        case "eth_signTypedData_v4":
        case "personal_sign":
          return sign(method, params);
        default:
          throw refusal(4200, NOT_HERE);
      }
    }

    const provider = Object.freeze({
      isZovDesktop: true,
      request,
      on(event, listener) {
        if (typeof listener !== "function") return provider;
        const name = String(event);
        if (!events.has(name)) events.set(name, new Set());
        events.get(name).add(listener);
        return provider;
      },
      removeListener(event, listener) {
        const set = events.get(String(event));
        if (set) set.delete(listener);
        return provider;
      },
    });
    const announcement = Object.freeze({ info: WALLET_INFO, provider });

    function announce() {
      root.dispatchEvent(new root.CustomEvent("eip6963:announceProvider", { detail: announcement }));
    }

    root.addEventListener("eip6963:requestProvider", announce);
    root.addEventListener("storage", (event) => {
      if (!event || (event.key !== WALLET_KEPT && event.key !== null)) return;
      const store = storage();
      if (event.storageArea && store && event.storageArea !== store) return;
      adopt(read());
    });
    root.addEventListener("pagehide", () => {
      if (pending === null) return;
      const id = pending;
      pending = null;
      invoke("zov_wallet_cancel", { id }).catch(() => {});
    });
    announce();
  }

  function installNotifications() {
    const notify = (title, options) => invoke("zov_notify", { note: noteOf(title, options) });

    function DesktopNotification(title, options) {
      if (!new.target) throw new TypeError("Failed to construct 'Notification': use 'new'.");
      const note = noteOf(title, options);
      this.title = note.title;
      this.body = note.body;
      this.tag = note.tag;
      this.data = typeof options === "object" && options !== null ? options.data : undefined;
      this.onclick = null;
      this.onshow = null;
      this.onerror = null;
      this.onclose = null;
      const self = this;
      const call = (name) => {
        const handler = self[name];
        if (typeof handler !== "function") return;
        try {
          handler.call(self);
        } catch (_) {
          // the page's handler fault stays in the page
        }
      };
      invoke("zov_notify", { note }).then(
        () => call("onshow"),
        () => call("onerror"),
      );
    }
    const nothing = function () {};
    Object.defineProperty(DesktopNotification, "permission", { get: () => "granted", enumerable: true });
    DesktopNotification.requestPermission = function requestPermission(done) {
      if (typeof done === "function") {
        try {
          done("granted");
        } catch (_) {
          // as above
        }
      }
      return Promise.resolve("granted");
    };
    DesktopNotification.maxActions = 0;
    DesktopNotification.prototype.close = nothing;
    DesktopNotification.prototype.addEventListener = nothing;
    DesktopNotification.prototype.removeEventListener = nothing;
    Object.defineProperty(root, "Notification", {
      value: DesktopNotification,
      writable: true,
      configurable: true,
      enumerable: false,
    });

    const Registration = root.ServiceWorkerRegistration;
    if (typeof Registration === "function" && Registration.prototype) {
      Object.defineProperty(Registration.prototype, "showNotification", {
        value: function showNotification(title, options) {
          return notify(title, options).then(() => undefined);
        },
        writable: true,
        configurable: true,
        enumerable: false,
      });
    }
  }

  function replaceClose(cmd) {
    Object.defineProperty(root, "close", {
      value: function close() {
        invoke(cmd, {}).catch(() => {});
      },
      writable: true,
      configurable: true,
      enumerable: false,
    });
  }

  function installWindows() {
    // Without Document Picture-in-Picture the desk opens a block on its own page, which the shell
    // turns into a native window.
    attempt(() => {
      delete Object.getPrototypeOf(root).documentPictureInPicture;
    });
    Object.defineProperty(root, "documentPictureInPicture", {
      value: undefined,
      writable: false,
      configurable: true,
      enumerable: false,
    });
    if (role === "block") {
      attempt(() => {
        const name = typeof root.name === "string" ? root.name : "";
        if (!name.startsWith(BLOCK_WINDOW_PREFIX)) root.name = BLOCK_WINDOW_PREFIX + line(config.block, 32);
      });
      attempt(() => root.sessionStorage.setItem(OUT_MARK, "1"));
      replaceClose("zov_close_block");
    } else if (!first && pathname.endsWith("/desk/popout")) {
      replaceClose("zov_close_desk");
    }
  }

  function drawn(el) {
    return typeof el.getClientRects !== "function" || el.getClientRects().length > 0;
  }

  function installKeys() {
    const doc = root.document;
    const mac = platform === "macos";
    let frontAt = -Infinity;

    root.addEventListener(
      "focus",
      (event) => {
        if (event.target === root || event.target === doc) frontAt = now();
      },
      true,
    );

    root.addEventListener("keydown", (event) => {
      if (!event.isTrusted || event.defaultPrevented) return;
      const primary = mac ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey;
      if (desk && !event.repeat && primary && !event.altKey) {
        if (event.code === "KeyN" && !event.shiftKey) {
          event.preventDefault();
          invoke("zov_new_desk", {}).catch(() => {});
          return;
        }
        const page = event.shiftKey ? { KeyS: "/screener", KeyJ: "/journal" }[event.code] : undefined;
        if (page) {
          event.preventDefault();
          const path = localePrefix(String(root.location.pathname || "")) + page;
          invoke("zov_new_desk", { path, reuse: true }).catch(() => {});
          return;
        }
      }
      const target = event.target;
      const action = actionOf({
        code: event.code,
        shiftKey: event.shiftKey,
        ctrlKey: event.ctrlKey,
        altKey: event.altKey,
        metaKey: event.metaKey,
        repeat: event.repeat,
        inField: !!closestOf(target, FIELD),
        inReference: !!closestOf(target, REFERENCE),
      });
      if (!action) return;
      const deskEl = Array.from(doc.querySelectorAll(DESK)).find(drawn) || null;
      const verdict = decide({
        action,
        target,
        desk: deskEl,
        trusted: event.isTrusted,
        taken: event.defaultPrevented,
        focused: typeof doc.hasFocus === "function" ? doc.hasFocus() : true,
        visible: doc.visibilityState === "visible",
        modal: Array.from(doc.querySelectorAll(DIALOG)).some(drawn),
        sinceFront: now() - frontAt,
      });
      if (verdict !== "forward") return;
      if (action !== "escape") event.preventDefault();
      deskEl.dispatchEvent(
        new root.KeyboardEvent("keydown", {
          key: event.key,
          code: event.code,
          shiftKey: event.shiftKey,
          bubbles: true,
          cancelable: true,
          composed: true,
        }),
      );
    });
  }
});
