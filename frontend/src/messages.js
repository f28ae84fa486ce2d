// Message look-ups over the catalogue: placeholders filled by name, and the
// Portuguese texts of reply codes.
import { messageCatalog } from './catalog.js';

const placeholder = /\{[A-Za-z]+\}/;

export function msg(id, field, values = {}) {
  let text = messageCatalog[id]?.[field] ?? '';
  for (const [name, value] of Object.entries(values ?? {})) {
    text = text.replaceAll(`{${name}}`, value == null ? '' : String(value));
  }
  return text;
}

// Like msg, but a " · " piece whose value is missing is left out, so a line
// never shows a bare placeholder.
export function msgLine(id, field, values = {}) {
  const given = {};
  for (const [name, value] of Object.entries(values ?? {})) {
    if (value != null && value !== '') given[name] = value;
  }
  return msg(id, field, given)
    .split(' · ')
    .filter((piece) => !placeholder.test(piece))
    .join(' · ');
}

export function errorText(code) {
  return messageCatalog[`erro.${code}`]?.body ?? messageCatalog['erro.unavailable'].body;
}

export function errorPhrase(code) {
  const text = errorText(code);
  const stop = text.indexOf('. ');
  let first = stop >= 0 ? text.slice(0, stop) : text;
  if (first.endsWith('.')) first = first.slice(0, -1);
  return first.charAt(0).toLowerCase() + first.slice(1);
}

// Splits a text into plain and bold runs at pairs of "**". An unpaired
// marker stays as text.
export function boldRuns(text) {
  const parts = String(text ?? '').split('**');
  const runs = [];
  for (let i = 0; i < parts.length; i++) {
    const bold = i % 2 === 1 && i < parts.length - 1;
    const value = !bold && i % 2 === 1 ? `**${parts[i]}` : parts[i];
    if (value) runs.push({ text: value, bold });
  }
  return runs;
}
