// The page in chromium against a stub host: the gate, blocks and banners,
// the support and server dialogs, the layout. (Its screens:
// page_screens.test.mjs; the two files run side by side.)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { livePayload, emit, shot } from './harness.mjs';
import { useBrowser, desk, boot, openLive as openLiveIn, nav } from './page_fixtures.mjs';

const browser = useBrowser();
const openLive = (fixtures, payload) => openLiveIn(browser, fixtures, payload);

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
