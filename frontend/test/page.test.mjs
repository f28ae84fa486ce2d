// The page in chromium against a stub host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startPage, allModules, livePayload, emit, deskCalls, shot } from './harness.mjs';

let browser;
before(async () => { browser = await startPage(); });
after(async () => { await browser?.close(); });

const evil = '<img src=x onerror="window.__pwned=1">';
const evilUrl = 'https://img.example.com/a.png"); background: red; --x: url("';

function desk(extra = {}) {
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

function boot(extra = {}) {
  return {
    version: '2.1.0', chimeEnabled: true, deviceUid: 'UID-123', unregistered: false, networkName: 'Rede Teste',
    storeName: 'Loja Centro', accent: '#1ed760', templates: { lists: { modelo: ['Gol', 'Onix'], setor: ['caixa 1'] } },
    deskapp: desk(), ...extra,
  };
}

const today = [
  { id: 'o1', kind: 'oferta', status: 'active', version: 1, perHour: 2, product: evil, price: '39,90', unit: 'kg',
    publishedAt: '2026-03-10T12:00:00Z', realEnd: '2026-03-10T21:00:00Z', lastCommandId: 'c1' },
  { id: 'o2', kind: 'oferta', status: 'draft', version: 2, product: 'Pão', price: '5', replacesRecordId: 'o0', createdByLabel: '**Chefe**' },
  { id: 'o0', kind: 'oferta', status: 'replaced', version: 1, product: '**Pão**', price: '4', replacedByRecordId: 'o2' },
];

function records(extra = {}) {
  return {
    'oferta.list': (d) => ({ ok: true, data: { items: d.day === 'today' ? today : [] } }),
    'aviso.list': { ok: true, data: { items: null } },
    'oferta.quote': (d) => ({ ok: true, data: { realEnd: '2026-03-10T21:00:00Z', playsThatFit: 10 * d.perHour, requiredPlays: d.perHour } }),
    'aviso.quote': { ok: true, data: { windowEnd: '22:00', playsThatFit: 5 } },
    'command.status': { ok: true, data: { targets: [{ uid: 'P1', status: 'played', at: '2026-03-10T12:05:00Z' }] } },
    ...extra,
  };
}

async function openLive(fixtures = {}, payload = {}) {
  const page = await browser.open({ answers: { Bootstrap: boot(), ...fixtures.answers }, desk: { ...records(), ...fixtures.desk } });
  await emit(page, 'player', livePayload(payload));
  return page;
}

async function nav(page, label) {
  await page.locator('.nav-item', { hasText: label }).click();
  await page.waitForFunction((l) => document.querySelector('.title').textContent === l, label);
}

test('before the first payload every action waits with "Conectando"; then the gate opens', async () => {
  const page = await browser.open({ answers: { Bootstrap: boot() } });
  assert.equal(await page.title(), 'Brisvane Radio 2.1.0');
  const play = page.locator('.play-btn');
  assert.equal(await play.isDisabled(), true);
  assert.equal(await play.getAttribute('title'), 'Conectando');
  await emit(page, 'player', livePayload());
  assert.equal(await play.isDisabled(), false);
  assert.equal(await page.locator('.conn').textContent(), 'Conectado');
  assert.equal(await page.locator('.now-title').textContent(), 'Canção da tarde');
  assert.equal(await page.locator('.now-state').textContent(), 'Ao vivo');
  assert.deepEqual(await page.locator('.progress .time').allTextContents(), ['1:05', '3:20']);
  await page.close();
});

test('the logo stays until a payload brings another one', async () => {
  const logo = 'data:image/gif;base64,R0lGODlhAQABAAAAACw=';
  const page = await browser.open({ answers: { Bootstrap: boot({ logoDataUrl: logo }) } });
  const { logoDataUrl: _unsent, ...withoutLogo } = livePayload({ networkName: 'Outra Rede' });
  await emit(page, 'player', withoutLogo);
  assert.equal(await page.locator('.logo').getAttribute('src'), logo);
  assert.equal(await page.locator('.logo').isVisible(), true);
  await emit(page, 'player', livePayload({ logoDataUrl: '', networkName: 'Outra Rede' }));
  assert.equal(await page.locator('.logo').getAttribute('src'), null);
  assert.equal(await page.locator('.logo-text').textContent(), 'Outra Rede');
  await emit(page, 'player', withoutLogo);
  assert.equal(await page.locator('.logo').getAttribute('src'), null);
  await page.close();
});

test('the rail lists the screens the modules allow', async () => {
  const page = await openLive();
  await page.waitForSelector('.nav .badge');
  assert.deepEqual(await page.locator('.nav > *').allTextContents(), [
    'Central de controle', 'CRIAR', 'Oferta do Dia1', 'Avisos de Loja', 'TOCAR AGORA', 'Alertas pré-gravados', 'Chamadas',
    'RÁDIO', 'Últimos tocados']);
  await emit(page, 'deskapp', desk({ modules: {}, avisoPlayOnce: false }));
  assert.deepEqual(await page.locator('.nav > *').allTextContents(), ['Central de controle', 'RÁDIO', 'Últimos tocados']);
  assert.equal(await page.locator('.empty-box').textContent(), 'Nenhum módulo ligado para esta rede. A loja só vê o player e os Últimos tocados.');
  await page.close();
});

test('a block closes every action; its end after a first connection says so', async () => {
  const page = await openLive();
  await nav(page, 'Alertas pré-gravados');
  const card = page.locator('.alert-card[data-button-id="b1"]');
  await emit(page, 'player', livePayload({ blocked: 'bloq.pc.semwss', blockedSince: '14:02' }));
  assert.equal(await card.isDisabled(), true);
  assert.equal(await card.getAttribute('title'), 'Sem conexão com o servidor desde 14:02.');
  assert.match(await page.locator('.banner-danger').first().textContent(), /^Sem conexão com o servidor desde 14:02\. Os botões voltam sozinhos/);
  await emit(page, 'player', livePayload());
  assert.equal(await card.isDisabled(), false);
  assert.equal(await page.locator('.toast strong').last().textContent(), 'Conexão de volta.');
  await page.close();
});

test('the block at start-up ends silently', async () => {
  const page = await browser.open({ answers: { Bootstrap: boot() } });
  await emit(page, 'player', livePayload({ blocked: 'bloq.pc.semservico', blockedSince: '09:00' }));
  await emit(page, 'player', livePayload());
  assert.equal(await page.locator('.toast').count(), 0);
  await page.close();
});

test('during an announcement only play actions wait', async () => {
  const page = await openLive({}, { busy: true, nowTitle: '', airText: 'Caixa 5 aberto', airKind: 'Aviso', stage: 'Ding-dong', airTime: 3 });
  await nav(page, 'Alertas pré-gravados');
  const card = page.locator('.alert-card[data-button-id="b1"]');
  assert.equal(await card.isDisabled(), true);
  assert.equal(await card.getAttribute('title'), 'Aguarde: já há um anúncio no ar');
  assert.equal(await page.locator('.mute-btn').isDisabled(), false);
  assert.equal(await page.locator('.now-state').textContent(), 'No ar');
  assert.equal(await page.locator('.now-title').textContent(), 'Caixa 5 aberto');
  assert.equal(await page.locator('.now-kind').textContent(), 'Aviso');
  assert.equal(await page.locator('.air-pill .kicker').textContent(), 'DING-DONG · AVISO DE LOJA');
  assert.equal(await page.locator('.pill-time').textContent(), '0:03');
  await shot(page, 'on-air');
  await page.close();
});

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

test('banners follow the update state the program reports now', async () => {
  const page = await openLive({}, { updatePhase: 'downloading', updateVersion: '2.2.0' });
  assert.equal(await page.locator('.banner-info').textContent(), 'Baixando atualização 2.2.0…');
  await emit(page, 'player', livePayload({ updatePhase: 'ready', updateVersion: '2.2.0', updateHold: true }));
  assert.equal(await page.locator('.banner-info').textContent(), 'Atualização 2.2.0 pronta. Espera o fim do anúncio ou spot.');
  await emit(page, 'player', livePayload({ updatePhase: 'applying', updateVersion: '2.2.0' }));
  assert.equal(await page.locator('.banner-info').textContent(), 'Aplicando atualização 2.2.0…');
  // A rollback reports no phase: the banner goes.
  await emit(page, 'player', livePayload({ updatePhase: '', updateVersion: '' }));
  assert.equal(await page.locator('.banner-info').count(), 0);
  await emit(page, 'player', livePayload({ wanted: false, playing: false, muted: true, status: 'stopped' }));
  assert.deepEqual(await page.locator('.banner').allTextContents(), ['Player pausado. A rádio está parada.', 'Player mudo']);
  assert.equal(await page.locator('.conn').textContent(), 'Pausado');
  await page.close();
});

test('unregistered: support card on home and history; only https links open', async () => {
  const page = await browser.open({ answers: { Bootstrap: boot({ unregistered: true }) } });
  await emit(page, 'player', livePayload({ unregistered: true }));
  assert.equal(await page.locator('.support-lead').textContent(), 'Player não cadastrado, por favor, entre em contato com o service desk.');
  assert.equal(await page.locator('.banner-warn').textContent(), 'Player não cadastrado. Entre em contato com o service desk e informe o código UID-123.');
  await shot(page, 'nao-cadastrado');
  await page.locator('.qr-btn').click();
  await page.waitForFunction(() => window.__stub.calls.some((c) => c.method === 'win.openURL'));
  const opened = await page.evaluate(() => window.__stub.calls.filter((c) => c.method === 'win.openURL').map((c) => c.args[0]));
  assert.equal(opened.length, 1);
  assert.match(opened[0], /^https:\/\//);
  await nav(page, 'Alertas pré-gravados');
  assert.equal(await page.locator('.support-card').count(), 0);
  assert.equal(await page.locator('.alert-card').first().getAttribute('title'), 'Player não cadastrado.');
  await page.close();
});

test('support dialog: report rows, network test, copied report', async () => {
  const report = {
    appVersion: '2.1.0', os: 'linux', arch: 'amd64', deviceUid: 'UID-123', installPath: '/opt/radio', wsURL: 'wss://srv/ws',
    publicIP: '', unregistered: false, networkName: 'Rede Teste', networkId: 7, storeName: 'Loja Centro', storeId: 3,
    playing: true, wanted: true, muted: false, volume: 85, nowKind: 'Música', nowTitle: 'Canção',
    cacheByKind: { total: 10, music: 8, outros: 2 }, playlists: null, deskappReady: 2, deskappTotal: 3, startedAt: '2026-03-10T12:00:00Z',
  };
  const netTest = {
    at: '2026-03-10T14:00:00Z', verdict: 'Falha no servidor de arquivos',
    endpoints: [
      { name: 'WSS', host: 'srv', url: 'wss://srv/ws', ok: true, addrs: ['10.0.0.1'], dnsMs: 3, tcpMs: 4, tlsMs: 20, status: 101, httpMs: 9 },
      { name: 'Arquivos', host: 'files', url: 'https://files/', ok: false, failStage: 'tls', error: 'o certificado do servidor não foi aceito',
        detail: 'tls: certificate: unable to get local issuer certificate', hijacked: true },
    ],
    wss: { connected: false, endedAt: '2026-03-10T14:02:07Z', reconnects: 2, lastError: 'EOF' },
    network: { interfaces: [{ name: 'eth0', addrs: ['10.0.0.5/24'] }], gateways: ['10.0.0.1'], dnsServers: ['1.1.1.1'], proxyEnv: {} },
  };
  const page = await openLive({ answers: { DebugReport: report, NetworkTest: netTest } });
  await page.locator('.support-btn').click();
  await page.waitForSelector('.report-row');
  const rows = Object.fromEntries(await page.locator('.report-row').evaluateAll((els) => els.map((e) => [e.children[0].textContent, e.children[1].textContent])));
  assert.equal(rows['Cache'], 'music 8, outros 2 — total 10');
  assert.equal(rows['IP externo'], 'indisponível');
  assert.equal(rows['Playlists'], '—');
  assert.equal(rows['Rede'], 'Rede Teste (7)');
  await page.locator('.btn', { hasText: 'Testar rede' }).click();
  await page.waitForSelector('.verdict');
  assert.equal(await page.locator('.test-row.is-err .text-err').last().textContent(), 'DNS devolveu endereço local — resposta de bloqueio');
  assert.equal(await page.locator('.test-row.is-err .text-err').first().textContent(), 'o certificado do servidor não foi aceito');
  assert.equal(await page.locator('.test-area', { hasText: 'unable to get local issuer' }).count(), 0);
  await shot(page, 'suporte');
  await page.locator('.btn', { hasText: 'Copiar relatório' }).click();
  await page.waitForSelector('.toast');
  const text = await page.evaluate(() => window.__stub.calls.find((c) => c.method === 'win.setClipboard').args[0]);
  const lines = text.split('\n');
  assert.equal(lines[0], 'Brisvane Radio — relatório service desk');
  assert.equal(lines[10], 'Tocando: sim | pausado: não | mudo: não | volume: 85');
  assert.deepEqual(lines.slice(16, 18), ['Playlists:', '- —']);
  assert.ok(lines.includes('  FALHA em TLS — —'));
  // The worded error on the page and in the report; the raw one only in the report.
  assert.ok(lines.includes('  erro: o certificado do servidor não foi aceito'));
  assert.ok(lines.includes('  detalhe: tls: certificate: unable to get local issuer certificate'));
  assert.ok(lines.includes('WSS agora: desconectado desde 14:02:07 UTC · reconexões 2 · último erro: EOF'));
  assert.equal(lines.at(-1), 'VEREDITO: Falha no servidor de arquivos');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.overlay:not([hidden])').count(), 0);
  await page.close();
});

test('server dialog: loads, clears, and closes the support dialog', async () => {
  const page = await openLive({ answers: { ServerURL: 'wss://old/ws', SetServerURL: 'cleared' } });
  await page.locator('.support-btn').click();
  await emit(page, 'serverDialog', null);
  const input = page.locator('.dialog-server input');
  await page.waitForFunction(() => document.querySelector('.dialog-server input').value === 'wss://old/ws');
  assert.equal(await page.locator('.overlay:not([hidden])').count(), 1);
  await page.evaluate(() => { window.__stub.answers.ServerURL = 'wss://default/ws'; });
  await page.locator('.dialog-server .btn', { hasText: 'Limpar' }).click();
  await page.waitForFunction(() => document.querySelector('.dialog-server .status-line').textContent !== '');
  assert.equal(await page.locator('.dialog-server .status-line').textContent(), 'Servidor do dispositivo removido');
  assert.equal(await input.inputValue(), 'wss://default/ws');
  assert.equal(await page.locator('.dialog-server .btn').first().textContent(), 'Fechar');
  const set = await page.evaluate(() => window.__stub.calls.filter((c) => c.method === 'SetServerURL').map((c) => c.args));
  assert.deepEqual(set, [['']]);
  await shot(page, 'servidor');
  await page.close();
});

test('layout: rail 236 px at 1280x800, 216 px under 1100 px', async () => {
  const page = await openLive();
  const rail = () => page.locator('.rail').evaluate((el) => el.getBoundingClientRect().width);
  assert.equal(await rail(), 236);
  assert.equal(await page.locator('.playerbar').evaluate((el) => el.getBoundingClientRect().height), 88);
  await page.setViewportSize({ width: 1024, height: 700 });
  assert.equal(await rail(), 216);
  await shot(page, 'inicio-estreito');
  await nav(page, 'Oferta do Dia');
  await shot(page, 'oferta-estreita');
  assert.deepEqual(page.errors, []);
  await page.close();
});
