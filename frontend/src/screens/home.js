// "Central de controle": the day's offer, a quick notice, the buttons that
// play now and the latest plays.
import { h, bold, clear, fill, setText } from '../dom.js';
import { icon } from '../icons.js';
import { msg } from '../messages.js';
import { localDateKicker, noticeValid, noticePayload, priceText, laterClock, clockText, limits } from '../formats.js';
import { heroLine, recordLabel } from '../records.js';
import { moduleOn, playOnce, enabledButtons, buttonLabel } from '../state.js';
import { markAction, setUnready, setPending } from '../actions.js';
import { publishFlow } from '../publish.js';
import { playAlert, refreshReadiness } from './alerts.js';
import { callForm } from './calls.js';
import { groupColour, initials, playClass, shownClasses, classDot, rowsSig } from './common.js';
import { quoteEnd } from './offer.js';

const quick = { text: '', busy: false };
let chosenTab = '';

export function homeModules() {
  const tabs = [
    ['alertas', 'Alertas pré-gravados', 'alertas'],
    ['interno', 'Chamada de Colaborador', 'colaborador'],
    ['estacionamento', 'Chamada de Veículo', 'veiculo'],
  ].filter(([, , m]) => moduleOn(m)).map(([id, label]) => ({ id, label }));
  const m = {
    offer: moduleOn('oferta'),
    quick: moduleOn('avisos') || playOnce(),
    publishNotices: moduleOn('avisos'),
    tabs,
  };
  m.none = !m.offer && !m.quick && tabs.length === 0;
  return m;
}

const activeToday = (ctx, kind) => (ctx.records.items(kind, 'today') ?? []).filter((r) => r.status === 'active');
const latestEnd = (rows) => rows.reduce((end, r) => laterClock(end, r.realEnd), '');

function offerHero(ctx, host) {
  const offers = activeToday(ctx, 'oferta');
  const end = latestEnd(offers) || ctx.records.knownEnd('oferta') || ctx.records.knownEnd('aviso');
  const sig = JSON.stringify([offers, end]);
  if (host.dataset.sig === sig) return;
  host.dataset.sig = sig;
  const first = offers[0];
  const hero = heroLine(offers.length, end);
  fill(host, hero ? h('div', { class: 'kicker' }, hero) : null, h('h2', { class: 'card-title' }, 'Oferta do Dia'),
    first ? [h('div', { class: 'hero-product' }, first.product),
      h('div', { class: 'hero-price' }, priceText(first.price), first.unit ? h('small', {}, ` ${first.unit}`) : null)] : null);
}

function todayBlock(ctx, host) {
  const offers = moduleOn('oferta') ? activeToday(ctx, 'oferta') : [];
  const notices = moduleOn('avisos') ? activeToday(ctx, 'aviso') : [];
  const rows = [...offers, ...notices];
  const end = latestEnd(rows) || ctx.records.knownEnd('aviso') || ctx.records.knownEnd('oferta');
  const sig = JSON.stringify([rows, end]);
  if (host.dataset.sig === sig) return;
  host.dataset.sig = sig;
  host.hidden = rows.length === 0;
  fill(host, 
    h('div', { class: 'block-head' }, h('span', { class: 'kicker' }, 'HOJE NA PROGRAMAÇÃO'),
      h('button', { class: 'link-btn', type: 'button', on: { click: () => ctx.go(moduleOn('oferta') ? 'oferta' : 'avisos') } }, 'Ver tudo')),
    rows.map((r) => h('div', { class: 'today-line' },
      h('span', { class: `today-badge ${r.kind === 'aviso' ? 'is-notice' : 'is-offer'}` }, r.kind === 'aviso' ? 'A' : '%'),
      h('div', { class: 'today-text' }, h('div', { class: 'today-label' }, recordLabel(r)),
        h('div', { class: 'today-meta' }, [r.kind === 'aviso' ? 'Aviso' : 'Oferta', r.perHour ? `${r.perHour}x por hora` : '',
          clockText(r.publishedAt || r.createdAt) ? `desde ${clockText(r.publishedAt || r.createdAt)}` : ''].filter(Boolean).join(' · '))),
      h('span', { class: 'dot dot-ok glow' }))),
    end ? h('p', { class: 'hint' }, msg('q7.central.rodape', 'body', { fim: end })) : null);
}

function latestPlays(ctx, host) {
  const classes = shownClasses();
  const rows = ctx.timeline.filter((r) => classes.includes(playClass(r))).slice(0, 6);
  const sig = rowsSig(rows);
  if (host.dataset.sig === sig) return;
  host.dataset.sig = sig;
  fill(host, 
    h('div', { class: 'block-head' }, h('span', { class: 'kicker' }, 'ÚLTIMOS TOCADOS'),
      h('button', { class: 'link-btn', type: 'button', on: { click: () => ctx.go('historico') } }, 'Ver todos')),
    rows.map((r) => h('div', { class: 'play-line' }, h('span', { class: 'time' }, r.time ?? ''),
      h('span', { class: 'play-title' }, r.title ?? ''), h('span', { class: 'play-class' }, classDot(playClass(r)), playClass(r)))));
}

function alertList(ctx) {
  return h('div', { class: 'alert-list' }, enabledButtons().map((b) => {
    const [bg, fg] = groupColour(b.group);
    const group = String(b.group ?? '').trim();
    const play = markAction(h('button', {
      class: 'round-btn', type: 'button', data: { buttonId: String(b.id) }, attrs: { 'aria-label': `Tocar agora ${buttonLabel(b)}` },
    }, icon('play', 14)), 'play');
    play.addEventListener('click', () => playAlert(ctx, b, play));
    return h('div', { class: 'alert-row' },
      h('span', { class: 'initials', style: { background: bg, color: fg } }, initials(buttonLabel(b))),
      h('div', { class: 'alert-row-text' }, h('div', {}, buttonLabel(b)),
        group ? h('div', { class: 'alert-group' }, h('span', { class: 'dot', style: { background: fg } }), group) : null),
      play);
  }));
}

export function homeView(ctx) {
  let els = null;
  const quickKicker = () => {
    const count = activeToday(ctx, 'aviso').length;
    return moduleOn('avisos') && count > 0
      ? `Ding-dong + texto · ${count} ${count === 1 ? 'aviso' : 'avisos'} na rádio hoje` : 'Ding-dong + texto';
  };
  const update = (host) => {
    if (!els) return;
    refreshReadiness(host);
    if (els.hero) offerHero(ctx, els.hero);
    if (els.quickKicker) {
      setText(els.quickKicker, quickKicker());
      const valid = noticeValid(quick);
      for (const b of els.quickButtons) setUnready(b, !valid);
      // Runs after every play-row fetch: the help is rebuilt only when its
      // text changes.
      const end = quoteEnd(ctx, 'aviso', 1);
      const help = moduleOn('avisos') && end ? msg('q7.publicar.ajuda.aviso', 'body', { n: 1, fim: end }) : '';
      if (els.quickHelp.dataset.sig !== help) {
        els.quickHelp.dataset.sig = help;
        fill(els.quickHelp, help ? bold(help) : null);
      }
    }
    if (els.today) todayBlock(ctx, els.today);
    ctx.syncActions();
  };

  function quickCard() {
    const area = h('textarea', {
      class: 'quick-text', rows: 2, maxLength: limits.text, value: quick.text, placeholder: 'Digite o aviso. Ex.: Caixa 5 aberto.',
      data: { field: 'quick-text' }, attrs: { 'aria-label': 'Texto do aviso' },
    });
    area.addEventListener('input', () => { quick.text = area.value; update(document.querySelector('.screen')); });
    const buttons = [];
    if (playOnce()) {
      const once = markAction(h('button', { class: 'btn btn-ghost', type: 'button' }, 'Tocar só agora'), 'play');
      once.addEventListener('click', () => ctx.send('aviso.create', { ...noticePayload(quick), mode: 'play_once' }, { button: once, okToast: 'q9.tocarso.toast' }));
      buttons.push(once);
    }
    if (moduleOn('avisos')) {
      const pub = markAction(h('button', { class: 'btn btn-fill', type: 'button', data: { quickPublish: '1' } }, 'Publicar hoje'), 'record');
      setPending(pub, quick.busy);
      pub.addEventListener('click', async () => {
        quick.busy = true;
        const data = { ...noticePayload(quick), perHour: 1, mode: 'publish_today' };
        const reply = await publishFlow(ctx, 'aviso', 1, (opts) => ctx.send('aviso.create', data, opts), pub);
        quick.busy = false;
        // The screen may have been rebuilt meanwhile: clear whatever field
        // and button stand there now.
        if (reply) {
          quick.text = '';
          const now = document.querySelector('[data-field="quick-text"]');
          if (now) now.value = '';
        }
        const current = document.querySelector('[data-quick-publish]');
        if (current) setPending(current, false);
        update(document.querySelector('.screen'));
      });
      buttons.push(pub);
    }
    els.quickKicker = h('div', { class: 'kicker' });
    els.quickButtons = buttons;
    els.quickHelp = h('p', { class: 'hint' });
    return h('section', { class: 'card quick-card' }, els.quickKicker, h('h2', { class: 'card-title' }, 'Aviso rápido'),
      area, h('div', { class: 'form-buttons' }, buttons), els.quickHelp);
  }

  return {
    id: 'inicio',
    title: 'Central de controle',
    kicker: () => localDateKicker(),
    needs: () => {
      if (moduleOn('avisos')) return [{ kind: 'aviso', n: 1, quote: true }];
      if (moduleOn('oferta')) return [{ kind: 'oferta', n: 1, quote: true }];
      return [];
    },
    render(host) {
      const m = homeModules();
      els = {};
      const main = h('div', { class: 'home-main' });
      const cards = [];
      if (m.offer) {
        els.hero = h('div', { class: 'hero' });
        cards.push(h('section', { class: 'card offer-card' }, h('div', { class: 'offer-tag' }, icon('oferta', 120)), els.hero,
          h('div', { class: 'form-buttons' },
            h('button', { class: 'btn btn-fill', type: 'button', on: { click: () => ctx.go('oferta', { fresh: true }) } }, '+ Nova oferta'),
            h('button', { class: 'link-btn', type: 'button', on: { click: () => ctx.go('oferta') } }, 'Ver registro ›'))));
      }
      if (m.quick) cards.push(quickCard());
      if (cards.length) main.append(h('div', { class: `card-row${cards.length === 2 ? ' is-two' : ''}` }, cards));
      if (m.tabs.length) {
        if (!m.tabs.some((t) => t.id === chosenTab)) chosenTab = m.tabs[0].id;
        main.append(h('div', { class: 'tabs', role: 'tablist' }, m.tabs.map((t) => h('button', {
          class: `tab${t.id === chosenTab ? ' is-on' : ''}`, type: 'button', role: 'tab', attrs: { 'aria-selected': String(t.id === chosenTab) },
          on: { click: () => { chosenTab = t.id; ctx.render(); } },
        }, t.label))));
        main.append(h('div', { class: 'card tab-body' }, chosenTab === 'alertas' ? alertList(ctx) : callForm(ctx, chosenTab)));
      }
      if (m.none) main.append(h('div', { class: 'empty-box' }, msg('central.semmodulos', 'body')));
      const side = h('div', { class: 'home-side' });
      if (m.offer || m.publishNotices) {
        els.today = h('div', { class: 'card today-block', hidden: true });
        side.append(els.today);
      }
      els.plays = h('div', { class: 'card plays-block' });
      side.append(els.plays);
      host.append(h('div', { class: 'home' }, main, side));
      latestPlays(ctx, els.plays);
      update(host);
    },
    update,
    tick(host) {
      if (els?.plays) latestPlays(ctx, els.plays);
      update(host);
    },
  };
}

