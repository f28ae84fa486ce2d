// "Oferta do Dia": write, play once, publish and edit the day's offer.
import { h, bold, fill } from '../dom.js';
import { msg, msgLine } from '../messages.js';
import { offerScript, offerValid, offerPayload, limits } from '../formats.js';
import { markAction, setUnready, setPending } from '../actions.js';
import { publishFlow, quoteLines, quoteBox, freqChips } from '../publish.js';
import { renderRegister } from '../register.js';
import { quoteView } from '../records.js';

export const offerForm = { product: '', price: '', unit: '', detail: '', n: 2, editing: null, busy: false };

const fields = [
  ['product', 'PRODUTO', 'Picanha bovina'],
  ['price', 'PREÇO', 'R$ 0,00'],
  ['unit', 'UNIDADE', 'o quilo'],
  ['detail', 'DETALHE (OPCIONAL)', 'Enquanto durar o estoque'],
];

function emptyFields(form) {
  for (const [k] of fields) form[k] = '';
}

export function quoteEnd(ctx, kind, n) {
  const q = ctx.records.quote(kind, n);
  return q?.ok ? quoteView(q.data, n).fim : '';
}

// Fills a form from a record, for an edit (with its id and version) or a
// duplicate.
function fillFrom(ctx, r, editing) {
  for (const [k] of fields) offerForm[k] = r[k] ?? '';
  if (r.perHour) offerForm.n = r.perHour;
  offerForm.editing = editing ? { id: r.id, version: r.version } : null;
  ctx.go('oferta', {});
  document.querySelector('[data-field="offer-product"]')?.focus();
}

async function publishNew(ctx, button) {
  offerForm.busy = true;
  const n = offerForm.n;
  const payload = { ...offerPayload(offerForm, false), perHour: n, mode: 'publish_today' };
  const reply = await publishFlow(ctx, 'oferta', n, (opts) => ctx.send('oferta.create', payload, opts), button);
  if (reply) {
    emptyFields(offerForm);
    offerForm.editing = null;
  }
  offerForm.busy = false;
  ctx.render();
}

// Publishing an edit makes a new draft version and then publishes it.
export async function publishEdit(ctx, kind, form, payload, button, onDone) {
  const v = form.editing.version + 1;
  const text = msg('versao.publicar.rascunho', 'body', { n: v });
  const yes = await ctx.confirm({ title: text, ok: text, body: msg('versao.confirma', 'body', { n: v, prev: form.editing.version }) });
  if (!yes) return;
  form.busy = true;
  await ctx.hold(button, async () => {
    const since = Date.now();
    const reply = await ctx.send(`${kind}.edit`, { recordId: form.editing.id, ...payload, perHour: form.n },
      { failTitle: 'Não deu para publicar' });
    if (!reply) return;
    ctx.records.expectChange(kind, since);
    form.editing = null;
    const draft = reply.data?.recordId;
    if (draft) {
      const done = await publishFlow(ctx, kind, form.n, (opts) => ctx.send(`${kind}.publish`, { recordId: draft }, opts), null);
      if (done) onDone();
    }
  });
  form.busy = false;
  ctx.render();
}

export function offerView(ctx) {
  const handlers = {
    onEdit: (r) => fillFrom(ctx, r, true),
    onDuplicate: (r) => fillFrom(ctx, r, false),
    perHour: () => offerForm.n,
  };
  let els = null;
  const update = () => {
    if (!els) return;
    const valid = offerValid(offerForm);
    const q = quoteLines(ctx, 'oferta', offerForm.n);
    fill(els.script, offerScript(offerForm));
    els.quote.replaceWith(els.quote = quoteBox(ctx, 'oferta', offerForm.n));
    for (const b of els.needForm) setUnready(b, !valid);
    for (const b of els.publishing) setUnready(b, !valid || q.closed);
    if (els.help) {
      fill(els.help, 
        q.end ? [bold(msg('q7.publicar.ajuda.oferta', 'body', { n: offerForm.n, fim: q.end })), h('br')] : null,
        bold(msg('q9.tocarso.ajuda.desktop.oferta', 'body')));
    }
    if (els.register.isConnected) renderRegister(els.register, 'oferta', ctx, handlers);
    ctx.syncActions();
  };
  return {
    id: 'oferta',
    title: 'Oferta do Dia',
    kicker: () => msgLine('q7.header.oferta', 'body', { fim: quoteEnd(ctx, 'oferta', offerForm.n) || ctx.records.knownEnd('oferta') }),
    needs: () => [{ kind: 'oferta', day: 'previous' }, { kind: 'oferta', n: offerForm.n, quote: true }],
    fresh: () => {
      if (offerForm.editing) {
        offerForm.editing = null;
        emptyFields(offerForm);
      }
    },
    render(host) {
      const editing = offerForm.editing;
      const input = (k, label, placeholder) => {
        const el = h('input', {
          class: 'input', type: 'text', value: offerForm[k], placeholder, maxLength: limits[k],
          data: { field: `offer-${k}` }, attrs: { 'aria-label': label },
        });
        el.addEventListener('input', () => { offerForm[k] = el.value; update(); });
        return h('label', { class: 'field' }, h('span', { class: 'field-label' }, label), el);
      };
      const [product, price, unit, detail] = fields.map(([k, l, p]) => input(k, l, p));
      const buttons = [];
      const needForm = [];
      const publishing = [];
      if (!editing) {
        const once = markAction(h('button', { class: 'btn btn-ghost', type: 'button' }, 'Tocar só agora'), 'play');
        once.addEventListener('click', () => ctx.send('oferta.create',
          { ...offerPayload(offerForm, false), perHour: offerForm.n, mode: 'play_once' }, { button: once, okToast: 'q9.tocarso.toast' }));
        const pub = markAction(h('button', { class: 'btn btn-fill', type: 'button' }, 'Publicar hoje'), 'record');
        setPending(pub, offerForm.busy);
        pub.addEventListener('click', () => publishNew(ctx, pub));
        buttons.push(once, pub);
        needForm.push(once);
        publishing.push(pub);
      } else {
        const cancel = h('button', { class: 'btn btn-ghost', type: 'button' }, 'Cancelar');
        cancel.addEventListener('click', () => { offerForm.editing = null; emptyFields(offerForm); ctx.render(); });
        const pub = markAction(h('button', { class: 'btn btn-fill', type: 'button' },
          msg('versao.publicar.rascunho', 'body', { n: editing.version + 1 })), 'record');
        setPending(pub, offerForm.busy);
        pub.addEventListener('click', () => publishEdit(ctx, 'oferta', offerForm,
          offerPayload(offerForm, true), pub, () => emptyFields(offerForm)));
        buttons.push(cancel, pub);
        publishing.push(pub);
      }
      els = {
        script: h('span', { class: 'script-text' }),
        quote: h('div'),
        help: editing ? null : h('p', { class: 'hint' }),
        register: h('div', { class: 'card register' }),
        needForm, publishing,
      };
      const formCard = h('section', { class: 'card form-card' },
        h('h2', { class: 'card-title' }, editing ? 'Editar' : 'Nova oferta'),
        editing ? h('p', { class: 'hint' }, msg('versao.editar.ajuda', 'body')) : null,
        product, h('div', { class: 'field-row' }, price, unit), detail,
        h('div', { class: 'field-label' }, 'VAI AO AR ASSIM'),
        h('div', { class: 'preview' }, h('span', { class: 'chip chip-static' }, msg('q9.abertura', 'abertura')), ' ', els.script, ' ',
          h('span', { class: 'chip chip-static' }, msg('q9.abertura', 'fechamento'))),
        h('div', { class: 'field-label' }, 'VEZES POR HORA'),
        freqChips(offerForm.n, (n) => { offerForm.n = n; ctx.render(); ctx.records.sync(); }),
        els.quote,
        h('div', { class: 'form-buttons' }, buttons),
        els.help);
      host.append(h('div', { class: 'two-cols' }, formCard, els.register));
      update();
    },
    update,
  };
}
