// "Últimos tocados": the latest plays, with copy and replay.
import { h, fill } from '../dom.js';
import { icon } from '../icons.js';
import { moduleOn } from '../state.js';
import { markAction } from '../actions.js';
import { playClass, shownClasses, classDot, parseReplay, rowsSig } from './common.js';

let filter = 'Todos';

// The desk request that plays a row again, or none.
export function replayAction(row) {
  const id = String(row.replayId ?? '').trim();
  if (!id) return null;
  switch (playClass(row)) {
    case 'Spot':
      return moduleOn('alertas') ? { op: 'alerta.play', data: { buttonId: id, source: 'screen' } } : null;
    case 'Chamada': {
      const ref = parseReplay(id);
      if (!ref) return null;
      const allowed = (ref.kind === 'interno' && moduleOn('colaborador')) || (ref.kind === 'estacionamento' && moduleOn('veiculo'));
      return allowed ? { op: 'chamada.create', data: { kind: ref.kind, values: ref.values } } : null;
    }
    case 'Oferta':
      return moduleOn('oferta') ? { op: 'oferta.playNow', data: { recordId: id } } : null;
    case 'Aviso':
      return moduleOn('avisos') ? { op: 'aviso.playNow', data: { recordId: id } } : null;
    default:
      return null;
  }
}

function rowsShown(ctx) {
  const classes = shownClasses();
  if (filter !== 'Todos' && !classes.includes(filter)) filter = 'Todos';
  return ctx.timeline.filter((r) => classes.includes(playClass(r)) && (filter === 'Todos' || playClass(r) === filter));
}

function renderRows(ctx, host) {
  const rows = rowsShown(ctx);
  const sig = JSON.stringify([filter, shownClasses(), rowsSig(rows)]);
  if (host.dataset.sig === sig) return;
  host.dataset.sig = sig;
  fill(host, ...rows.map((r) => {
    const cls = playClass(r);
    const action = replayAction(r);
    let replay = h('span');
    if (action) {
      replay = markAction(h('button', { class: 'round-btn', type: 'button', attrs: { 'aria-label': 'Tocar de novo' } }, icon('play', 14)), 'play', { title: 'Tocar de novo' });
      replay.addEventListener('click', () => ctx.send(action.op, action.data, { button: replay, okToast: 'q9.tocarso.toast' }));
    }
    return h('div', { class: 'history-row' },
      h('span', { class: 'time' }, r.time ?? ''),
      h('span', { class: 'history-class' }, classDot(cls), cls),
      h('button', { class: 'link-btn history-title', type: 'button', title: 'Copiar nome', on: { click: () => ctx.copy(r.title, 'Nome') } }, r.title ?? ''),
      replay);
  }));
  ctx.syncActions();
}

export function historyView(ctx) {
  return {
    id: 'historico',
    title: 'Últimos tocados',
    kicker: () => 'OS 15 ÚLTIMOS CONTEÚDOS DA RÁDIO',
    render(host) {
      rowsShown(ctx);
      host.append(h('div', { class: 'chips' }, ['Todos', ...shownClasses()].map((c) => h('button', {
        class: `chip${c === filter ? ' is-on' : ''}`, type: 'button', attrs: { 'aria-pressed': String(c === filter) },
        on: { click: () => { filter = c; ctx.render(); } },
      }, c))));
      const rows = h('div', { class: 'card history-list' });
      host.append(rows);
      renderRows(ctx, rows);
    },
    tick(host) {
      const rows = host.querySelector('.history-list');
      if (rows) renderRows(ctx, rows);
    },
  };
}
