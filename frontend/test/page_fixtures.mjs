// What the page tests in chromium share: a stub host's answers and a
// browser of the test file's own.
import { before, after } from 'node:test';
import { startPage, allModules, livePayload, emit } from './harness.mjs';

// The page on chromium for the tests of one file, started before them and
// closed after them.
export function useBrowser() {
  let started;
  before(async () => { started = await startPage(); });
  after(async () => { await started?.close(); });
  return { open: (fixtures) => started.open(fixtures) };
}

export const evil = '<img src=x onerror="window.__pwned=1">';
export const evilUrl = 'https://img.example.com/a.png"); background: red; --x: url("';

export function desk(extra = {}) {
  return {
    available: true, modules: allModules, avisoPlayOnce: true, voice: { name: 'Clara' },
    buttons: [
      { id: 'b1', label: 'Padaria fresca', group: 'Padaria', ready: true, new: true },
      { id: 'b2', label: evil, group: 'Setores', ready: true, imageUrl: evilUrl },
      { id: 'b3', label: 'Baixando', group: 'Setores', ready: false },
      { id: 'b4', label: 'Desligado', enabled: false, ready: true },
    ],
    lists: null, calls: null, serverLists: { setor: ['Açougue', 'Padaria'] },
    ...extra,
  };
}

export function boot(extra = {}) {
  return {
    version: '2.1.0', chimeEnabled: true, deviceUid: 'UID-123', unregistered: false, networkName: 'Rede Teste',
    storeName: 'Loja Centro', accent: '#1ed760', templates: { lists: { modelo: ['Gol', 'Onix'], setor: ['caixa 1'] } },
    deskapp: desk(), ...extra,
  };
}

export const today = [
  { id: 'o1', kind: 'oferta', status: 'active', version: 1, perHour: 2, product: evil, price: '39,90', unit: 'kg',
    publishedAt: '2026-03-10T12:00:00Z', realEnd: '2026-03-10T21:00:00Z', lastCommandId: 'c1' },
  { id: 'o2', kind: 'oferta', status: 'draft', version: 2, product: 'Pão', price: '5', replacesRecordId: 'o0', createdByLabel: '**Chefe**' },
  { id: 'o0', kind: 'oferta', status: 'replaced', version: 1, product: '**Pão**', price: '4', replacedByRecordId: 'o2' },
];

export function records(extra = {}) {
  return {
    'oferta.list': (d) => ({ ok: true, data: { items: d.day === 'today' ? today : [] } }),
    'aviso.list': { ok: true, data: { items: null } },
    'oferta.quote': (d) => ({ ok: true, data: { realEnd: '2026-03-10T21:00:00Z', playsThatFit: 10 * d.perHour, requiredPlays: d.perHour } }),
    'aviso.quote': { ok: true, data: { windowEnd: '22:00', playsThatFit: 5 } },
    'command.status': { ok: true, data: { targets: [{ uid: 'P1', status: 'played', at: '2026-03-10T12:05:00Z' }] } },
    ...extra,
  };
}

export async function openLive(browser, fixtures = {}, payload = {}) {
  const page = await browser.open({ answers: { Bootstrap: boot(), ...fixtures.answers }, desk: { ...records(), ...fixtures.desk } });
  await emit(page, 'player', livePayload(payload));
  return page;
}

export async function nav(page, label) {
  await page.locator('.nav-item', { hasText: label }).click();
  await page.waitForFunction((l) => document.querySelector('.title').textContent === l, label);
}
