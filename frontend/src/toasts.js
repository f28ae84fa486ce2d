// Short notes at the bottom right: a bold title, an optional body, a tick on
// an accent disc or a cross on a red one. Newest at the bottom.
import { h } from './dom.js';
import { icon } from './icons.js';
import { errorText } from './messages.js';

let stack = null;

export function mountToasts(el) {
  stack = el;
}

export function toast(title, body = '', { error = false, ms = 5000 } = {}) {
  if (!stack) return;
  const el = h('div', { class: `toast${error ? ' toast-error' : ''}`, attrs: { role: error ? 'alert' : 'status' } },
    h('span', { class: 'toast-icon' }, icon(error ? 'error' : 'ok', 14)),
    h('div', { class: 'toast-text' }, h('strong', {}, title), body ? h('div', { class: 'toast-body' }, body) : null));
  stack.append(el);
  setTimeout(() => el.remove(), ms);
}

export function errorToast(title, body = '') {
  toast(title, body, { error: true });
}

// The error text of a code, its first sentence as the title.
export function codeToast(code) {
  const text = errorText(code);
  const stop = text.indexOf('. ');
  if (stop < 0) errorToast(text);
  else errorToast(text.slice(0, stop + 1), text.slice(stop + 2));
}
