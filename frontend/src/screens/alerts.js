// "Alertas pré-gravados": the grid of the desk panel's pre-recorded alerts.
import { h, setText, show } from '../dom.js';
import { icon } from '../icons.js';
import { msg } from '../messages.js';
import { enabledButtons, buttonLabel, buttonImage } from '../state.js';
import { markAction, setUnready } from '../actions.js';
import { groupColour, initials, buttonReadiness } from './common.js';

let chosenGroup = 'Todos';

function picture(b) {
  const [bg, fg] = groupColour(b.group);
  const pic = h('div', { class: 'alert-pic', style: { background: bg, color: fg } });
  const url = String(buttonImage(b));
  if (/^https:\/\//i.test(url)) {
    // The address stays a value of one CSS declaration: quoted, with its
    // backslashes and quotes escaped, and set through the CSSOM.
    pic.style.setProperty('background-image', `url("${url.replace(/[\\"]/g, (c) => `\\${c}`).replace(/[\n\r\f]/g, '')}")`);
    pic.classList.add('has-image');
  } else {
    pic.append(initials(buttonLabel(b)));
  }
  pic.append(h('span', { class: 'play-badge' }, icon('play', 14)));
  return pic;
}

function stateLine(card, b) {
  const r = buttonReadiness(b);
  card.classList.toggle('is-unready', r.unready);
  const line = card.querySelector('.alert-state');
  setText(line, r.line);
  const cls = `alert-state tone-${r.tone || 'none'}`;
  if (line.className !== cls) line.className = cls;
  show(line, !!r.line);
}

// Re-reads every element that carries a button id: readiness, tooltip, the
// card's look and state line.
export function refreshReadiness(host) {
  const byId = new Map(enabledButtons().map((b) => [String(b.id), b]));
  for (const el of host.querySelectorAll('[data-button-id]')) {
    const b = byId.get(el.dataset.buttonId);
    if (!b) continue;
    const r = buttonReadiness(b);
    setUnready(el, r.unready, r.tip);
    if (el.classList.contains('alert-card')) stateLine(el, b);
  }
}

export function playAlert(ctx, b, button) {
  return ctx.send('alerta.play', { buttonId: b.id, source: 'screen' }, { button, okToast: 'q9.tocarso.toast' });
}

export function alertsView(ctx) {
  return {
    id: 'alertas',
    title: 'Alertas pré-gravados',
    kicker: () => 'TOQUE UM ALERTA PARA TOCAR AGORA',
    render(host) {
      const buttons = enabledButtons();
      const groups = [...new Set(buttons.map((b) => String(b.group ?? '').trim()).filter(Boolean))];
      if (!groups.includes(chosenGroup)) chosenGroup = 'Todos';
      if (groups.length) {
        host.append(h('div', { class: 'chips' },
          [['Todos', `Todos · ${buttons.length}`], ...groups.map((g) => [g, g])].map(([g, label]) => h('button', {
            class: `chip${g === chosenGroup ? ' is-on' : ''}`, type: 'button', attrs: { 'aria-pressed': String(g === chosenGroup) },
            on: { click: () => { chosenGroup = g; ctx.render(); } },
          }, label))));
      }
      const shown = buttons.filter((b) => chosenGroup === 'Todos' || String(b.group ?? '').trim() === chosenGroup);
      host.append(h('div', { class: 'alert-grid' }, shown.map((b) => {
        const group = String(b.group ?? '').trim();
        const card = markAction(h('button', {
          class: 'alert-card', type: 'button', data: { buttonId: String(b.id) }, attrs: { 'aria-label': buttonLabel(b) },
        },
        picture(b),
        h('div', { class: 'alert-label' }, buttonLabel(b)),
        group ? h('div', { class: 'alert-group' }, h('span', { class: 'dot', style: { background: groupColour(group)[1] } }), group) : null,
        b.new === true ? h('div', { class: 'alert-new' }, msg('q9.alertas.novo', 'title')) : null,
        h('div', { class: 'alert-state', hidden: true })), 'play');
        card.addEventListener('click', () => playAlert(ctx, b, card));
        return card;
      })));
      host.append(h('p', { class: 'hint' }, msg('q9.alertas.ajuda', 'body')));
      refreshReadiness(host);
      ctx.syncActions();
    },
    update(host) {
      refreshReadiness(host);
      ctx.syncActions();
    },
  };
}

