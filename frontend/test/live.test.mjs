// The live state as the program feeds it: the whole state first, then only
// the keys that changed. The page lays each payload over what it has and
// touches only the elements whose value changed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startPage, allModules, livePayload, emit } from './harness.mjs';

let browser;
before(async () => { browser = await startPage(); });
after(async () => { await browser?.close(); });

const boot = {
  version: '2.1.0', chimeEnabled: true, deviceUid: 'UID-123', networkName: 'Rede Teste', storeName: 'Loja Centro',
  accent: '#1ed760', templates: { lists: {} },
  deskapp: { available: true, modules: allModules, avisoPlayOnce: true, buttons: [{ id: 'b1', label: 'Padaria', ready: true }] },
};

async function open() {
  const page = await browser.open({ answers: { Bootstrap: boot } });
  await emit(page, 'player', livePayload());
  return page;
}

// Counts every change made to the page's elements from now on.
async function watchMutations(page) {
  await page.evaluate(() => {
    window.__mutations = [];
    new MutationObserver((records) => {
      for (const r of records) window.__mutations.push(`${r.type} ${r.attributeName ?? ''} ${r.target.className ?? r.target.nodeName}`);
    }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
}
const mutations = (page) => page.evaluate(async () => {
  await new Promise((r) => setTimeout(r, 0));  // the observer's records are delivered
  return window.__mutations.splice(0);
});

test('a payload of changed keys is laid over the state the page has', async () => {
  const page = await open();
  const progress = () => page.locator('.progress .meter-fill').evaluate((el) => el.style.transform);
  assert.equal(await progress(), 'scaleX(0.33)');
  await emit(page, 'player', { positionSec: 100 });
  assert.deepEqual(await page.locator('.progress .time').allTextContents(), ['1:40', '3:20']);
  assert.equal(await progress(), 'scaleX(0.5)');
  // What the payload did not carry stays.
  assert.equal(await page.locator('.now-title').textContent(), 'Canção da tarde');
  assert.equal(await page.locator('.conn').textContent(), 'Conectado');
  assert.equal(await page.locator('.store-name').textContent(), 'Loja Centro');

  // An announcement and its end reach the actions through the keys alone.
  await page.locator('.nav-item', { hasText: 'Alertas pré-gravados' }).click();
  const card = page.locator('.alert-card[data-button-id="b1"]');
  await emit(page, 'player', { busy: true, nowTitle: '', airText: 'Caixa 5 aberto', airKind: 'Aviso', stage: 'No ar', airTime: 2 });
  assert.equal(await card.isDisabled(), true);
  assert.equal(await page.locator('.now-state').textContent(), 'No ar');
  assert.equal(await page.locator('.air-pill').isVisible(), true);
  await emit(page, 'player', { busy: false, nowTitle: 'Canção da tarde', airText: '' });
  assert.equal(await card.isDisabled(), false);
  assert.equal(await page.locator('.air-pill').isVisible(), false);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('nothing on the page is touched when nothing it shows changed', async () => {
  const page = await open();
  await page.locator('.nav-item', { hasText: 'Alertas pré-gravados' }).click();
  await watchMutations(page);
  // The same whole state again, and keys the page does not show.
  await emit(page, 'player', livePayload());
  await emit(page, 'player', { levels: [0.2, 0.4], duck: 0.5, track: 'x.mp3' });
  assert.deepEqual(await mutations(page), []);

  // A new second moves the elapsed time and the equaliser's bars, and
  // nothing else.
  await emit(page, 'player', { elapsed: 13, elapsedLabel: '0:13', positionSec: 66 });
  const changed = await mutations(page);
  assert.ok(changed.length > 0);
  assert.deepEqual(changed.filter((m) => !/^(characterData|childList) .* time$|^attributes style meter-fill|^attributes data-beat eq/.test(m)), []);
  assert.equal(await page.locator('.eq').getAttribute('data-beat'), '1');
  await page.close();
});

// Runs in the page before its script: the page's visibility as the test
// sets it, and the intervals it has running.
function hideable() {
  let state = 'visible';
  Object.defineProperty(Document.prototype, 'visibilityState', { get: () => state, configurable: true });
  window.__setVisibility = (v) => {
    state = v;
    document.dispatchEvent(new Event('visibilitychange'));
  };
  const live = new Set();
  const set = window.setInterval.bind(window);
  const clear = window.clearInterval.bind(window);
  window.setInterval = (fn, ms, ...rest) => {
    const id = set(fn, ms, ...rest);
    live.add(id);
    return id;
  };
  window.clearInterval = (id) => {
    live.delete(id);
    clear(id);
  };
  window.__intervals = () => live.size;
}

test('a hidden window keeps no timer or animation running and catches up when shown', async () => {
  await browser.context.addInitScript(hideable);
  const page = await open();
  const timelines = () => page.evaluate(() => window.__stub.calls.filter((c) => c.method === 'Timeline').length);
  const dotAnimation = () => page.locator('.air-dot').evaluate((el) => getComputedStyle(el).animationName);
  await page.waitForFunction(() => window.__intervals() > 0);
  const shown = await page.evaluate(() => window.__intervals());
  assert.equal(await dotAnimation(), 'blink');

  await page.evaluate(() => window.__setVisibility('hidden'));
  assert.equal(await page.evaluate(() => window.__intervals()), 0);
  assert.equal(await dotAnimation(), 'none');

  const before = await timelines();
  await page.evaluate(() => window.__setVisibility('visible'));
  assert.equal(await timelines(), before + 1);
  assert.equal(await page.evaluate(() => window.__intervals()), shown);
  assert.equal(await dotAnimation(), 'blink');
  await page.close();
});
