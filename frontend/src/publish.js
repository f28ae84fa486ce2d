// The publishing flow every "publish" button goes through, the quote box
// under a form and the plays-per-hour chips.
import { h, bold } from './dom.js';
import { msg, errorText } from './messages.js';
import { clockText } from './formats.js';
import { quoteView, lateWarning } from './records.js';
import { toast, errorToast } from './toasts.js';

function closedToast(ctx, kind) {
  const end = ctx.records.knownEnd(kind);
  if (end) errorToast(msg('q7.aviso.fechado', 'title'), msg('q7.aviso.fechado', 'body', { fim: end }));
  else errorToast('Não deu para publicar', errorText('outside_window'));
}

// sendStep(options) sends the request through ctx.send with those options
// and answers its reply (none on failure).
export function publishFlow(ctx, kind, n, sendStep, button) {
  return ctx.hold(button, async () => {
    const quote = await ctx.records.ensureQuote(kind, n);
    if (quote && !quote.ok && quote.code === 'outside_window') {
      closedToast(ctx, kind);
      return null;
    }
    const view = quote?.ok ? quoteView(quote.data, n) : null;
    if (view?.late) {
      const yes = await ctx.confirm({ body: lateWarning(view), ok: 'Publicar hoje' });
      if (!yes) return null;
    }
    const since = Date.now();
    const reply = await sendStep({
      failTitle: 'Não deu para publicar',
      onFail: (r) => {
        if (r.code !== 'outside_window') return false;
        closedToast(ctx, kind);
        return true;
      },
    });
    if (!reply) return null;
    const end = clockText(reply.data?.item?.realEnd) || view?.fim || ctx.records.knownEnd(kind);
    toast(msg(`q7.toast.${kind}`, 'title'), end ? msg(`q7.toast.${kind}`, 'body', { fim: end }) : '');
    ctx.records.expectChange(kind, since);
    return reply;
  });
}

// Lines for the box under a form: [{text, warn}], whether the day is closed
// and the end of today's publishing when known.
export function quoteLines(ctx, kind, n) {
  const q = ctx.records.quote(kind, n);
  if (!q) return { lines: [], closed: false, end: '' };
  if (!q.ok && q.code !== 'outside_window') return { lines: [{ text: errorText(q.code), warn: true }], closed: false, end: '' };
  if (!q.ok) {
    const end = ctx.records.knownEnd(kind);
    const text = end
      ? `**${msg('q7.aviso.fechado', 'title')}** ${msg('q7.aviso.fechado', 'body', { fim: end })}`
      : errorText('outside_window');
    return { lines: [{ text, warn: true }], closed: true, end };
  }
  const v = quoteView(q.data, n);
  const lines = [];
  if (v.fim) lines.push({ text: msg('q7.linha', 'body', { n, fim: v.fim }), warn: false });
  if (v.cabem !== null && v.cabem !== 1) lines.push({ text: msg('q7.linha.detalhe', 'body', { cabem: v.cabem }), warn: false, detail: true });
  if (v.early && v.inicio && v.fim) lines.push({ text: msg('q7.aviso.cedo', 'body', { inicio: v.inicio, n, fim: v.fim }), warn: true });
  return { lines, closed: false, end: v.fim };
}

export function quoteBox(ctx, kind, n) {
  const q = quoteLines(ctx, kind, n);
  return h('div', { class: 'quote-box', hidden: q.lines.length === 0 },
    q.lines.map((l) => h('div', { class: `quote-line${l.warn ? ' is-warn' : ''}${l.detail ? ' is-detail' : ''}` }, bold(l.text))));
}

export function freqChips(current, onPick) {
  return h('div', { class: 'chips', role: 'group', attrs: { 'aria-label': 'Vezes por hora' } },
    [1, 2, 3].map((n) => h('button', {
      class: `chip${n === current ? ' is-on' : ''}`, type: 'button', attrs: { 'aria-pressed': String(n === current) },
      on: { click: () => onPick(n) },
    }, `${n}x por hora`)));
}
