// The confirm dialog: answers true for OK, false for cancel, Escape or a
// click on the backdrop. A text body may carry bold markup; server texts come
// as nodes.
import { h, bold, append } from './dom.js';
import { icon } from './icons.js';

export function confirmDialog({ iconName = 'warning', title = '', body = '', cancel = 'Cancelar', ok = 'OK', danger = false } = {}) {
  return new Promise((resolve) => {
    const before = document.activeElement;
    let done = false;
    const finish = (answer) => {
      if (done) return;
      done = true;
      document.removeEventListener('keydown', onKey, true);
      overlay.remove();
      if (before && typeof before.focus === 'function') before.focus();
      resolve(answer);
    };
    const onKey = (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        finish(false);
      }
    };
    const cancelButton = h('button', { class: 'btn btn-ghost', type: 'button', on: { click: () => finish(false) } }, cancel);
    const okButton = h('button', { class: `btn ${danger ? 'btn-danger' : 'btn-fill'}`, type: 'button', on: { click: () => finish(true) } }, ok);
    const dialog = h('div', { class: 'dialog dialog-confirm', attrs: { role: 'alertdialog', 'aria-modal': 'true' } },
      h('div', { class: `confirm-icon${danger ? ' is-danger' : ''}` }, icon(iconName, 22)),
      title ? h('h2', { class: 'dialog-title' }, title) : null,
      append(h('div', { class: 'confirm-body' }), [typeof body === 'string' ? bold(body) : body]),
      h('div', { class: 'dialog-buttons' }, cancelButton, okButton));
    const overlay = h('div', { class: 'overlay', on: { click: (e) => { if (e.target === overlay) finish(false); } } }, dialog);
    document.body.append(overlay);
    document.addEventListener('keydown', onKey, true);
    cancelButton.focus();
  });
}
