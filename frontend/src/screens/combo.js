// A suggestion list under a text input; matching ignores accents and case.
import { h, fill } from '../dom.js';

export function fold(text) {
  return String(text ?? '').normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
}

export function matches(options, typed) {
  const t = fold(typed);
  return options.filter((o) => fold(o).includes(t)).slice(0, 8);
}

export function comboBox(input, options, onPick) {
  const box = h('div', { class: 'combo-list', role: 'listbox', hidden: true });
  let shown = [];
  let active = -1;
  let hideTimer = null;
  const paint = () => {
    fill(box, ...shown.map((o, i) => h('div', {
      class: `combo-item${i === active ? ' is-active' : ''}`, role: 'option', attrs: { 'aria-selected': String(i === active) },
      on: { pointerdown: (e) => { e.preventDefault(); pick(o); } },
    }, o)));
    box.hidden = shown.length === 0;
  };
  const refresh = () => {
    shown = matches(options, input.value);
    paint();
  };
  const hide = () => {
    box.hidden = true;
  };
  const pick = (o) => {
    input.value = o;
    onPick(o);
    hide();
  };
  input.addEventListener('input', () => { active = -1; refresh(); });
  input.addEventListener('focus', () => { clearTimeout(hideTimer); refresh(); });
  input.addEventListener('blur', () => { hideTimer = setTimeout(hide, 120); });
  input.addEventListener('keydown', (e) => {
    if (box.hidden && e.key !== 'ArrowDown') return;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (box.hidden) refresh();
      if (!shown.length) return;
      active = e.key === 'ArrowDown' ? (active + 1) % shown.length : (active - 1 + shown.length) % shown.length;
      paint();
    } else if (e.key === 'Enter' && active >= 0) {
      e.preventDefault();
      pick(shown[active]);
    } else if (e.key === 'Escape') {
      hide();
    }
  });
  return box;
}
