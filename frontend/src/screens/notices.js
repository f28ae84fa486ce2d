// "Avisos de Loja": store notices played once or published for the day.
import { h, bold, fill } from '../dom.js';
import { msg, msgLine } from '../messages.js';
import { noticeValid, noticePayload, collapse, limits } from '../formats.js';
import { moduleOn, playOnce } from '../state.js';
import { markAction, setUnready, setPending } from '../actions.js';
import { publishFlow, quoteLines, quoteBox, freqChips } from '../publish.js';
import { renderRegister } from '../register.js';
import { quoteEnd, publishEdit } from './offer.js';

export const noticeForm = { text: '', n: 2, editing: null, busy: false };

const templates = [
  ['Caixa livre', 'Atenção, clientes: temos caixa livre. Aproveite.'],
  ['Loja fecha em 15 min', 'Atenção, clientes: a loja fecha em 15 minutos.'],
  ['Piso molhado', 'Atenção: piso molhado. Cuidado ao passar.'],
  ['Achados e perdidos', 'Atenção, clientes: um objeto foi encontrado na loja. Procure o balcão de atendimento.'],
];

const publishing = () => moduleOn('avisos');

function fillFrom(ctx, r, editing) {
  noticeForm.text = r.text ?? '';
  if (r.perHour) noticeForm.n = r.perHour;
  noticeForm.editing = editing ? { id: r.id, version: r.version } : null;
  ctx.go('avisos', {});
  document.querySelector('[data-field="notice-text"]')?.focus();
}

export function noticesView(ctx) {
  const handlers = {
    onEdit: (r) => fillFrom(ctx, r, true),
    onDuplicate: (r) => fillFrom(ctx, r, false),
    perHour: () => noticeForm.n,
  };
  let els = null;
  const update = () => {
    if (!els) return;
    const valid = noticeValid(noticeForm);
    const q = publishing() ? quoteLines(ctx, 'aviso', noticeForm.n) : { closed: false, end: '' };
    els.counter.textContent = `${[...noticeForm.text].length}/200`;
    if (els.quote) els.quote.replaceWith(els.quote = quoteBox(ctx, 'aviso', noticeForm.n));
    for (const b of els.needForm) setUnready(b, !valid);
    for (const b of els.publishing) setUnready(b, !valid || q.closed);
    if (els.help) {
      const first = playOnce() ? msg('q9.tocarso.ajuda.desktop.aviso', 'body') : '';
      fill(els.help, first ? bold(first) : null,
        publishing() && q.end ? [first ? h('br') : null, bold(msg('q7.publicar.ajuda.aviso', 'body', { n: noticeForm.n, fim: q.end }))] : null);
    }
    if (els.register?.isConnected) renderRegister(els.register, 'aviso', ctx, handlers);
    ctx.syncActions();
  };
  return {
    id: 'avisos',
    title: 'Avisos de Loja',
    kicker: () => (publishing()
      ? msgLine('q7.header.aviso', 'body', { fim: quoteEnd(ctx, 'aviso', noticeForm.n) || ctx.records.knownEnd('aviso') })
      : 'DING-DONG + TEXTO'),
    needs: () => (publishing() ? [{ kind: 'aviso', day: 'previous' }, { kind: 'aviso', n: noticeForm.n, quote: true }] : []),
    render(host) {
      if (!publishing() && noticeForm.editing) {
        noticeForm.editing = null;
        noticeForm.text = '';
      }
      const editing = noticeForm.editing;
      const area = h('textarea', {
        class: 'input textarea', rows: 3, maxLength: limits.text, value: noticeForm.text,
        placeholder: 'Atenção clientes: o estacionamento fecha às 22h.', data: { field: 'notice-text' }, attrs: { 'aria-label': 'TEXTO DO AVISO' },
      });
      area.addEventListener('input', () => { noticeForm.text = area.value; update(); });
      const chips = h('div', { class: 'chips' }, templates.map(([label, text]) => h('button', {
        class: 'chip', type: 'button', on: { click: () => { noticeForm.text = text; area.value = text; update(); area.focus(); } },
      }, label)));
      const buttons = [];
      const needForm = [];
      const pubs = [];
      if (!editing) {
        if (playOnce()) {
          const once = markAction(h('button', { class: 'btn btn-ghost', type: 'button' }, 'Tocar só agora'), 'play');
          once.addEventListener('click', () => ctx.send('aviso.create', { ...noticePayload(noticeForm), mode: 'play_once' },
            { button: once, okToast: 'q9.tocarso.toast' }));
          buttons.push(once);
          needForm.push(once);
        }
        if (publishing()) {
          const pub = markAction(h('button', { class: 'btn btn-fill', type: 'button' }, 'Publicar hoje'), 'record');
          setPending(pub, noticeForm.busy);
          pub.addEventListener('click', async () => {
            noticeForm.busy = true;
            const n = noticeForm.n;
            const data = { ...noticePayload(noticeForm), perHour: n, mode: 'publish_today' };
            const reply = await publishFlow(ctx, 'aviso', n, (opts) => ctx.send('aviso.create', data, opts), pub);
            if (reply) noticeForm.text = '';
            noticeForm.busy = false;
            ctx.render();
          });
          buttons.push(pub);
          pubs.push(pub);
        }
      } else {
        const cancel = h('button', { class: 'btn btn-ghost', type: 'button' }, 'Cancelar');
        cancel.addEventListener('click', () => { noticeForm.editing = null; noticeForm.text = ''; ctx.render(); });
        const pub = markAction(h('button', { class: 'btn btn-fill', type: 'button' },
          msg('versao.publicar.rascunho', 'body', { n: editing.version + 1 })), 'record');
        setPending(pub, noticeForm.busy);
        pub.addEventListener('click', () => publishEdit(ctx, 'aviso', noticeForm,
          { text: collapse(noticeForm.text) }, pub, () => { noticeForm.text = ''; }));
        buttons.push(cancel, pub);
        pubs.push(pub);
      }
      els = {
        counter: h('span', { class: 'counter' }),
        quote: publishing() ? h('div') : null,
        help: editing ? null : h('p', { class: 'hint' }),
        register: publishing() ? h('div', { class: 'card register' }) : null,
        needForm, publishing: pubs,
      };
      const formCard = h('section', { class: 'card form-card' },
        h('h2', { class: 'card-title' }, editing ? 'Editar' : 'Novo aviso'),
        editing ? h('p', { class: 'hint' }, msg('versao.editar.ajuda', 'body')) : null,
        h('label', { class: 'field' }, h('span', { class: 'field-label' }, 'TEXTO DO AVISO'), area), els.counter,
        h('div', { class: 'field-label' }, 'MODELOS RÁPIDOS'), chips,
        h('div', { class: 'chime-fixed' }, h('span', {}, 'Ding-dong antes do texto'),
          h('span', { class: 'switch is-on is-fixed', role: 'switch', attrs: { 'aria-checked': 'true', 'aria-disabled': 'true', 'aria-label': 'Ding-dong antes do texto' } }, h('span', { class: 'knob' }))),
        publishing() ? [h('div', { class: 'field-label' }, 'VEZES POR HORA'),
          freqChips(noticeForm.n, (n) => { noticeForm.n = n; ctx.render(); ctx.records.sync(); }), els.quote] : null,
        h('div', { class: 'form-buttons' }, buttons),
        els.help);
      host.append(publishing() ? h('div', { class: 'two-cols' }, formCard, els.register) : h('div', { class: 'one-col' }, formCard));
      update();
    },
    update,
  };
}
