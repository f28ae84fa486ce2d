// The page's screens in chromium against a stub host: alerts, desk
// requests, volume, offer, register, notices, home, calls and history.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { livePayload, emit, deskCalls, shot } from './harness.mjs';
import { useBrowser, evil, desk, boot, today, openLive as openLiveIn, nav } from './page_fixtures.mjs';

const browser = useBrowser();
const openLive = (fixtures, payload) => openLiveIn(browser, fixtures, payload);

test('alerts: server texts stay text, image addresses stay inert, a click plays', async () => {
  const page = await openLive();
  await nav(page, 'Alertas pré-gravados');
  await shot(page, 'alertas');
  const evilCard = page.locator('.alert-card[data-button-id="b2"]');
  assert.equal(await evilCard.locator('.alert-label').textContent(), evil);
  assert.equal(await page.locator('.screen img').count(), 0);
  const pic = await evilCard.locator('.alert-pic').evaluate((el) => ({
    image: el.style.backgroundImage, colour: getComputedStyle(el).backgroundColor, text: el.textContent,
  }));
  assert.equal(pic.image, `url("https://img.example.com/a.png\\"); background: red; --x: url(\\"")`);
  assert.equal(pic.colour, 'rgb(16, 48, 42)');
  assert.equal(pic.text, '');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator('.alert-card').count(), 3);
  const loading = page.locator('.alert-card[data-button-id="b3"]');
  assert.equal(await loading.isDisabled(), true);
  assert.equal(await loading.getAttribute('title'), 'Indisponível no momento: arquivo baixando');
  assert.equal(await loading.locator('.alert-state').textContent(), 'Baixando…');
  await page.locator('.alert-card[data-button-id="b1"]').click();
  await page.waitForSelector('.toast');
  assert.deepEqual(await deskCalls(page, 'alerta.play'), [{ buttonId: 'b1', source: 'screen' }]);
  assert.equal(await page.locator('.toast strong').textContent(), 'Enviado para a loja.');
  await page.locator('.chip', { hasText: 'Padaria' }).click();
  assert.equal(await page.locator('.alert-card').count(), 1);
  await emit(page, 'deskapp', desk({ buttons: [{ id: 'b3', label: 'Baixando', group: 'Setores', ready: true }] }));
  assert.equal(await page.locator('.chip.is-on').textContent(), 'Todos · 1');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await page.close();
});

test('a failed desk request shows the catalogue text of its code', async () => {
  const page = await openLive({ desk: { 'alerta.play': { ok: false, code: 'busy' } } });
  await nav(page, 'Alertas pré-gravados');
  await page.locator('.alert-card[data-button-id="b1"]').click();
  await page.waitForSelector('.toast-error');
  assert.equal(await page.locator('.toast-error strong').textContent(), 'O player está tocando outro anúncio.');
  assert.equal(await page.locator('.toast-error .toast-body').textContent(), 'Tente de novo em instantes.');
  await emit(page, 'deskNotice', { id: 'erro.timeout' });
  assert.equal(await page.locator('.toast-error strong').last().textContent(), 'Botão não tocou.');
  assert.equal(await page.locator('.toast-error .toast-body').last().textContent(), 'O servidor não respondeu a tempo. Nada foi tocado. Tente de novo.');
  await emit(page, 'deskFailed', { commandId: 'c9', code: 'player_offline' });
  assert.equal(await page.locator('.toast-error strong').last().textContent(), 'O player da loja está offline.');
  await page.close();
});

test('volume: held while dragging, restored after a failed request', async () => {
  const page = await openLive({ desk: { 'radio.set': { ok: false, code: 'timeout' } } });
  const slider = page.locator('.volume');
  assert.equal(await slider.inputValue(), '85');
  await slider.dispatchEvent('pointerdown');
  await slider.evaluate((el) => { el.value = '40'; el.dispatchEvent(new Event('input')); });
  await emit(page, 'player', livePayload({ volume: 85 }));
  assert.equal(await slider.inputValue(), '40');
  assert.equal(await page.locator('.volume-text').textContent(), '40');
  await page.evaluate(() => { window.__stub.held['radio.set'] = true; });
  await slider.evaluate((el) => el.dispatchEvent(new Event('change')));
  await emit(page, 'player', livePayload({ volume: 85 }));
  assert.equal(await slider.inputValue(), '40');
  assert.deepEqual(await deskCalls(page, 'radio.set'), [{ volume: 40 }]);
  await page.evaluate(() => window.__stub.held['radio.set']());
  await page.waitForFunction(() => document.querySelector('.volume').value === '85');
  await page.close();
});

test('offer: preview, quote for the chosen plays per hour, publish', async () => {
  const page = await openLive({ desk: { 'oferta.create': { ok: true, data: { item: { realEnd: '2026-03-10T20:30:00Z' } } } } });
  await nav(page, 'Oferta do Dia');
  await page.fill('[data-field="offer-product"]', 'Picanha');
  await page.fill('[data-field="offer-price"]', 'grátis');
  const once = page.locator('.form-card .btn', { hasText: 'Tocar só agora' });
  const publish = page.locator('.form-card .btn', { hasText: 'Publicar hoje' });
  assert.equal(await once.isDisabled(), true);
  assert.equal(await publish.isDisabled(), true);
  await page.fill('[data-field="offer-price"]', '39,90');
  await page.fill('[data-field="offer-unit"]', 'o quilo');
  await page.fill('[data-field="offer-detail"]', 'Enquanto durar o estoque');
  assert.equal(await page.locator('.script-text').textContent(), 'Oferta do dia! Picanha por R$ 39,90 o quilo. Enquanto durar o estoque.');
  assert.equal(await publish.isDisabled(), false);
  await page.locator('.chip', { hasText: '3x por hora' }).click();
  await page.waitForSelector('.quote-line');
  assert.equal(await page.locator('.quote-line').first().textContent(), '3x por hora, até 18:00');
  assert.equal(await page.locator('.quote-line.is-detail').textContent(), 'Cabem 30 toques hoje. Os toques saem nos intervalos da programação, então o horário de cada um varia.');
  assert.equal(await page.locator('.kicker').first().textContent(), 'VALE SÓ HOJE · SAI DA PROGRAMAÇÃO ÀS 18:00');
  assert.deepEqual(await page.locator('.form-card .hint strong').allTextContents(), ['Publicar hoje:', 'Tocar só agora:']);
  await shot(page, 'oferta');
  await publish.click();
  await page.waitForSelector('.toast');
  assert.deepEqual(await deskCalls(page, 'oferta.create'), [
    { product: 'Picanha', price: '39,90', unit: 'o quilo', detail: 'Enquanto durar o estoque', perHour: 3, mode: 'publish_today' }]);
  assert.equal(await page.locator('.toast strong').textContent(), 'Oferta publicada');
  assert.equal(await page.locator('.toast-body').textContent(), 'Entra nos próximos intervalos e sai da programação às 17:30.');
  assert.equal(await page.inputValue('[data-field="offer-product"]'), '');
  await page.close();
});

test('offer: a late quote asks first; declining sends nothing', async () => {
  const page = await openLive({ desk: { 'oferta.quote': { ok: true, data: { windowEnd: '22:00', playsThatFit: 1, requiredPlays: 4, late: true } } } });
  await nav(page, 'Oferta do Dia');
  await page.fill('[data-field="offer-product"]', 'Pão');
  await page.fill('[data-field="offer-price"]', '5');
  await page.locator('.form-card .btn', { hasText: 'Publicar hoje' }).click();
  await page.waitForSelector('.dialog-confirm');
  assert.equal(await page.locator('.confirm-body').textContent(), 'Hoje só cabe 1 toque, até 22:00. Publicar assim mesmo?');
  assert.equal(await page.locator('.confirm-body strong').textContent(), 'Hoje só cabe 1 toque');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.dialog-confirm', { state: 'detached' });
  assert.deepEqual(await deskCalls(page, 'oferta.create'), []);
  await page.close();
});

test('register: record times in São Paulo, names as text, edit publishes the new draft', async () => {
  const page = await openLive({ desk: {
    'oferta.edit': { ok: true, data: { recordId: 'o3' } },
    'oferta.publish': { ok: true, data: { item: { realEnd: '21:00' } } },
  } });
  await nav(page, 'Oferta do Dia');
  const row = page.locator('.reg-row[data-record="o1"]');
  await row.waitFor();
  assert.equal(await row.locator('.reg-label').textContent(), `${evil} · R$ 39,90 kg`);
  assert.equal(await row.locator('.reg-status').textContent(), 'Ativa · 2x por hora até 18:00 · desde 09:00');
  assert.equal(await page.locator('.reg-row[data-record="o2"] .reg-status strong').textContent(), 'Rascunho (v2)');
  await row.locator('.reg-main').click();
  await page.waitForSelector('.delivery-line');
  assert.equal(await page.locator('.delivery-line').textContent(), 'P1 · Tocou às 09:05');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await shot(page, 'oferta-registro');
  const replaced = page.locator('.reg-row[data-record="o0"]');
  assert.equal(await replaced.locator('.reg-label').textContent(), '**Pão** · R$ 4');
  assert.equal(await replaced.locator('.reg-status').textContent(), 'v1 · substituída pela v2 · **Chefe**');
  assert.equal(await replaced.locator('strong').count(), 0);
  await page.locator('.reg-row[data-record="o2"] [aria-label="Excluir"]').click();
  await page.waitForSelector('.dialog-confirm');
  assert.equal(await page.locator('.dialog-confirm .dialog-title').textContent(), 'Excluir esta oferta?');
  assert.deepEqual(await page.locator('.confirm-body strong').allTextContents(), ['Pão · R$ 5', 'Sai da programação da loja.']);
  await page.locator('.dialog-confirm .btn', { hasText: 'Cancelar' }).click();
  await page.locator('.reg-row[data-record="o1"] [aria-label="Editar"]').click();
  assert.equal(await page.locator('.form-card .card-title').textContent(), 'Editar');
  assert.equal(await page.inputValue('[data-field="offer-product"]'), evil);
  await page.fill('[data-field="offer-product"]', 'Picanha nobre');
  await page.locator('.form-card .btn', { hasText: 'Publicar v2' }).click();
  await page.locator('.dialog-confirm .btn-fill').click();
  await page.waitForSelector('.toast');
  assert.deepEqual(await deskCalls(page, 'oferta.edit'), [{ recordId: 'o1', product: 'Picanha nobre', price: '39,90', unit: 'kg', detail: '', perHour: 2 }]);
  assert.deepEqual(await deskCalls(page, 'oferta.publish'), [{ recordId: 'o3' }]);
  assert.equal(await page.locator('.form-card .card-title').textContent(), 'Nova oferta');
  await page.close();
});

test('a failed edit publishes nothing and keeps the form in edit mode', async () => {
  const page = await openLive({ desk: { 'oferta.edit': { ok: false, code: 'conflict' } } });
  await nav(page, 'Oferta do Dia');
  await page.locator('.reg-row[data-record="o1"] [aria-label="Editar"]').click();
  await page.locator('.form-card .btn', { hasText: 'Publicar v2' }).click();
  await page.locator('.dialog-confirm .btn-fill').click();
  await page.waitForSelector('.toast-error');
  assert.equal(await page.locator('.toast-error strong').textContent(), 'Não deu para publicar');
  assert.deepEqual(await deskCalls(page, 'oferta.publish'), []);
  assert.equal(await page.locator('.form-card .card-title').textContent(), 'Editar');
  await page.close();
});

test('notices with play once only: one column, play now alone', async () => {
  const page = await openLive({ answers: { Bootstrap: boot({ deskapp: desk({ modules: { alertas: true }, avisoPlayOnce: true }) }) } });
  await nav(page, 'Avisos de Loja');
  assert.equal(await page.locator('.kicker').first().textContent(), 'DING-DONG + TEXTO');
  assert.equal(await page.locator('.one-col').count(), 1);
  assert.equal(await page.locator('.register').count(), 0);
  assert.deepEqual(await page.locator('.form-buttons .btn').allTextContents(), ['Tocar só agora']);
  await page.locator('.chip', { hasText: 'Piso molhado' }).click();
  assert.equal(await page.locator('.counter').textContent(), '41/200');
  await shot(page, 'avisos');
  await page.locator('.btn', { hasText: 'Tocar só agora' }).click();
  await page.waitForSelector('.toast');
  assert.deepEqual(await deskCalls(page, 'aviso.create'), [{ text: 'Atenção: piso molhado. Cuidado ao passar.', mode: 'play_once' }]);
  await page.close();
});

test('home: quick notice publishes once and empties even after switching screens', async () => {
  const page = await openLive();
  await page.waitForSelector('.today-line');
  assert.equal(await page.locator('.offer-card .kicker').textContent(), '1 oferta ativa · sai às 18:00');
  assert.equal(await page.locator('.hero-price').textContent(), 'R$ 39,90 kg');
  // The browser runs in Tokyo; record times stay in São Paulo.
  assert.equal(await page.locator('.today-meta').textContent(), 'Oferta · 2x por hora · desde 09:00');
  assert.equal(await page.locator('.today-block .hint').textContent(), 'Tudo aqui sai da programação às 18:00.');
  await shot(page, 'inicio');
  await page.fill('[data-field="quick-text"]', 'Caixa 5 aberto');
  await page.evaluate(() => { window.__stub.held['aviso.create'] = true; });
  await page.locator('.quick-card .btn', { hasText: 'Publicar hoje' }).click();
  await page.waitForFunction(() => window.__stub.deskCalls('aviso.create').length === 1);
  await nav(page, 'Últimos tocados');
  await nav(page, 'Central de controle');
  assert.equal(await page.locator('.quick-card .btn', { hasText: 'Publicar hoje' }).isDisabled(), true);
  await page.evaluate(() => window.__stub.held['aviso.create']());
  await page.waitForSelector('.toast');
  assert.equal(await page.inputValue('[data-field="quick-text"]'), '');
  assert.deepEqual(await deskCalls(page, 'aviso.create'), [{ text: 'Caixa 5 aberto', perHour: 1, mode: 'publish_today' }]);
  assert.equal(await page.locator('.toast strong').textContent(), 'Aviso publicado');
  assert.equal(await page.locator('.quick-card .btn', { hasText: 'Publicar hoje' }).getAttribute('data-pending'), null);
  await page.close();
});

test('calls: server lists refuse other values, suggestions ignore accents, plates stop at 7', async () => {
  const page = await openLive();
  await nav(page, 'Chamadas');
  assert.equal(await page.locator('.kicker').first().textContent(), 'VOZ: CLARA · TOCA NA HORA');
  const announce = page.locator('.btn', { hasText: 'Anunciar' });
  assert.equal(await announce.isDisabled(), true);
  await page.fill('[data-field="call-interno-funcionario"]', 'Ana');
  await page.fill('[data-field="call-interno-setor"]', 'Frios');
  assert.equal(await page.locator('.hint-warn').textContent(), 'Escolha um valor da lista em Setor.');
  assert.equal(await announce.isDisabled(), true);
  await page.fill('[data-field="call-interno-setor"]', 'acou');
  assert.deepEqual(await page.locator('.combo-item').allTextContents(), ['Açougue']);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  assert.equal(await page.inputValue('[data-field="call-interno-setor"]'), 'Açougue');
  await shot(page, 'chamadas');
  await announce.click();
  await page.waitForSelector('.toast');
  assert.deepEqual(await deskCalls(page, 'chamada.create'), [{ kind: 'interno', values: { funcionario: 'Ana', setor: 'Açougue' } }]);
  await page.locator('.tab', { hasText: 'Veículo' }).click();
  await page.fill('[data-field="call-estacionamento-placa"]', 'ABC1D234X');
  assert.equal(await page.inputValue('[data-field="call-estacionamento-placa"]'), 'ABC1D23');
  await page.close();
});

test('history: filters, copy and replay', async () => {
  const rows = [
    { time: '10:01', kind: 'spot', class: 'Spot', title: 'Padaria fresca', replayId: 'b1' },
    { time: '10:00', kind: 'chamada', class: 'Chamada', title: 'Chamada Ana', replayId: '{"kind":"interno","values":{"funcionario":"Ana"}}' },
    { time: '09:58', kind: 'chamada', class: 'Chamada', title: 'Chamada ruim', replayId: 'not json' },
    { time: '09:55', kind: 'musica', class: 'Música', title: evil, replayId: '' },
  ];
  const page = await openLive({ answers: { Timeline: rows } });
  await nav(page, 'Últimos tocados');
  await page.waitForSelector('.history-row');
  assert.equal(await page.locator('.history-row').count(), 4);
  assert.equal(await page.locator('.history-row .round-btn').count(), 2);
  assert.equal(await page.locator('.history-title').last().textContent(), evil);
  await shot(page, 'historico');
  await page.locator('.history-row', { hasText: 'Chamada Ana' }).locator('.round-btn').click();
  await page.waitForSelector('.toast');
  assert.deepEqual(await deskCalls(page, 'chamada.create'), [{ kind: 'interno', values: { funcionario: 'Ana' } }]);
  await page.locator('.history-title').first().click();
  await page.waitForFunction(() => window.__stub.calls.some((c) => c.method === 'win.setClipboard'));
  await page.locator('.chip', { hasText: 'Chamada' }).click();
  assert.equal(await page.locator('.history-row').count(), 2);
  await emit(page, 'deskapp', desk({ modules: { alertas: true } }));
  await nav(page, 'Últimos tocados');
  assert.deepEqual(await page.locator('.chips .chip').allTextContents(), ['Todos', 'Música', 'Spot']);
  assert.equal(await page.locator('.history-row').count(), 2);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await page.close();
});
