// Times, dates, prices and offer texts. Record times are always shown in the
// network's zone, whatever zone the computer is set to.
export const networkZone = 'America/Sao_Paulo';

const clockFormat = new Intl.DateTimeFormat('en-GB', {
  timeZone: networkZone, hour: '2-digit', minute: '2-digit', hourCycle: 'h23',
});
const dayFormat = new Intl.DateTimeFormat('en-GB', {
  timeZone: networkZone, day: '2-digit', month: '2-digit',
});

function parts(format, date) {
  const out = {};
  for (const p of format.formatToParts(date)) out[p.type] = p.value;
  return out;
}

function pointInTime(value) {
  if (typeof value === 'number') return Number.isFinite(value) ? new Date(value) : null;
  const ms = Date.parse(String(value).trim());
  return Number.isNaN(ms) ? null : new Date(ms);
}

const bareDate = /^(\d{4})-(\d{2})-(\d{2})$/;

export function clockText(value) {
  if (value == null) return '';
  const text = String(value).trim();
  if (!text) return '';
  const m = /^(\d{1,2}):(\d{2})(?::\d{2})?$/.exec(text);
  if (m) return `${m[1].padStart(2, '0')}:${m[2]}`;
  if (bareDate.test(text)) return '';
  const date = pointInTime(value);
  if (!date) return '';
  const p = parts(clockFormat, date);
  return `${p.hour}:${p.minute}`;
}

export function dayText(value) {
  if (value == null) return '';
  const text = String(value).trim();
  if (!text) return '';
  const m = bareDate.exec(text);
  if (m) return `${m[3]}/${m[2]}`;
  const date = pointInTime(value);
  if (!date) return '';
  const p = parts(dayFormat, date);
  return `${p.day}/${p.month}`;
}

// The later of two "HH:MM" texts; either may be empty.
export function laterClock(a, b) {
  if (!a) return b || '';
  if (!b) return a;
  return a > b ? a : b;
}

// Minutes and seconds of a count of seconds; minutes do not wrap at 60.
export function minutesSeconds(seconds) {
  const s = Math.max(0, Math.round(Number(seconds) || 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// The computer's own time of day, for the top bar.
export function localClock(date = new Date()) {
  return `${String(date.getHours()).padStart(2, '0')}:${String(date.getMinutes()).padStart(2, '0')}`;
}

const weekdays = ['DOMINGO', 'SEGUNDA', 'TERÇA', 'QUARTA', 'QUINTA', 'SEXTA', 'SÁBADO'];
const months = ['JANEIRO', 'FEVEREIRO', 'MARÇO', 'ABRIL', 'MAIO', 'JUNHO', 'JULHO', 'AGOSTO',
  'SETEMBRO', 'OUTUBRO', 'NOVEMBRO', 'DEZEMBRO'];

export function localDateKicker(date = new Date()) {
  return `${weekdays[date.getDay()]}, ${String(date.getDate()).padStart(2, '0')} DE ${months[date.getMonth()]}`;
}

export function collapse(text) {
  return String(text ?? '').replace(/\s+/g, ' ').trim();
}

export function length(text) {
  return [...text].length;
}

export const limits = Object.freeze({ product: 80, unit: 30, detail: 120, text: 200, price: 20 });

export function priceText(price) {
  const p = collapse(price);
  if (!p) return '';
  if (/r\$/i.test(p)) return p.replace(/r\$\s*/i, 'R$ ');
  return `R$ ${p}`;
}

export function parsePrice(text) {
  let t = collapse(text).replace(/r\$/gi, '').replace(/\s+/g, '');
  if (!t) return null;
  if (t.includes(',')) {
    t = t.replaceAll('.', '').replace(',', '.');
  } else if (!/^\d+\.\d{1,2}$/.test(t)) {
    t = t.replaceAll('.', '');
  }
  // Only plain decimals: Number() would also take hex and exponents.
  if (!/^\d+(\.\d+)?$/.test(t)) return null;
  const n = Number(t);
  return Number.isFinite(n) && n > 0 ? n : null;
}

function sentence(text) {
  return /[.!?…]$/.test(text) ? text : `${text}.`;
}

export function offerScript(form) {
  const product = collapse(form.product);
  const price = priceText(form.price);
  const unit = collapse(form.unit);
  const detail = collapse(form.detail);
  if (!product && !price) return '';
  let line = product;
  if (price) line += (product ? ' por ' : '') + price;
  if (unit) line += ` ${unit}`;
  let script = `Oferta do dia! ${sentence(line)}`;
  if (detail) script += ` ${sentence(detail)}`;
  return script;
}

export function offerValid(form) {
  const product = collapse(form.product);
  return product !== '' && length(product) <= limits.product
    && parsePrice(form.price) !== null
    && length(collapse(form.unit)) <= limits.unit
    && length(collapse(form.detail)) <= limits.detail;
}

export function noticeValid(form) {
  const text = collapse(form.text);
  return text !== '' && length(text) <= limits.text;
}

export function offerPayload(form, edit) {
  const out = { product: collapse(form.product), price: collapse(form.price), unit: collapse(form.unit) };
  const detail = collapse(form.detail);
  if (detail || edit) out.detail = detail;
  return out;
}

export function noticePayload(form) {
  return { text: collapse(form.text) };
}
