import { test } from 'node:test';
import assert from 'node:assert/strict';
import { duration, cacheText, linkLine, metricsLine, machineLine, reportRows, reportText } from '../src/report.js';

test('durations', () => {
  for (const [sec, text] of [[3725, '1h2min'], [3600, '1h'], [59, '59s'], [600, '10min'], [-1, '—'], [null, '—']]) {
    assert.equal(duration(sec), text, String(sec));
  }
});

test('cache text', () => {
  assert.equal(cacheText({ total: 10, music: 8, outros: 2 }), 'music 8, outros 2 — total 10');
  assert.equal(cacheText({}), 'total 0');
  assert.equal(cacheText(null), '0');
});

test('link, metrics and machine lines', () => {
  assert.equal(linkLine({ connected: true, uptimeSec: 3725, pongAgeSec: 4, reconnects: 1 }),
    'WSS agora: conectado há 1h2min · último pong 4s · reconexões 1');
  assert.equal(linkLine({}), 'WSS agora: desconectado · reconexões 0');
  assert.equal(metricsLine({ addrs: ['1.2.3.4', '5.6.7.8'], dnsMs: 2, tcpMs: 0, status: 200 }), 'IP 1.2.3.4, 5.6.7.8 · DNS 2ms · HTTP 200');
  assert.equal(machineLine({ interfaces: [{ addrs: [] }, { addrs: ['10.0.0.5/24'] }], gateways: null, dnsServers: ['1.1.1.1'],
    proxyEnv: { HTTPS_PROXY: 'http://p:3128', NO_PROXY: 'x' } }), '10.0.0.5/24 · DNS 1.1.1.1 · proxy HTTPS_PROXY=http://p:3128 NO_PROXY=x');
  assert.equal(machineLine(null), '');
});

test('a bare report shows dashes and copies without a network test', () => {
  const rows = Object.fromEntries(reportRows({}));
  assert.equal(rows.Estado, 'pausado');
  assert.equal(rows.Rede, '— (0)');
  assert.equal(rows.Agora, '—');
  assert.equal(rows['Botões DeskApp'], '0/0');
  const text = reportText({ playlists: ['p1 ativa', 'p2 inativa'], wanted: true, muted: true }, null,
    { chatNumber: 'N', phone: 'P', chatLink: 'https://l' });
  const lines = text.split('\n');
  assert.deepEqual(lines.slice(16, 19), ['Playlists:', '- p1 ativa', '- p2 inativa']);
  assert.equal(lines[10], 'Tocando: não | pausado: não | mudo: sim | volume: ');
  assert.equal(lines.at(-1), 'Service desk: N | P | https://l');
});
