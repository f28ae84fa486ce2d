// Builds elements from text nodes only: server texts (names, labels, record
// texts, errors) never become markup, and styles go through the CSSOM.
import { boldRuns } from './messages.js';

// h('button', {class: 'x', title: 't', on: {click}, style: {width: '1px'},
//   attrs: {...}, data: {...}}, ...children). Strings become text nodes.
export function h(tag, props = {}, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(props ?? {})) {
    if (value == null || value === false) continue;
    if (key === 'class') el.className = value;
    else if (key === 'on') for (const [ev, fn] of Object.entries(value)) el.addEventListener(ev, fn);
    else if (key === 'style') for (const [p, v] of Object.entries(value)) el.style.setProperty(p, v);
    else if (key === 'data') for (const [d, v] of Object.entries(value)) el.dataset[d] = v;
    else if (key === 'attrs') for (const [a, v] of Object.entries(value)) el.setAttribute(a, v);
    else if (key in el && key !== 'list') el[key] = value;
    else el.setAttribute(key, value === true ? '' : value);
  }
  append(el, children);
  return el;
}

export function append(el, children) {
  for (const c of children.flat(Infinity)) {
    if (c == null || c === false || c === '') continue;
    el.append(typeof c === 'string' || typeof c === 'number' ? document.createTextNode(String(c)) : c);
  }
  return el;
}

export function clear(el) {
  while (el.firstChild) el.firstChild.remove();
  return el;
}

// The parts of a text between pairs of "**" in bold; the text itself stays
// text, so a "<b>" typed by someone shows as typed.
export function bold(text) {
  const frag = document.createDocumentFragment();
  for (const run of boldRuns(text)) {
    frag.append(run.bold ? h('strong', {}, run.text) : document.createTextNode(run.text));
  }
  return frag;
}

export function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

// Writes only a change: setting an attribute to the value it has still
// makes the engine look at the element's style again.
export function show(el, on) {
  if (el.hidden !== !on) el.hidden = !on;
}

// Replaces the children; arrays are flattened and empty values skipped.
export function fill(el, ...children) {
  return append(clear(el), children);
}
