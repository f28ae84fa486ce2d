// The frame every screen lives in: start-up, the "player" handler, the
// navigation, the desk panel handler and the other program events.
import { call, on, win } from './host.js';
import { h, clear, setText, fill } from './dom.js';
import { icon } from './icons.js';
import { msg, errorText } from './messages.js';
import { localClock } from './formats.js';
import { pageState, emptyDesk, moduleOn, playOnce, list, map, buttonImage } from './state.js';
import { gateReason, syncActions, hold } from './actions.js';
import { sendDesk, copy } from './desk.js';
import { mountToasts, toast, errorToast, codeToast } from './toasts.js';
import { confirmDialog } from './confirm.js';
import { buildLayout } from './layout.js';
import { mountLive, renderLive, applyBranding, applyAccent, connectionText } from './live.js';
import { recordsStore } from './store.js';
import { serviceDesk } from './servicedesk.js';
import { homeView } from './screens/home.js';
import { offerView } from './screens/offer.js';
import { noticesView } from './screens/notices.js';
import { alertsView } from './screens/alerts.js';
import { callsView } from './screens/calls.js';
import { historyView } from './screens/history.js';
import { mountDialogs } from './dialogs.js';

let ui;
let supportCardShown = false;

const records = recordsStore({
  request: async (op, data) => {
    if (gateReason()) return { ok: false, code: 'unavailable' };
    return (await call('DeskRequest', op, data)) ?? {};
  },
  needs: () => {
    if (gateReason()) return [];
    const needs = [];
    if (moduleOn('oferta')) needs.push({ kind: 'oferta', day: 'today' });
    if (moduleOn('avisos')) needs.push({ kind: 'aviso', day: 'today' });
    return needs.concat(currentView()?.needs?.() ?? []);
  },
  onChange: () => refreshPage(),
});

function avisosShown() {
  return moduleOn('avisos') || playOnce();
}

export const ctx = {
  state: pageState,
  send: sendDesk,
  hold,
  syncActions,
  records,
  get timeline() { return pageState.timeline; },
  copy,
  go,
  avisosShown,
  confirm: confirmDialog,
  refresh: () => refreshPage(),
  render: () => renderPage(),
};

const views = [homeView(ctx), offerView(ctx), noticesView(ctx), alertsView(ctx), callsView(ctx), historyView(ctx)];
const viewById = new Map(views.map((v) => [v.id, v]));

export function navEntries() {
  const entries = [{ view: 'inicio' }, { section: 'CRIAR' }];
  if (moduleOn('oferta')) entries.push({ view: 'oferta' });
  if (avisosShown()) entries.push({ view: 'avisos' });
  entries.push({ section: 'TOCAR AGORA' });
  if (moduleOn('alertas')) entries.push({ view: 'alertas' });
  if (moduleOn('colaborador') || moduleOn('veiculo')) entries.push({ view: 'chamadas' });
  entries.push({ section: 'RÁDIO' }, { view: 'historico' });
  return entries.filter((e, i) => !e.section || entries[i + 1]?.view);
}

function currentId() {
  const listed = navEntries().filter((e) => e.view).map((e) => e.view);
  if (pageState.viewLocked && listed.includes(pageState.view)) return pageState.view;
  return ['inicio', 'alertas', 'historico'].find((id) => listed.includes(id)) ?? listed[0] ?? 'historico';
}

function currentView() {
  return viewById.get(pageState.view) ?? viewById.get(currentId());
}

function todayActive(kind) {
  return (records.items(kind, 'today') ?? []).filter((r) => r.status === 'active').length;
}

function renderRail() {
  const current = currentId();
  const nodes = navEntries().map((e) => {
    if (e.section) return h('div', { class: 'nav-section' }, e.section);
    const v = viewById.get(e.view);
    const count = e.view === 'oferta' ? todayActive('oferta') : e.view === 'avisos' ? todayActive('aviso') : 0;
    return h('button', {
      class: `nav-item${e.view === current ? ' is-current' : ''}`, type: 'button', data: { view: e.view },
      attrs: e.view === current ? { 'aria-current': 'page' } : {},
      on: { click: () => { pageState.view = e.view; pageState.viewLocked = true; renderPage(); } },
    }, icon(e.view, 18), h('span', { class: 'nav-label' }, v.title), count > 0 ? h('span', { class: 'badge' }, String(count)) : null);
  });
  const sig = nodes.map((n) => n.outerHTML).join('');
  if (ui.nav.dataset.sig !== sig) {
    ui.nav.dataset.sig = sig;
    fill(ui.nav, ...nodes);
  }
  ui.chime.setAttribute('aria-checked', String(pageState.chimeEnabled));
  ui.chime.classList.toggle('is-on', pageState.chimeEnabled);
  setText(ui.chimeState, pageState.chimeEnabled ? 'Ligado' : 'Desligado');
}

function supportCard() {
  return h('div', { class: 'card support-card' },
    h('p', { class: 'support-lead' }, 'Player não cadastrado, por favor, entre em contato com o service desk.'),
    h('p', {}, `WhatsApp ${serviceDesk.chatNumber}`),
    h('p', {}, `Telefone ${serviceDesk.phone}`),
    h('button', { class: 'qr-btn', type: 'button', title: 'Abrir WhatsApp', on: { click: () => win.openURL(serviceDesk.chatLink) } },
      h('img', { src: serviceDesk.qr, alt: 'QR Code WhatsApp service desk', width: 148, height: 148 })));
}

function focusedField() {
  const el = document.activeElement;
  if (!el?.dataset?.field) return null;
  return { field: el.dataset.field, start: el.selectionStart, end: el.selectionEnd };
}

export function renderPage() {
  pageState.view = currentId();
  const view = currentView();
  renderRail();
  setText(ui.title, view.title);
  setText(ui.kicker, view.kicker());
  const focus = focusedField();
  clear(ui.screen);
  ui.screen.dataset.view = view.id;
  supportCardShown = pageState.unregistered && (view.id === 'inicio' || view.id === 'historico');
  if (supportCardShown) {
    ui.screen.append(supportCard());
  } else {
    view.render(ui.screen);
    if (focus) {
      const el = ui.screen.querySelector(`[data-field="${CSS.escape(focus.field)}"]`);
      if (el && !el.disabled) {
        el.focus();
        try { el.setSelectionRange(focus.start, focus.end); } catch { /* not a text field */ }
      }
    }
  }
  syncActions();
  records.sync();
}

export function refreshPage() {
  if (!ui) return;
  renderRail();
  setText(ui.kicker, currentView().kicker());
  if (!supportCardShown) currentView().update?.(ui.screen);
  syncActions();
}

export function go(id, { fresh = false } = {}) {
  if (fresh) viewById.get(id)?.fresh?.();
  pageState.view = id;
  pageState.viewLocked = true;
  renderPage();
  if (fresh) ui.screen.querySelector('input:not([type=range]), textarea')?.focus();
}

function deskShape(d) {
  return JSON.stringify([
    d.modules ?? null, d.avisoPlayOnce ?? null,
    list(d.buttons).map((b) => [b?.id, b?.label, b?.group, b?.new, buttonImage(b ?? {}), b?.enabled !== false]),
    d.calls ?? null, d.callForms ?? null, d.lists ?? null, d.serverLists ?? null, map(d.voice).name ?? null,
  ]);
}

const readiness = (d) => JSON.stringify(list(d.buttons).map((b) => [b?.id, b?.ready, b?.failed]));

function applyDesk(payload) {
  const before = pageState.deskapp;
  pageState.deskapp = { ...emptyDesk(), ...map(payload) };
  const shape = deskShape(pageState.deskapp);
  if (shape === pageState.deskShape) {
    if (readiness(before) !== readiness(pageState.deskapp)) refreshPage();
    return;
  }
  if (pageState.deskShape) records.configChanged();
  pageState.deskShape = shape;
  renderPage();
}

// The keys that close or open actions (`gateReason`, `syncActions`).
const gateKeys = ['unregistered', 'blocked', 'blockedSince', 'busy'];

// The program sends the whole state first and then only the keys whose
// value changed: each payload is laid over the last state.
function onPlayer(payload) {
  const first = pageState.snap === null;
  const changed = new Set(Object.keys(map(payload)));
  const s = { ...pageState.snap, ...map(payload) };
  pageState.snap = s;
  const wasUnregistered = pageState.unregistered;
  pageState.unregistered = s.unregistered === true;
  const hadBlock = pageState.blocked;
  pageState.blocked = typeof s.blocked === 'string' ? s.blocked : '';
  pageState.blockedSince = typeof s.blockedSince === 'string' ? s.blockedSince : '';
  if (hadBlock && !pageState.blocked && pageState.wasUnblocked) {
    toast(msg('bloq.pc.voltou', 'title'), msg('bloq.pc.voltou', 'body'), { ms: 3000 });
  }
  if (!pageState.blocked) pageState.wasUnblocked = true;
  const open = gateReason() === '';
  if (open !== pageState.live) {
    pageState.live = open;
    if (open) records.sync();
    else records.reset();
  }
  renderLive(s, first ? null : changed);
  if (wasUnregistered !== pageState.unregistered) renderPage();
  else if (first || gateKeys.some((k) => changed.has(k))) syncActions();
}

// A hidden window (minimised, in the tray) polls nothing; showing it again
// brings the rows and the clock up to date at once.
const hidden = () => document.visibilityState === 'hidden';

// Runs fn every ms while the window is shown, and at once when it is shown
// again. No timer is left while it is hidden: each one would wake the page
// for nothing.
function whileShown(fn, ms) {
  let timer = hidden() ? null : setInterval(fn, ms);
  document.addEventListener('visibilitychange', () => {
    clearInterval(timer);
    timer = null;
    if (hidden()) return;
    fn();
    timer = setInterval(fn, ms);
  });
}

// Endless animations (the on-air dot) stop while nobody can see them.
function markHidden() {
  document.documentElement.classList.toggle('is-hidden', hidden());
}

async function fetchTimeline() {
  if (hidden()) return;
  try {
    pageState.timeline = list(await call('Timeline')).slice(0, 15);
  } catch {
    pageState.timeline = [];
  }
  if (!supportCardShown) currentView().tick?.(ui.screen);
}

function onDeskNotice(payload) {
  const id = String(map(payload).id ?? '');
  if (id.startsWith('erro.')) errorToast(msg('bloq.pc.usb', 'title'), errorText(id.slice(5)));
  else if (id) errorToast(msg(id, 'title'), msg(id, 'body'));
}

export async function start(root) {
  ui = buildLayout(root);
  markHidden();
  document.addEventListener('visibilitychange', markHidden);
  mountToasts(ui.toasts);
  mountLive(ui);
  applyAccent('');
  ui.chime.addEventListener('click', async () => {
    try {
      pageState.chimeEnabled = (await call('SetChimeEnabled', !pageState.chimeEnabled)) !== false;
    } catch (err) {
      errorToast('Falha', err?.message ?? String(err));
    }
    renderRail();
  });
  ui.minimise.addEventListener('click', () => win.minimise());
  ui.maximise.addEventListener('click', () => win.toggleMaximise());
  ui.close.addEventListener('click', () => win.quit());
  ui.copyUid.addEventListener('click', () => copy(pageState.deviceUid, 'UID'));
  mountDialogs(ui, () => connectionText(pageState.snap).text);

  on('player', onPlayer);
  on('deskapp', applyDesk);
  on('deskChanged', (p) => records.changed(Array.isArray(map(p).kinds) ? map(p).kinds : []));
  on('deskFailed', (p) => codeToast(map(p).code));
  on('deskNotice', onDeskNotice);
  renderPage();

  try {
    const boot = map(await call('Bootstrap'));
    pageState.templates = boot.templates ?? null;
    pageState.chimeEnabled = boot.chimeEnabled !== false;
    if (boot.version) {
      pageState.version = String(boot.version);
      document.title = `Brisvane Radio ${boot.version}`;
    }
    setText(ui.versionLine, `Brisvane Radio ${pageState.version}`);
    pageState.unregistered = boot.unregistered === true;
    if (typeof boot.deviceUid === 'string') pageState.deviceUid = boot.deviceUid;
    applyBranding(boot);
    applyDesk(boot.deskapp);
    renderPage();
    const tickClock = () => setText(ui.clock, localClock());
    tickClock();
    whileShown(tickClock, 15000);
    await fetchTimeline();
    whileShown(fetchTimeline, 2000);
    whileShown(() => records.sync(), 15000);
  } catch (err) {
    errorToast('Falha', err?.message ?? String(err));
  }
}

