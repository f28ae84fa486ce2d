// What the "player" state shows: branding and accent, banners, the player
// bar, the rail's indicators and the on-air pill; and the player bar's
// controls. The program sends only the keys that changed; each part is
// redrawn only when one of the keys it reads is among them, and then touches
// only the elements whose text or value differs, so a window left open
// costs next to nothing while the music plays.
import { h, setText, show, fill } from './dom.js';
import { icon } from './icons.js';
import { msg } from './messages.js';
import { minutesSeconds } from './formats.js';
import { accentPalette } from './palette.js';
import { pageState, map } from './state.js';
import { markAction } from './actions.js';
import { sendDesk } from './desk.js';

let ui = null;

export function applyAccent(text) {
  const value = text ?? '';
  if (pageState.accent === value) return;
  pageState.accent = value;
  const p = accentPalette(value);
  const vars = {
    '--accent': p.accent, '--accent-text': p.text, '--accent-text-tint': p.tintText, '--accent-fill': p.fill,
    '--on-fill': p.onFill, '--accent-a16': p.a16, '--accent-a18': p.a18, '--accent-a30': p.a30,
    '--accent-a60': p.a60, '--accent-a0': p.a0, '--accent-tint16': p.tint16, '--accent-tint30': p.tint30,
  };
  for (const [k, v] of Object.entries(vars)) document.documentElement.style.setProperty(k, v);
}

export function applyBranding(b) {
  if (!ui) return;
  ui.logoBox.classList.toggle('on-white', b.logoOnWhite === true);
  // The program sends the logo only when it changes: a payload without the
  // key keeps the logo shown.
  if (typeof b.logoDataUrl === 'string') pageState.logo = b.logoDataUrl;
  const logo = pageState.logo;
  if (logo) {
    if (ui.logo.getAttribute('src') !== logo) ui.logo.src = logo;
    show(ui.logo, true);
    show(ui.logoText, false);
  } else {
    if (ui.logo.hasAttribute('src')) ui.logo.removeAttribute('src');
    show(ui.logo, false);
    show(ui.logoText, true);
    setText(ui.logoText, (typeof b.networkName === 'string' && b.networkName) || 'Brisvane Radio');
  }
  applyAccent(b.accent);
  const store = String(b.storeName ?? '').trim();
  if (typeof b.deviceUid === 'string' && b.deviceUid) pageState.deviceUid = b.deviceUid;
  const uid = pageState.deviceUid;
  setText(ui.storeName, store);
  setText(ui.storeUid, uid ? (store ? `· ${uid}` : uid) : '');
  show(ui.copyUid, uid !== '');
  show(ui.storePill, store !== '' || uid !== '');
}

function banner(kind, title, text) {
  return h('div', { class: `banner banner-${kind}` }, title ? h('strong', {}, title) : null, title && text ? ' ' : null, text);
}

export function bannersFor(s) {
  const out = [];
  const unreg = pageState.unregistered;
  if (pageState.blocked && !unreg) {
    out.push(banner('danger', msg(pageState.blocked, 'title', { hora: pageState.blockedSince }), msg(pageState.blocked, 'body')));
  }
  if (unreg) {
    out.push(banner('warn', msg('bloq.pc.naocadastrado', 'title'), msg('bloq.pc.naocadastrado', 'body', { uid: pageState.deviceUid })));
  }
  const v = s.updateVersion ?? '';
  switch (s.updatePhase) {
    case 'downloading': out.push(banner('info', '', `Baixando atualização ${v}…`)); break;
    case 'ready':
      out.push(banner('info', '', s.updateHold === true
        ? `Atualização ${v} pronta. Espera o fim do anúncio ou spot.`
        : `Atualização ${v} pronta. Aplicando agora…`));
      break;
    case 'applying': out.push(banner('info', '', `Aplicando atualização ${v}…`)); break;
    default: break;
  }
  if (s.wanted !== true && !unreg) out.push(banner('warn', '', 'Player pausado. A rádio está parada.'));
  if (s.muted === true && !unreg) out.push(banner('danger', '', 'Player mudo'));
  if (!unreg && s.wanted === true && s.playing !== true && s.busy !== true) {
    if (s.status === 'waiting-cache') out.push(h('div', { class: 'banner-idle' }, 'Aguardando arquivos da grade.'));
    else if (s.status === 'idle') out.push(h('div', { class: 'banner-idle' }, 'Nenhuma programação para este horário.'));
  }
  return out;
}

function renderBanners(s) {
  const next = bannersFor(s);
  const sig = next.map((n) => `${n.className}|${n.textContent}`).join('\n');
  if (ui.banners.dataset.sig === sig) return;
  ui.banners.dataset.sig = sig;
  fill(ui.banners, ...next);
}

export function stateText(s) {
  const live = s.playing === true || (s.wanted === true && s.status === 'live');
  const onAir = s.busy === true && !s.nowTitle && !!s.airText;
  let state;
  if (pageState.unregistered) state = 'Não cadastrado';
  else if (onAir) state = 'No ar';
  else if (live) state = 'Ao vivo';
  else if (s.status === 'idle') state = 'Sem grade';
  else if (s.status === 'waiting-cache') state = 'Sincronizando';
  else state = s.wanted === true ? 'Ligando' : 'Parado';
  return {
    live, state,
    kind: (onAir ? s.airKind : s.nowKind) || '—',
    title: (onAir ? s.airText : s.nowTitle) || 'Rádio Indoor',
  };
}

// A bar's fill as a share of its track: a transform, so the change is
// painted without laying anything out again.
function setShare(el, share) {
  const value = `scaleX(${Math.min(Math.max(share, 0), 1)})`;
  if (el.style.transform !== value) el.style.setProperty('transform', value);
}

function renderPlayerBar(s) {
  const wanted = s.wanted === true;
  if (ui.play.dataset.shows !== String(wanted)) {
    ui.play.dataset.shows = String(wanted);
    fill(ui.play, icon(wanted ? 'pause' : 'play', 20));
    ui.play.setAttribute('aria-label', wanted ? 'Pausar' : 'Tocar');
    ui.play.dataset.tip = wanted ? 'Pausar' : 'Tocar';
  }
  const now = stateText(s);
  setText(ui.nowTitle, now.title);
  setText(ui.nowKind, now.kind);
  setText(ui.nowState, now.state);
  show(ui.eq, now.live);
  const beat = String((Number(s.elapsed) || 0) % 4);
  if (now.live && ui.eq.dataset.beat !== beat) ui.eq.dataset.beat = beat;
  const duration = Number(s.durationSec) || 0;
  if (duration > 0) {
    const pos = Math.min(Math.max(Number(s.positionSec) || 0, 0), duration);
    setText(ui.elapsed, minutesSeconds(pos));
    setText(ui.total, minutesSeconds(duration));
    setShare(ui.progress, Math.round((pos / duration) * 100) / 100);
  } else {
    setText(ui.elapsed, s.elapsedLabel || '0:00');
    setText(ui.total, '');
    setShare(ui.progress, 0);
  }
  const muted = s.muted === true;
  if (ui.mute.dataset.shows !== String(muted)) {
    ui.mute.dataset.shows = String(muted);
    ui.mute.classList.toggle('is-on', muted);
    fill(ui.mute, icon(muted ? 'muted' : 'volume', 18), h('span', {}, muted ? 'Mudo' : 'Som'));
    ui.mute.dataset.tip = muted ? 'Tirar do mudo' : 'Mudo';
  }
  if (!pageState.volDrag && typeof s.volume === 'number' && (pageState.volSent === null || pageState.volSent === s.volume)) {
    pageState.volSent = null;
    showVolume(s.volume);
  }
}

function showVolume(v) {
  const value = String(Math.round(v));
  if (ui.volume.value !== value) ui.volume.value = value;
  if (ui.volume.style.getPropertyValue('--fill') !== `${value}%`) ui.volume.style.setProperty('--fill', `${value}%`);
  setText(ui.volumeText, value);
}

export function connectionText(s) {
  if (s?.ws === 'up') return { tone: 'ok', text: s.status === 'stopped' && s.wanted !== true ? 'Pausado' : 'Conectado' };
  if (s?.ws === 'connecting') return { tone: 'warn', text: 'Conectando' };
  return { tone: 'err', text: 'Sem conexão' };
}

function speedText(bps) {
  const n = Number(bps) || 0;
  if (n >= 1048576) return `${(n / 1048576).toFixed(1)} MB/s`;
  if (n >= 1024) return `${Math.round(n / 1024)} KB/s`;
  if (n >= 1) return `${Math.round(n)} B/s`;
  return '';
}

export function cacheView(sync) {
  const s = map(sync);
  const total = Number(s.total) || 0;
  const done = Number(s.done) || 0;
  const remain = s.remain == null ? Math.max(total - done, 0) : Math.max(Number(s.remain) || 0, 0);
  if (!(total > 0 && (s.active === true || remain > 0))) return null;
  const parts = [];
  if (s.radioTotal) parts.push(`rádio ${s.radioDone ?? 0}/${s.radioTotal}`);
  if (s.deskTotal) parts.push(`spots ${s.deskDone ?? 0}/${s.deskTotal}`);
  if (remain) parts.push(remain === 1 ? 'falta 1' : `faltam ${remain}`);
  const speed = speedText(s.speed);
  if (speed) parts.push(speed);
  const eta = Number(s.etaSec) || 0;
  if (eta > 1) parts.push(eta < 60 ? `restam ${Math.round(eta)}s` : `restam ${Math.round(eta / 60)} min`);
  if (s.name) parts.push(String(s.name));
  const fail = Number(s.fail) || 0;
  if (fail) parts.push(`${fail} falha${fail > 1 ? 's' : ''}`);
  return { percent: Math.round((done / total) * 100), counts: `${done}/${total}`, detail: parts.join(' · ') };
}

const kindLabels = { Oferta: 'OFERTA DO DIA', Aviso: 'AVISO DE LOJA', Spot: 'ALERTA', Chamada: 'CHAMADA', 'Música': 'MÚSICA' };

export function airKicker(s) {
  const kind = kindLabels[s.airKind] ?? String(s.airKind ?? '').toUpperCase();
  const stage = s.stage === 'Ding-dong' ? 'DING-DONG' : !s.stage || s.stage === 'No ar' ? 'NO AR' : String(s.stage).toUpperCase();
  return kind ? `${stage} · ${kind}` : stage;
}

// The keys each part reads (besides the page state the shell derives from
// the same payload).
const reads = {
  branding: ['logoOnWhite', 'logoDataUrl', 'networkName', 'accent', 'storeName', 'deviceUid'],
  banners: ['unregistered', 'blocked', 'blockedSince', 'deviceUid', 'updatePhase', 'updateVersion', 'updateHold', 'wanted',
    'muted', 'playing', 'busy', 'status'],
  bar: ['unregistered', 'wanted', 'playing', 'status', 'busy', 'nowTitle', 'nowKind', 'airText', 'airKind', 'durationSec',
    'positionSec', 'elapsed', 'elapsedLabel', 'muted', 'volume'],
  conn: ['ws', 'status', 'wanted'],
  cache: ['sync'],
  pill: ['busy', 'stage', 'airKind', 'airText', 'airTime'],
};

// Shows the state `s`; `changed` holds the keys that changed since the last
// call (all of them when absent).
export function renderLive(s, changed) {
  const touched = (part) => !changed || reads[part].some((k) => changed.has(k));
  if (touched('branding')) applyBranding(s);
  if (touched('banners')) renderBanners(s);
  if (touched('bar')) renderPlayerBar(s);
  if (touched('conn')) {
    const conn = connectionText(s);
    const dot = `dot dot-${conn.tone}`;
    if (ui.connDot.className !== dot) ui.connDot.className = dot;
    setText(ui.connText, conn.text);
  }
  if (touched('cache')) {
    const cache = cacheView(s.sync);
    show(ui.cache, cache !== null);
    if (cache) {
      setShare(ui.cacheBar, cache.percent / 100);
      setText(ui.cacheCounts, cache.counts);
      setText(ui.cacheDetail, cache.detail);
    }
  }
  if (touched('pill')) {
    const busy = s.busy === true;
    show(ui.pill, busy);
    if (busy) {
      setText(ui.pillKicker, airKicker(s));
      setText(ui.pillText, s.airText ?? '');
      setText(ui.pillTime, minutesSeconds(s.airTime));
    }
  }
}

// The player bar's controls; each is a "radio" action behind the gate.
export function mountLive(refs) {
  ui = refs;
  markAction(ui.play, 'radio');
  markAction(ui.mute, 'radio');
  markAction(ui.volume, 'radio');
  ui.play.addEventListener('click', () => {
    sendDesk('radio.set', { paused: pageState.snap?.wanted === true }, { button: ui.play });
  });
  ui.mute.addEventListener('click', () => {
    sendDesk('radio.set', { muted: pageState.snap?.muted !== true }, { button: ui.mute });
  });
  const endDrag = () => { pageState.volDrag = false; };
  ui.volume.addEventListener('pointerdown', () => { pageState.volDrag = true; });
  ui.volume.addEventListener('pointerup', endDrag);
  ui.volume.addEventListener('pointercancel', endDrag);
  ui.volume.addEventListener('input', () => showVolume(Number(ui.volume.value)));
  ui.volume.addEventListener('change', async () => {
    pageState.volDrag = false;
    const value = Number(ui.volume.value);
    pageState.volSent = value;
    const reply = await sendDesk('radio.set', { volume: value });
    if (reply) {
      setTimeout(() => { if (pageState.volSent === value) pageState.volSent = null; }, 5000);
    } else {
      pageState.volSent = null;
      if (typeof pageState.snap?.volume === 'number') showVolume(pageState.snap.volume);
    }
  });
}
