// Injected before the page's own script. The page talks to the program
// through the script message handler "radio" and window.__radioHost (see
// frontend/src/host.js); what this adds is the frameless window's moving
// and resizing, which WebKitGTK does not do by itself:
//  - the style sheets' -webkit-app-region rules: pressing on an element
//    whose nearest marked ancestor is "drag" moves the window, a double
//    click there toggles maximise;
//  - the window's edges resize it.
(() => {
  const handler = window.webkit?.messageHandlers?.radio;
  if (!handler) return;
  const post = (method, args = []) => handler.postMessage(JSON.stringify({ id: 0, method, args }));
  const edgeSize = 6;
  let regions = [];  // [{selector, drag}]

  // WebKitGTK drops the property it does not know from the CSS object
  // model, so the rules are read from the style sheets' own text.
  const collect = (text) => {
    const rule = /([^{}]+)\{([^}]*)\}/g;
    let m;
    while ((m = rule.exec(text)) !== null) {
      const decl = /-webkit-app-region\s*:\s*(no-drag|drag)/.exec(m[2]);
      if (!decl) continue;
      const selector = m[1].replace(/\/\*[\s\S]*?\*\//g, "").trim();
      if (selector.startsWith("@")) continue;
      regions.push({ selector, drag: decl[1] === "drag" });
    }
  };
  const load = async () => {
    regions = [];
    for (const el of document.querySelectorAll('style, link[rel="stylesheet"]')) {
      try {
        collect(el.tagName === "STYLE" ? el.textContent : await (await fetch(el.href)).text());
      } catch (e) {
        console.error("app regions:", e);
      }
    }
  };
  document.addEventListener("DOMContentLoaded", load);

  const region = (el) => {
    for (let n = el; n && n.nodeType === 1; n = n.parentElement) {
      for (const r of regions) {
        try {
          if (n.matches(r.selector)) return r.drag;
        } catch {
          // A selector this engine cannot match marks nothing.
        }
      }
    }
    return false;
  };

  const edgeAt = (x, y) => {
    const w = window.innerWidth, h = window.innerHeight;
    const ns = y < edgeSize ? "n" : y >= h - edgeSize ? "s" : "";
    const ew = x < edgeSize ? "w" : x >= w - edgeSize ? "e" : "";
    return ns + ew;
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
      post("win.resize", [edge]);
      return;
    }
    if (!(e.target instanceof Element) || !region(e.target)) return;
    e.preventDefault();
    post(e.detail === 2 ? "win.toggleMaximise" : "win.drag");
  }, true);
})();
