// Action elements: every control that asks the program to do something
// carries a kind ("play", "record" or "radio") and may be pending (its
// request runs), unready (its own condition is not met) and have a tooltip.
// The gate closes them all while the desk panel cannot act.
import { pageState } from './state.js';
import { msg } from './messages.js';

export function gateReason() {
  if (!pageState.snap) return 'Conectando';
  if (pageState.unregistered) return msg('bloq.pc.naocadastrado', 'title');
  if (pageState.blocked) return msg(pageState.blocked, 'title', { hora: pageState.blockedSince });
  return '';
}

export function markAction(el, kind, { unready = false, title = '' } = {}) {
  el.dataset.action = kind;
  setUnready(el, unready, title);
  return el;
}

// Called after every play-row fetch: writes only what changes.
export function setUnready(el, unready, title) {
  if (unready && el.dataset.unready !== '1') el.dataset.unready = '1';
  else if (!unready && 'unready' in el.dataset) delete el.dataset.unready;
  if (title !== undefined && el.dataset.tip !== (title ?? '')) el.dataset.tip = title ?? '';
}

export function setPending(el, pending) {
  if (pending) el.dataset.pending = '1';
  else delete el.dataset.pending;
}

export function syncActions() {
  const reason = gateReason();
  const busy = pageState.snap?.busy === true;
  for (const el of document.querySelectorAll('[data-action]')) {
    const airBlocked = el.dataset.action === 'play' && busy;
    const disabled = reason !== '' || el.dataset.pending === '1' || el.dataset.unready === '1' || airBlocked;
    if (el.disabled !== disabled) el.disabled = disabled;
    let tip = el.dataset.tip ?? '';
    if (reason) tip = reason;
    else if (airBlocked) tip = 'Aguarde: já há um anúncio no ar';
    if (tip) {
      if (el.title !== tip) el.title = tip;
    } else if (el.hasAttribute('title')) {
      el.removeAttribute('title');
    }
  }
}

// Keeps the button pending while the step runs, also when it fails.
export async function hold(button, step) {
  const mine = button && button.dataset.pending !== '1';
  if (mine) {
    setPending(button, true);
    syncActions();
  }
  try {
    return await step();
  } finally {
    if (mine) {
      setPending(button, false);
      syncActions();
    }
  }
}
