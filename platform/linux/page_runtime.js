// The page's side of the window shell, injected before the page's own
// script. The page uses only window.radio:
//   radio.call(name, ...args)  -> Promise of the operation's result (rejects with its error text)
//   radio.on(event, fn)        -> function that unsubscribes; fn gets each payload
//   radio.minimise(), radio.toggleMaximise(), radio.quit()
//   radio.openURL(url)         -> opens http(s) URLs in the system browser
//   radio.setClipboard(text)   -> Promise of true when the text was copied
// Elements marked data-window-drag move the window (controls inside them
// do not); the window's edges resize it.
(() => {
  const handler = window.webkit.messageHandlers.radio;
  const post = (message) => handler.postMessage(JSON.stringify(message));
  const listeners = new Map();
  const edgeSize = 6;

  Object.defineProperty(window, "__radioEvent", {
    value: (name, text) => {
      const fns = listeners.get(name);
      if (!fns) return;
      const payload = JSON.parse(text);
      for (const fn of [...fns]) {
        try { fn(payload); } catch (e) { console.error(e); }
      }
    },
  });

  window.radio = Object.freeze({
    call: async (name, ...args) => {
      const answer = JSON.parse(await post({ op: "call", name, args }));
      if (answer.error !== undefined) throw new Error(answer.error);
      return answer.result;
    },
    on: (name, fn) => {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(fn);
      return () => listeners.get(name)?.delete(fn);
    },
    minimise: () => { post({ op: "minimise" }); },
    toggleMaximise: () => { post({ op: "toggleMaximise" }); },
    quit: () => { post({ op: "quit" }); },
    openURL: (url) => { post({ op: "openURL", url: String(url) }); },
    setClipboard: async (text) => JSON.parse(await post({ op: "clipboard", text: String(text) })) === true,
  });

  const edgeAt = (x, y) => {
    const w = window.innerWidth, h = window.innerHeight;
    const top = y < edgeSize, bottom = y >= h - edgeSize, left = x < edgeSize, right = x >= w - edgeSize;
    if (top && left) return "nw";
    if (top && right) return "ne";
    if (bottom && left) return "sw";
    if (bottom && right) return "se";
    if (top) return "n";
    if (bottom) return "s";
    if (left) return "w";
    if (right) return "e";
    return "";
  };
  const cursors = { n: "ns-resize", s: "ns-resize", e: "ew-resize", w: "ew-resize",
                    nw: "nwse-resize", se: "nwse-resize", ne: "nesw-resize", sw: "nesw-resize" };
  window.addEventListener("mousemove", (e) => {
    const edge = edgeAt(e.clientX, e.clientY);
    document.documentElement.style.cursor = edge ? cursors[edge] : "";
  }, true);
  window.addEventListener("mousedown", (e) => {
    if (e.button !== 0) return;
    const edge = edgeAt(e.clientX, e.clientY);
    if (edge) {
      e.preventDefault();
      post({ op: "resize", edge });
      return;
    }
    const target = e.target instanceof Element ? e.target : null;
    if (!target || !target.closest("[data-window-drag]")) return;
    if (target.closest("button, input, select, textarea, a, [data-window-nodrag]")) return;
    e.preventDefault();
    if (e.detail === 2) post({ op: "toggleMaximise" });
    else post({ op: "drag" });
  }, true);
})();
