// The window's frame: rail, top bar, content, player bar and the floating
// layers. Returns the elements the renderers fill.
import { h } from './dom.js';
import { icon } from './icons.js';

export function buildLayout(root) {
  const r = {};
  r.logo = h('img', { class: 'logo', alt: 'Logo da rede', hidden: true });
  r.logoText = h('span', { class: 'logo-text' }, 'Brisvane Radio');
  r.logoBox = h('div', { class: 'logo-box' }, r.logo, r.logoText);
  r.nav = h('nav', { class: 'nav', attrs: { 'aria-label': 'Telas' } });
  r.cacheBar = h('div', { class: 'meter-fill' });
  r.cacheCounts = h('span', { class: 'cache-counts' });
  r.cacheDetail = h('div', { class: 'cache-detail' });
  r.cache = h('div', { class: 'cache', hidden: true },
    h('div', { class: 'cache-head' }, h('span', {}, 'Cache'), r.cacheCounts),
    h('div', { class: 'meter' }, r.cacheBar), r.cacheDetail);
  r.chime = h('button', { class: 'switch', type: 'button', role: 'switch', attrs: { 'aria-checked': 'true', 'aria-label': 'Ding-dong' } }, h('span', { class: 'knob' }));
  r.chimeState = h('span', { class: 'chime-state' }, 'Ligado');
  r.connDot = h('span', { class: 'dot dot-warn' });
  r.connText = h('span', {}, 'Conectando');
  r.versionLine = h('div', { class: 'version-line' }, 'Brisvane Radio ');
  const rail = h('aside', { class: 'rail' }, r.logoBox, r.nav,
    h('div', { class: 'rail-foot' }, r.cache,
      h('div', { class: 'chime-row' }, h('div', {}, h('div', { class: 'chime-label' }, 'Ding-dong'), r.chimeState), r.chime),
      h('div', { class: 'conn' }, r.connDot, r.connText), r.versionLine));

  r.kicker = h('div', { class: 'kicker' });
  r.title = h('h1', { class: 'title' });
  r.storeName = h('span', { class: 'store-name' });
  r.storeUid = h('span', { class: 'store-uid' });
  r.copyUid = h('button', { class: 'icon-btn small', type: 'button', title: 'Copiar UID', attrs: { 'aria-label': 'Copiar UID' }, hidden: true }, icon('copy', 14));
  r.storePill = h('div', { class: 'store-pill', hidden: true }, icon('store', 16), r.storeName, r.storeUid, r.copyUid);
  // Below 1280 px only the icon shows; the name stays as its tooltip.
  r.support = h('button', { class: 'btn btn-ghost support-btn', type: 'button', title: 'Suporte Orvanda', attrs: { 'aria-label': 'Suporte Orvanda' } },
    icon('headset', 16), h('span', { class: 'support-label' }, 'Suporte Orvanda'));
  r.clock = h('div', { class: 'clock' });
  r.minimise = h('button', { class: 'win-btn', type: 'button', title: 'Minimizar', attrs: { 'aria-label': 'Minimizar' } }, icon('minimise', 16));
  r.maximise = h('button', { class: 'win-btn', type: 'button', title: 'Maximizar', attrs: { 'aria-label': 'Maximizar' } }, icon('maximise', 14));
  r.close = h('button', { class: 'win-btn win-close', type: 'button', title: 'Fechar', attrs: { 'aria-label': 'Fechar' } }, icon('close', 16));
  const top = h('header', { class: 'topbar' },
    h('div', { class: 'heading' }, r.kicker, r.title),
    h('div', { class: 'top-right' }, r.storePill, r.support, r.clock,
      h('div', { class: 'win-buttons' }, r.minimise, r.maximise, r.close)));

  r.banners = h('div', { class: 'banners' });
  r.screen = h('div', { class: 'screen' });
  const content = h('main', { class: 'content' }, r.banners, r.screen);

  r.nowTitle = h('div', { class: 'now-title' }, 'Rádio Indoor');
  r.eq = h('span', { class: 'eq', hidden: true }, h('i'), h('i'), h('i'), h('i'));
  r.nowKind = h('span', { class: 'now-kind' }, '—');
  r.nowState = h('span', { class: 'now-state' }, 'Parado');
  r.play = h('button', { class: 'play-btn', type: 'button', attrs: { 'aria-label': 'Tocar' } }, icon('play', 20));
  r.elapsed = h('span', { class: 'time' }, '0:00');
  r.progress = h('div', { class: 'meter-fill' });
  r.total = h('span', { class: 'time' });
  r.mute = h('button', { class: 'mute-btn', type: 'button' }, icon('volume', 18), h('span', {}, 'Som'));
  r.volume = h('input', { class: 'volume', type: 'range', min: '0', max: '100', value: '85', attrs: { 'aria-label': 'Volume' } });
  r.volumeText = h('span', { class: 'volume-text' }, '85');
  const bar = h('footer', { class: 'playerbar' },
    h('div', { class: 'now' }, h('div', { class: 'cover' }, icon('note', 22)),
      h('div', { class: 'now-text' }, r.nowTitle, h('div', { class: 'now-line' }, r.eq, r.nowKind, h('span', {}, '·'), r.nowState))),
    h('div', { class: 'transport' }, r.play, h('div', { class: 'progress' }, r.elapsed, h('div', { class: 'meter' }, r.progress), r.total)),
    h('div', { class: 'sound' }, r.mute, r.volume, r.volumeText));

  r.pillKicker = h('div', { class: 'kicker' });
  r.pillText = h('div', { class: 'pill-text' });
  r.pillTime = h('span', { class: 'pill-time' });
  r.pill = h('div', { class: 'air-pill', hidden: true, attrs: { role: 'status' } }, h('span', { class: 'air-dot' }),
    h('div', {}, r.pillKicker, r.pillText), r.pillTime);
  r.toasts = h('div', { class: 'toasts' });
  r.app = h('div', { class: 'app' }, rail, top, content, bar, r.pill, r.toasts);
  root.append(r.app);
  return r;
}
