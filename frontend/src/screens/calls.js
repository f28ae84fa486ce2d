// "Chamadas": spoken calls built from short forms, and the recent calls.
import { h, bold, fill } from '../dom.js';
import { msg } from '../messages.js';
import { pageState, moduleOn, list, map } from '../state.js';
import { markAction, setUnready } from '../actions.js';
import { comboBox } from './combo.js';
import { callKinds, playClass, parseReplay, rowsSig } from './common.js';

const defaultFields = {
  interno: [
    { id: 'funcionario', label: 'Funcionário', type: 'text' },
    { id: 'setor', label: 'Setor', type: 'combo', list: 'setor' },
  ],
  estacionamento: [
    { id: 'modelo', label: 'Modelo', type: 'combo', list: 'modelo' },
    { id: 'cor', label: 'Cor', type: 'combo', list: 'cor' },
    { id: 'placa', label: 'Placa', type: 'plate' },
  ],
};

const values = { interno: {}, estacionamento: {} };
let chosenKind = '';

export function callFields(kind) {
  const form = map(map(pageState.deskapp.callForms)[kind]);
  const fields = list(form.fields).length ? list(form.fields) : defaultFields[kind] ?? [];
  return fields.filter((f) => f && f.id && f.id !== 'genero' && f.type !== 'gender');
}

const fieldLabel = (f) => f.label || f.id;
const nonEmpty = (v) => (Array.isArray(v) && v.length ? v : null);

function optionsFor(f) {
  const name = f.list || f.id;
  return nonEmpty(map(pageState.deskapp.serverLists)[name])
    ?? nonEmpty(map(pageState.deskapp.lists)[name])
    ?? nonEmpty(map(map(pageState.templates).lists)[name])
    ?? [];
}

// The trimmed non-empty values, and the message naming the fields whose
// value is outside the server's list.
export function callCheck(kind) {
  const v = values[kind] ?? {};
  const out = {};
  const outside = [];
  for (const f of callFields(kind)) {
    const value = String(v[f.id] ?? '').trim();
    if (!value) continue;
    out[f.id] = value;
    const server = nonEmpty(map(pageState.deskapp.serverLists)[f.list || f.id]);
    if (server && !server.some((o) => String(o).toLowerCase() === value.toLowerCase())) outside.push(fieldLabel(f));
  }
  const message = outside.length ? msg('chamada.foralista', 'body', { campos: outside.join(' e ') }) : '';
  return { values: out, message };
}

export function callForm(ctx, kind) {
  const fields = callFields(kind);
  const button = markAction(h('button', { class: 'btn btn-fill', type: 'button' }, 'Anunciar'), 'play');
  const hint = h('p', { class: 'hint hint-warn', hidden: true });
  const check = () => {
    const c = callCheck(kind);
    setUnready(button, Object.keys(c.values).length === 0 || c.message !== '', c.message);
    hint.textContent = c.message;
    hint.hidden = !c.message;
    ctx.syncActions();
  };
  const grid = h('div', { class: 'call-grid', style: { 'grid-template-columns': `repeat(${Math.min(Math.max(fields.length, 1), 3)}, minmax(0, 1fr))` } },
    fields.map((f) => {
      const plate = f.id === 'placa' || f.type === 'plate';
      const input = h('input', {
        class: 'input', type: 'text', value: values[kind][f.id] ?? '', autocomplete: 'off', spellcheck: false,
        data: { field: `call-${kind}-${f.id}` }, attrs: { 'aria-label': fieldLabel(f) },
      });
      if (plate) input.maxLength = 7;
      input.addEventListener('input', () => { values[kind][f.id] = input.value; check(); });
      const wrap = h('label', { class: 'field' }, h('span', { class: 'field-label' }, fieldLabel(f).toUpperCase()), input);
      if (f.type === 'combo' || f.type === 'select') {
        wrap.classList.add('has-combo');
        wrap.append(comboBox(input, optionsFor(f).map(String), (o) => { values[kind][f.id] = o; check(); }));
      }
      return wrap;
    }));
  button.addEventListener('click', () => {
    const c = callCheck(kind);
    if (!Object.keys(c.values).length) return;
    ctx.send('chamada.create', { kind, values: c.values }, { button, okToast: 'q9.tocarso.toast' });
  });
  const form = h('div', { class: 'call-form' }, grid, h('div', { class: 'form-buttons' }, button), hint);
  check();
  return form;
}

function recentCalls(ctx, kind) {
  return ctx.timeline.filter((r) => (playClass(r) === 'Chamada' || r.kind === 'chamada') && parseReplay(r.replayId)?.kind === kind).slice(0, 5);
}

function renderRecent(ctx, host, kind) {
  const rows = recentCalls(ctx, kind);
  const sig = rowsSig(rows);
  if (host.dataset.sig === sig) return;
  host.dataset.sig = sig;
  host.hidden = rows.length === 0;
  fill(host, h('div', { class: 'kicker' }, 'ÚLTIMAS CHAMADAS'),
    rows.map((r) => h('div', { class: 'recent-row' }, h('span', { class: 'time' }, r.time ?? ''), h('span', {}, r.title ?? ''))));
}

export function callsView(ctx) {
  const available = () => callKinds.filter((k) => moduleOn(k.module));
  return {
    id: 'chamadas',
    title: 'Chamadas',
    kicker: () => {
      const name = String(map(pageState.deskapp.voice).name ?? '').trim();
      return name ? `VOZ: ${name.toUpperCase()} · TOCA NA HORA` : 'TOCA NA HORA';
    },
    render(host) {
      const kinds = available();
      if (!kinds.length) return;
      if (!kinds.some((k) => k.kind === chosenKind)) chosenKind = kinds[0].kind;
      host.append(h('div', { class: 'tabs', role: 'tablist' }, kinds.map((k) => h('button', {
        class: `tab${k.kind === chosenKind ? ' is-on' : ''}`, type: 'button', role: 'tab', attrs: { 'aria-selected': String(k.kind === chosenKind) },
        on: { click: () => { chosenKind = k.kind; ctx.render(); } },
      }, k.name))));
      const recent = h('div', { class: 'card recent-card' });
      host.append(h('div', { class: 'two-cols' }, h('div', { class: 'card' }, callForm(ctx, chosenKind)), recent));
      renderRecent(ctx, recent, chosenKind);
      if (ctx.avisosShown()) host.append(h('p', { class: 'hint' }, bold(msg('q9.livre.dica', 'body'))));
    },
    tick(host) {
      const recent = host.querySelector('.recent-card');
      if (recent) renderRecent(ctx, recent, chosenKind);
    },
  };
}
