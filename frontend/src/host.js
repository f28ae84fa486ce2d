// The one seam between the page and the program.
//
// In the program's window (WebKitGTK) the page posts each request as JSON
// text to the script message handler "radio":
//   {"id": 7, "method": "Bootstrap", "args": []}
// Window operations use the same channel with the methods "win.minimise",
// "win.toggleMaximise", "win.quit", "win.openURL" [url] and
// "win.setClipboard" [text] (answers a boolean).
// The program answers and emits events by calling the fixed function
// window.__radioHost.deliver(text) with one JSON text argument, never by
// splicing data into script:
//   {"id": 7, "result": ...} | {"id": 7, "error": "text"}
//   {"event": "player", "payload": {...}}
// Tests install window.__radioHostStub = {call(method, args) → promise,
// on(event, fn)} before the script loads.
const listeners = new Map();
const pending = new Map();
let nextId = 1;

function dispatch(event, payload) {
  for (const fn of listeners.get(event) ?? []) {
    try {
      fn(payload);
    } catch (err) {
      console.error(`event ${event}:`, err);
    }
  }
}

const stub = globalThis.__radioHostStub;
const channel = globalThis.webkit?.messageHandlers?.radio;

if (!stub) {
  globalThis.__radioHost = Object.freeze({
    deliver(text) {
      let msg;
      try {
        msg = JSON.parse(text);
      } catch {
        return;
      }
      if (msg && typeof msg.event === 'string') {
        dispatch(msg.event, msg.payload ?? null);
        return;
      }
      const waiter = pending.get(msg?.id);
      if (!waiter) return;
      pending.delete(msg.id);
      if (typeof msg.error === 'string') waiter.reject(new Error(msg.error));
      else waiter.resolve(msg.result ?? null);
    },
  });
}

function send(method, args) {
  if (stub) return Promise.resolve().then(() => stub.call(method, args));
  if (!channel) return Promise.reject(new Error('sem conexão com o programa'));
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    try {
      channel.postMessage(JSON.stringify({ id, method, args }));
    } catch (err) {
      pending.delete(id);
      reject(err);
    }
  });
}

// A bound operation of the program; rejects with the program's error text.
export function call(method, ...args) {
  return send(method, args);
}

// Subscribes to a program event; the callback runs for every occurrence.
export function on(event, fn) {
  if (!listeners.has(event)) {
    listeners.set(event, []);
    if (stub) stub.on(event, (payload) => dispatch(event, payload));
  }
  listeners.get(event).push(fn);
}

export function isHttpsUrl(url) {
  return /^https:\/\/[^\s]+$/i.test(String(url ?? ''));
}

export const win = Object.freeze({
  minimise: () => send('win.minimise', []),
  toggleMaximise: () => send('win.toggleMaximise', []),
  quit: () => send('win.quit', []),
  // Only https addresses leave the page for the system browser.
  openURL: (url) => (isHttpsUrl(url) ? send('win.openURL', [url]) : Promise.resolve(false)),
  setClipboard: (text) => send('win.setClipboard', [String(text)]),
});
