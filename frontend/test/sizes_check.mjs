// Every screen and dialog whole at the screen sizes shops run, down to the
// window's minimum: no title cut or ellipsised, no kicker over two lines, no
// menu entry out of view, nothing wider than the window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startPage, allModules, livePayload, emit, shot } from './harness.mjs';

const screens = ['Central de controle', 'Oferta do Dia', 'Avisos de Loja', 'Alertas pré-gravados', 'Chamadas', 'Últimos tocados'];

// The demo's store and a longer one a chain might use; an eight-character
// device UID as the program mints them.
const stores = ['Loja Demo', 'Supermercado Brisvane Loja 0427 Centro Histórico'];

const desk = {
  available: true, modules: allModules, avisoPlayOnce: true, voice: { name: 'Clara' },
  buttons: [
    { id: 'b1', label: 'Padaria: pão quentinho saindo agora', group: 'Padaria', ready: true, new: true },
    { id: 'b2', label: 'Bom dia', group: 'Saudações', ready: true },
    { id: 'b3', label: 'Açougue', group: 'Setores', ready: false },
  ],
  lists: null, calls: null, serverLists: { setor: ['Açougue', 'Padaria'] },
};

const today = [
  { id: 'o1', kind: 'oferta', status: 'active', version: 1, perHour: 2, product: 'Picanha bovina maturada peça inteira', price: '69,90',
    unit: 'o quilo', publishedAt: '2026-03-10T12:00:00Z', realEnd: '2026-03-10T21:00:00Z', lastCommandId: 'c1' },
  { id: 'o2', kind: 'oferta', status: 'draft', version: 2, product: 'Pão francês', price: '14,90', unit: 'o quilo', replacesRecordId: 'o1' },
];
const notices = [
  { id: 'a1', kind: 'aviso', status: 'active', version: 1, perHour: 3, text: 'Atenção clientes: o estacionamento fecha às 22h, retirem seus veículos.',
    publishedAt: '2026-03-10T12:00:00Z', realEnd: '2026-03-10T22:00:00Z' },
];

const deskAnswers = {
  'oferta.list': (d) => ({ ok: true, data: { items: d.day === 'today' ? today : [] } }),
  'aviso.list': (d) => ({ ok: true, data: { items: d.day === 'today' ? notices : [] } }),
  'oferta.quote': { ok: true, data: { realEnd: '2026-03-10T21:00:00Z', playsThatFit: 20, requiredPlays: 2 } },
  'aviso.quote': { ok: true, data: { windowEnd: '22:00', realEnd: '2026-03-10T22:00:00Z', playsThatFit: 20 } },
  'command.status': { ok: true, data: { targets: [] } },
};

const timeline = Array.from({ length: 15 }, (_, i) => ({
  time: `14:${String(59 - i).padStart(2, '0')}`, kind: i % 3 ? 'musica' : 'spot', class: i % 3 ? 'Música' : 'Oferta',
  title: `Artista de nome comprido ${i} — Uma canção com um título bem longo para a tela`, replayId: i % 3 ? '' : `r${i}`,
}));

// Runs in the page: every way the frame can break at this size.
function faults() {
  const out = [];
  const W = window.innerWidth;
  const H = window.innerHeight;
  const name = (el) => `${el.className || el.tagName} "${el.textContent.trim().slice(0, 40)}"`;
  const rect = (el) => el.getBoundingClientRect();
  const cut = (el) => el.scrollWidth > el.clientWidth + 1;

  const title = document.querySelector('.topbar .title');
  const heading = rect(title);
  if (cut(title)) out.push(`title cut: ${name(title)}`);
  const topRight = rect(document.querySelector('.top-right'));
  if (heading.right > topRight.left + 1) out.push(`title under the top bar's buttons: ${name(title)}`);
  const kicker = document.querySelector('.topbar .kicker');
  const lines = Math.round(rect(kicker).height / parseFloat(getComputedStyle(kicker).lineHeight));
  if (lines > 2) out.push(`kicker on ${lines} lines: ${name(kicker)}`);
  const bar = rect(document.querySelector('.topbar'));
  if (rect(kicker).top < bar.top - 1 || heading.bottom > bar.bottom + 1) out.push('heading outside the top bar');
  for (const el of document.querySelectorAll('.top-right > *:not([hidden]), .store-pill > *')) {
    if (rect(el).right > W + 1) out.push(`top bar past the window: ${name(el)}`);
  }

  const nav = rect(document.querySelector('.nav'));
  for (const item of document.querySelectorAll('.nav-item')) {
    const r = rect(item);
    if (r.top < nav.top - 1 || r.bottom > nav.bottom + 1 || r.bottom > H || r.right > W) out.push(`menu entry out of view: ${name(item)}`);
    const label = item.querySelector('.nav-label');
    if (cut(label)) out.push(`menu entry cut: ${name(label)}`);
  }

  if (document.documentElement.scrollWidth > W + 1) out.push('the page scrolls sideways');
  for (const el of document.querySelectorAll('.content, .playerbar, .playerbar > *, .overlay:not([hidden]) .dialog, .overlay:not([hidden]) .dialog-body')) {
    if (cut(el)) {
      // Names the part that sticks out furthest.
      const edge = rect(el).left + el.clientWidth;
      let worst = null;
      for (const d of el.querySelectorAll('*')) {
        if (rect(d).right > edge + 1 && (!worst || rect(d).right > rect(worst).right)) worst = d;
      }
      out.push(`wider than its box: ${name(el)}${worst ? ` (${name(worst)} ends at ${Math.round(rect(worst).right)} px)` : ''}`);
    }
    if (rect(el).right > W + 1) out.push(`past the window: ${name(el)}`);
  }
  for (const dialog of document.querySelectorAll('.overlay:not([hidden]) .dialog')) {
    const r = rect(dialog);
    if (r.left < 0 || r.top < 0 || r.right > W || r.bottom > H) out.push(`dialog outside the window: ${name(dialog)}`);
    const t = dialog.querySelector('.dialog-title');
    if (t && cut(t)) out.push(`dialog title cut: ${name(t)}`);
  }
  return out;
}

async function check(page, where) {
  return (await page.evaluate(faults)).map((f) => `${where}: ${f}`);
}

// The check at each of `sizes` ([width, height]), as tests of the calling
// file, with a browser of its own: sizes.test.mjs and sizes_wide.test.mjs
// share the sizes out and run side by side.
export function testSizes(sizes) {
  let browser;
  before(async () => { browser = await startPage(); });
  after(async () => { await browser?.close(); });

  for (const [width, height] of sizes) {
    test(`every screen and dialog whole at ${width}x${height}`, async () => {
      const found = [];
      for (const store of stores) {
        const page = await browser.open({
          answers: {
            Bootstrap: { version: '2.1.0', chimeEnabled: true, deviceUid: 'K7Q2M9XD', networkName: 'Rede Demo', storeName: store,
              accent: '#1ed760', templates: { lists: { modelo: ['Gol', 'Onix'], setor: ['caixa 1'] } }, deskapp: desk },
            Timeline: timeline,
            DebugReport: { appVersion: '2.1.0', deviceUid: 'K7Q2M9XD', storeName: store, wsURL: 'ws://127.0.0.1:40123', cacheByKind: { total: 10 } },
            ServerURL: 'wss://radio.example.com.br/ws/player',
          },
          desk: deskAnswers,
        });
        await page.setViewportSize({ width, height });
        // A download in progress: the rail's foot at its tallest.
        await emit(page, 'player', livePayload({
          deviceUid: 'K7Q2M9XD', storeName: store, networkName: 'Rede Demo',
          sync: { active: true, total: 40, done: 12, remain: 28, radioDone: 10, radioTotal: 30, deskDone: 2, deskTotal: 10, speed: 2500000, etaSec: 90, name: 'musica-longa.mp3' },
        }));
        const short = store === stores[0];
        for (const label of screens) {
          await page.locator('.nav-item', { hasText: label }).click();
          await page.waitForFunction((l) => document.querySelector('.title').textContent === l, label);
          // The offer and notice kickers carry the quoted end time once it comes.
          if (label === 'Oferta do Dia' || label === 'Avisos de Loja') {
            await page.waitForFunction(() => /\d\d:\d\d/.test(document.querySelector('.topbar .kicker').textContent));
          }
          found.push(...await check(page, `${store} / ${label}`));
          if (short) await shot(page, `tamanho-${width}x${height}-${label.replace(/\s+/g, '-')}`);
        }

        await page.locator('.support-btn').click();
        await page.waitForSelector('.report-row');
        found.push(...await check(page, `${store} / support dialog`));
        if (short) await shot(page, `tamanho-${width}x${height}-suporte`);
        await page.keyboard.press('Escape');

        await emit(page, 'serverDialog', null);
        await page.waitForFunction(() => document.querySelector('.dialog-server input')?.value !== '');
        found.push(...await check(page, `${store} / server dialog`));
        if (short) await shot(page, `tamanho-${width}x${height}-servidor`);
        await page.keyboard.press('Escape');

        await page.locator('.nav-item', { hasText: 'Oferta do Dia' }).click();
        await page.locator('.reg-row[data-record="o2"] [aria-label="Excluir"]').click();
        await page.waitForSelector('.dialog-confirm');
        found.push(...await check(page, `${store} / confirm dialog`));
        if (short) await shot(page, `tamanho-${width}x${height}-confirmar`);
        await page.keyboard.press('Escape');

        assert.deepEqual(page.errors, []);
        await page.close();
      }
      assert.deepEqual(found, []);
    });
  }
}
