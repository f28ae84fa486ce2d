// The register ("Registro"): today's and earlier records of a kind with
// their actions, version chain and delivery states.
import { h, bold, fill } from './dom.js';
import { icon } from './icons.js';
import { msg } from './messages.js';
import { recordLabel, statusLine, replacesLine, versionChain, deliveryLines } from './records.js';
import { markAction } from './actions.js';
import { moduleOn } from './state.js';
import { publishFlow } from './publish.js';

const expanded = new Set();
// Only the draft line carries bold markup; the others hold names given by
// the server, which must show as typed.

function deleteDialog(ctx, kind, r) {
  const label = recordLabel(r);
  return ctx.confirm({
    iconName: 'bin',
    title: msg('q9.excluir.titulo', kind === 'aviso' ? 'aviso' : 'oferta'),
    // Built from nodes: the label is the server's text and may hold "**".
    body: [label ? [h('strong', {}, label), h('br')] : null,
      h('strong', {}, msg('q9.excluir.corpo', 'title')), ` ${msg('q9.excluir.corpo', 'body')}`],
    cancel: msg('q9.excluir.botao', 'cancel'),
    ok: msg('q9.excluir.botao', 'ok'),
    danger: true,
  });
}

function rowActions(ctx, kind, r, handlers) {
  const out = [];
  const n = () => r.perHour ?? handlers.perHour();
  if (r.status === 'active' || r.status === 'paused') {
    const active = r.status === 'active';
    const sw = markAction(h('button', {
      class: `switch${active ? ' is-on' : ''}`, type: 'button', role: 'switch',
      attrs: { 'aria-checked': String(active), 'aria-label': active ? 'Pausar' : 'Ativar' },
    }, h('span', { class: 'knob' })), 'record', { title: active ? 'Pausar' : 'Ativar' });
    sw.addEventListener('click', async () => {
      const since = Date.now();
      const reply = await ctx.send(`${kind}.setActive`, { recordId: r.id, active: !active }, { button: sw });
      if (reply) ctx.records.expectChange(kind, since);
    });
    const play = markAction(h('button', { class: 'icon-btn', type: 'button', attrs: { 'aria-label': 'Tocar agora na loja' } }, icon('play', 14)),
      'play', { unready: !active, title: 'Tocar agora' });
    play.addEventListener('click', () => ctx.send(`${kind}.playNow`, { recordId: r.id }, { button: play, okToast: 'q9.tocarso.toast' }));
    const edit = markAction(h('button', { class: 'icon-btn', type: 'button', attrs: { 'aria-label': 'Editar' } }, icon('pencil', 14)), 'record', { title: 'Editar' });
    edit.addEventListener('click', () => handlers.onEdit(r));
    out.push(sw, play, edit);
  }
  if (r.status === 'draft') {
    const text = msg('versao.publicar.rascunho', 'body', { n: r.version });
    const pub = markAction(h('button', { class: 'btn btn-fill small', type: 'button' }, text), 'record');
    pub.addEventListener('click', async () => {
      const yes = await ctx.confirm({ title: text, ok: text, body: msg('versao.confirma', 'body', { n: r.version, prev: r.version - 1 }) });
      if (!yes) return;
      publishFlow(ctx, kind, n(), (opts) => ctx.send(`${kind}.publish`, { recordId: r.id }, opts), pub);
    });
    out.push(pub);
  }
  if ((r.status === 'ended' || r.status === 'deleted') && r.aired) {
    const again = markAction(h('button', { class: 'btn btn-ghost small', type: 'button' }, 'Ativar hoje'), 'record');
    again.addEventListener('click', () => {
      const data = { recordId: r.id };
      if (r.perHour == null) data.perHour = handlers.perHour();
      publishFlow(ctx, kind, n(), (opts) => ctx.send(`${kind}.activateToday`, data, opts), again);
    });
    out.push(again);
  }
  out.push(h('button', { class: 'icon-btn', type: 'button', title: 'Duplicar', attrs: { 'aria-label': 'Duplicar' }, on: { click: () => handlers.onDuplicate(r) } }, icon('duplicate', 14)));
  if (r.status === 'active' || r.status === 'paused' || r.status === 'draft') {
    const del = markAction(h('button', { class: 'icon-btn is-danger', type: 'button', attrs: { 'aria-label': 'Excluir' } }, icon('bin', 14)), 'record', { title: 'Excluir' });
    del.addEventListener('click', async () => {
      if (!(await deleteDialog(ctx, kind, r))) return;
      const since = Date.now();
      const reply = await ctx.send(`${kind}.delete`, { recordId: r.id }, { button: del, okToast: 'q9.excluir.toast' });
      if (reply) ctx.records.expectChange(kind, since);
    });
    out.push(del);
  }
  return out;
}

function row(ctx, kind, r, all, end, handlers, rerender) {
  const open = expanded.has(r.id);
  const lively = ['active', 'paused', 'draft'].includes(r.status);
  const main = h('button', {
    class: 'reg-main', type: 'button', attrs: { 'aria-expanded': String(open) },
    on: { click: () => { if (open) expanded.delete(r.id); else expanded.add(r.id); rerender(); } },
  },
  h('div', { class: 'reg-label' }, recordLabel(r)),
  h('div', { class: 'reg-status' }, r.status === 'draft' ? bold(statusLine(r, end, all)) : statusLine(r, end, all)),
  replacesLine(r) ? h('div', { class: 'reg-replaces' }, replacesLine(r)) : null);
  const el = h('div', { class: `reg-row${lively ? '' : ' is-dim'}`, data: { record: r.id } },
    h('span', { class: `dot${r.status === 'active' ? ' dot-ok' : ''}` }), main,
    h('div', { class: 'reg-actions' }, rowActions(ctx, kind, r, handlers)));
  if (!open) return el;
  const delivery = r.delivery ?? ctx.records.status(r.lastCommandId) ?? [];
  return h('div', { class: 'reg-block' }, el,
    h('div', { class: 'reg-detail' },
      h('div', { class: 'kicker' }, msg('versao.cadeia.titulo', 'body').toUpperCase()),
      versionChain(r, all).map((line) => h('div', { class: 'chain-line' }, line)),
      deliveryLines(delivery).map((d) => h('div', { class: 'delivery-line' }, h('span', { class: `dot dot-${d.tone || 'none'}` }), d.text))));
}

export function renderRegister(host, kind, ctx, handlers) {
  const today = ctx.records.items(kind, 'today') ?? [];
  const previous = ctx.records.items(kind, 'previous') ?? [];
  const all = [...today, ...previous];
  const end = ctx.records.knownEnd(kind);
  const statuses = all.filter((r) => expanded.has(r.id) && !r.delivery && r.lastCommandId)
    .map((r) => ctx.records.status(r.lastCommandId));
  const sig = JSON.stringify([today, previous, end, statuses, moduleOn('oferta'), [...expanded]]);
  if (host.dataset.sig === sig) return;
  host.dataset.sig = sig;
  const rerender = () => { delete host.dataset.sig; renderRegister(host, kind, ctx, handlers); };
  fill(host, 
    h('h2', { class: 'card-title' }, 'Registro'),
    today.length ? [h('div', { class: 'kicker reg-section' }, 'HOJE'), today.map((r) => row(ctx, kind, r, all, end, handlers, rerender))] : null,
    previous.length ? [h('div', { class: 'kicker reg-section' }, 'ANTERIORES'), previous.map((r) => row(ctx, kind, r, all, end, handlers, rerender))] : null,
    h('p', { class: 'hint' }, msg('q9.excluir.dica', 'body')),
    kind === 'aviso' && moduleOn('oferta') ? h('p', { class: 'hint' }, 'Mesmo registro da Oferta do Dia.') : null);
  ctx.syncActions();
}
