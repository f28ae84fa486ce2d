// Message look-ups over the catalogue: placeholders filled by name, and the
// Portuguese texts of reply codes.
import { messageCatalog } from './catalog.js';

const placeholder = /\{([A-Za-z]+)\}/g;

// Fills the named placeholders of `text` in one pass over the template, so a
// value that itself holds "{name}" (typed by staff, sent by the server) is
// shown as it is, never filled again. Names not given stay as written.
function fillPlaceholders(text, values) {
  return text.replace(placeholder, (whole, name) => {
    if (!Object.hasOwn(values, name)) return whole;
    const value = values[name];
    return value == null ? '' : String(value);
  });
}

export function msg(id, field, values = {}) {
  return fillPlaceholders(messageCatalog[id]?.[field] ?? '', values ?? {});
}

// Like msg, but a " · " piece of the template whose value is missing is left
// out, so a line never shows a bare placeholder. Pieces are judged on the
// template, not on the filled text: a value holding a brace does not drop
// its piece.
export function msgLine(id, field, values = {}) {
  const given = {};
  for (const [name, value] of Object.entries(values ?? {})) {
    if (value != null && value !== '') given[name] = value;
  }
  return (messageCatalog[id]?.[field] ?? '')
    .split(' · ')
    .filter((piece) => [...piece.matchAll(placeholder)].every(([, name]) => Object.hasOwn(given, name)))
    .map((piece) => fillPlaceholders(piece, given))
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
