// Catalogue texts, time formats, prices and record lines. Run with the
// computer's zone set away from São Paulo (scripts/test uses Asia/Tokyo).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { messageCatalog } from '../src/catalog.js';
import { msg, msgLine, errorText, errorPhrase, boldRuns } from '../src/messages.js';
import {
  clockText, dayText, priceText, parsePrice, offerScript, offerValid, noticeValid, offerPayload, laterClock,
  minutesSeconds,
} from '../src/formats.js';
import {
  normaliseRecord, recordLabel, statusLine, replacesLine, versionChain, deliveryLines, quoteView, lateWarning,
  heroLine,
} from '../src/records.js';

test('the machine zone is not the network zone, so the zone tests mean something', () => {
  assert.notEqual(Intl.DateTimeFormat().resolvedOptions().timeZone, 'America/Sao_Paulo');
});

test('catalogue holds the exact texts', () => {
  assert.equal(Object.keys(messageCatalog).length, 68);
  const cases = [
    ['bloq.pc.semwss', 'title', 'Sem conexão com o servidor desde {hora}.'],
    ['bloq.pc.naocadastrado', 'body', 'Entre em contato com o service desk e informe o código {uid}.'],
    ['q9.livre.dica', 'body', 'A antiga aba Livre agora é **Avisos de Loja › Tocar só agora**.'],
    ['q9.excluir.titulo', 'aviso', 'Excluir este aviso?'],
    ['q9.abertura', 'fechamento', 'Fechamento'],
    ['q7.aviso.tarde.um', 'body', ', até {fim}. Publicar assim mesmo?'],
    ['q7.aviso.fechado', 'body', 'A programação da loja termina às {fim}. Use "Tocar só agora" ou publique amanhã.'],
    ['q7.hero', 'many', '{k} ofertas ativas · saem às {fim}'],
    ['q7.item.encerrado', 'semfim', 'Encerrada {data}'],
    ['entrega.android.agendado', 'body', 'Agendado para {hora} (Android)'],
    ['erro.sem_servico', 'body', 'Ações indisponíveis no momento. Tente de novo em alguns minutos.'],
  ];
  for (const [id, field, text] of cases) assert.equal(messageCatalog[id][field], text, id);
});

test('msg fills every named placeholder; msgLine drops pieces left unfilled', () => {
  assert.equal(msg('versao.confirma', 'body', { n: 3, prev: 2 }),
    'A v3 substitui a v2. A v2 sai da programação e a v3 entra nos próximos intervalos.');
  assert.equal(msg('nope', 'body'), '');
  assert.equal(msg('q7.linha', 'title'), '');
  assert.equal(msgLine('q7.item.ativo', 'body', { n: null, fim: '18:00', hora: '09:05' }), 'Ativa · desde 09:05');
  assert.equal(msgLine('q7.item.ativo', 'body', { n: 2, fim: '', hora: '09:05' }), 'Ativa · desde 09:05');
  assert.equal(msgLine('q7.item.ativo', 'body', { n: 2, fim: '18:00', hora: '09:05' }),
    'Ativa · 2x por hora até 18:00 · desde 09:05');
});

test('placeholders are filled in one pass: a value holding a placeholder is shown as typed', () => {
  assert.equal(msg('q7.linha', 'body', { n: '{fim}', fim: '18:00' }), '**{fim}x por hora, até 18:00**');
  assert.equal(msg('versao.confirma', 'body', { prev: '{n}', n: 3 }),
    'A v3 substitui a v{n}. A v{n} sai da programação e a v3 entra nos próximos intervalos.');
  assert.equal(msg('entrega.failed', 'body', { motivo: '{motivo} {x}' }), 'Falhou: {motivo} {x}');
  // A name not given stays; msgLine judges pieces on the template, so a
  // value with braces keeps its piece.
  assert.equal(msg('q7.item.ativo', 'body', { n: 2 }), 'Ativa · 2x por hora até {fim} · desde {hora}');
  assert.equal(msgLine('q7.item.ativo', 'body', { n: 2, fim: '{hora}', hora: '09:05' }),
    'Ativa · 2x por hora até {hora} · desde 09:05');
  assert.equal(msgLine('q7.item.ativo', 'body', { n: '{fim}', hora: '09:05' }), 'Ativa · desde 09:05');
});

test('error texts and phrases, unknown codes fall back', () => {
  assert.equal(errorText('busy'), 'O player está tocando outro anúncio. Tente de novo em instantes.');
  assert.equal(errorText('what'), 'Servidor indisponível. Tente de novo em alguns minutos.');
  assert.equal(errorPhrase('busy'), 'o player está tocando outro anúncio');
  assert.equal(errorPhrase('module_off'), 'este módulo está desligado nesta rede');
});

test('bold runs split at pairs of markers only', () => {
  assert.deepEqual(boldRuns('a **b** c'), [{ text: 'a ', bold: false }, { text: 'b', bold: true }, { text: ' c', bold: false }]);
  assert.deepEqual(boldRuns('a **b'), [{ text: 'a ', bold: false }, { text: '**b', bold: false }]);
});

test('clock and day texts are in São Paulo time', () => {
  const cases = [
    ['9:05', '09:05', ''],
    ['18:30:59', '18:30', ''],
    ['2026-03-10', '', '10/03'],
    ['2026-03-10T15:04:00Z', '12:04', '10/03'],
    ['2026-03-11T02:30:00Z', '23:30', '10/03'],
    [Date.UTC(2026, 0, 2, 12, 0), '09:00', '02/01'],
    ['  ', '', ''],
    ['bogus', '', ''],
    [null, '', ''],
  ];
  for (const [value, clock, day] of cases) {
    assert.equal(clockText(value), clock, `clock ${value}`);
    assert.equal(dayText(value), day, `day ${value}`);
  }
});

test('prices parse in the Brazilian form and are shown with R$', () => {
  const cases = [
    ['R$ 1.234,50', 1234.5], ['12.5', 12.5], ['1.234', 1234], ['39,90', 39.9], ['r$10', 10],
    ['0', null], ['-5', null], ['abc', null], ['', null], ['0x10', null], ['1e3', null],
  ];
  for (const [text, want] of cases) assert.equal(parsePrice(text), want, text);
  assert.equal(priceText('r$10,00'), 'R$ 10,00');
  assert.equal(priceText('  9,99 '), 'R$ 9,99');
  assert.equal(priceText(''), '');
});

test('offer script, validity and payload', () => {
  const form = { product: 'Picanha', price: '39,90', unit: 'o quilo', detail: 'Enquanto durar o estoque' };
  assert.equal(offerScript(form), 'Oferta do dia! Picanha por R$ 39,90 o quilo. Enquanto durar o estoque.');
  assert.equal(offerScript({ product: 'Pão!', price: '', unit: '', detail: 'Só hoje…' }), 'Oferta do dia! Pão! Só hoje…');
  assert.equal(offerScript({ product: '', price: '', unit: 'kg', detail: '' }), '');
  assert.ok(offerValid(form));
  assert.ok(!offerValid({ ...form, price: 'grátis' }));
  assert.ok(!offerValid({ ...form, product: 'x'.repeat(81) }));
  assert.ok(noticeValid({ text: '  a  ' }));
  assert.ok(!noticeValid({ text: 'a'.repeat(201) }));
  assert.deepEqual(offerPayload({ product: ' A  b ', price: '1', unit: '', detail: '' }, false), { product: 'A b', price: '1', unit: '' });
  assert.deepEqual(offerPayload({ product: 'A', price: '1', unit: '', detail: '' }, true), { product: 'A', price: '1', unit: '', detail: '' });
});

test('records normalise from either key form and skip items without id', () => {
  const r = normaliseRecord({
    recordId: 7, version: '3', status: 'active', content: { product: ' Pão ', price: '5' },
    plays_per_hour: 2, real_end: '2026-03-10T21:00:00Z', created_by: 'x', createdBy: { label: 'Ana' },
    manager_spot_id: 's1', audioUrl: 'https://a', targets: [{ uid: 'p1', status: 'sent' }],
  }, 'oferta');
  assert.equal(r.id, '7');
  assert.equal(r.kind, 'oferta');
  assert.equal(r.version, 3);
  assert.equal(r.product, 'Pão');
  assert.equal(r.perHour, 2);
  assert.equal(r.realEnd, '18:00');
  assert.equal(r.by, 'Ana');
  assert.equal(r.aired, true);
  assert.equal(r.delivery.length, 1);
  assert.equal(normaliseRecord({ id: '', recordId: null }, 'aviso'), null);
  assert.equal(normaliseRecord(null, 'aviso'), null);
  const d = normaliseRecord({ id: 'a', version: 'x', perHour: 5, audioUrl: 'u' }, 'aviso');
  assert.equal(d.version, 1);
  assert.equal(d.perHour, null);
  assert.equal(d.aired, false);
  assert.equal(d.delivery, null);
});

test('plays per hour: any number from 1 to 3', () => {
  const cases = [[1, 1], [1.5, 1.5], ['2.5', 2.5], [' 3 ', 3], [3, 3], [0.5, null], [3.01, null], [0, null],
    ['x', null], [true, null], [[2], null], [null, null]];
  for (const [given, want] of cases) {
    assert.equal(normaliseRecord({ id: 'a', perHour: given }, 'oferta').perHour, want, String(given));
  }
  assert.equal(statusLine(normaliseRecord({ id: 'a', status: 'active', playsPerHour: 1.5,
    publishedAt: '2026-03-10T12:00:00Z' }, 'oferta'), '18:00'), 'Ativa · 1.5x por hora até 18:00 · desde 09:00');
});

test('record labels and status lines', () => {
  const offer = normaliseRecord({ id: '1', status: 'active', product: 'Picanha', price: '39,90', unit: 'kg',
    publishedAt: '2026-03-10T12:00:00Z' }, 'oferta');
  assert.equal(recordLabel(offer), 'Picanha · R$ 39,90 kg');
  assert.equal(statusLine(offer, '18:00'), 'Ativa · desde 09:00');
  assert.equal(statusLine({ ...offer, perHour: 2 }, '18:00'), 'Ativa · 2x por hora até 18:00 · desde 09:00');
  const ended = normaliseRecord({ id: '2', status: 'ended', day: '2026-03-09' }, 'aviso');
  assert.equal(statusLine(ended, ''), 'Encerrada 09/03');
  assert.equal(statusLine(ended, '22:00'), 'Encerrada 09/03 às 22:00');
  assert.equal(statusLine({ ...ended, status: 'draft', version: 4 }, ''), '**Rascunho (v4)** · ainda não está na programação');
  const newer = { ...offer, id: '9', by: 'Bia', version: 2, publishedAt: '2026-03-10T13:30:00Z' };
  assert.equal(statusLine({ ...offer, status: 'replaced', replacedById: '9' }, '', [newer]),
    'v1 · substituída pela v2 · Bia · 10/03 10:30');
  assert.equal(statusLine({ ...offer, status: 'deleted', updatedAt: '2026-03-10T14:00:00Z' }, ''),
    'v1 · excluída · 10/03 11:00');
  assert.equal(statusLine({ ...offer, status: 'weird' }, ''), '');
  assert.equal(replacesLine({ ...newer, replacesId: '1' }), 'v2 · substitui a v1 · Bia · 10/03 10:30');
  assert.equal(replacesLine({ ...newer, status: 'ended', replacesId: '1' }), '');
});

test('version chains list each version once, even through a loop', () => {
  const a = { id: 'a', version: 1, status: 'replaced', replacedById: 'b', replacesId: 'c', by: 'Ana', publishedAt: '2026-03-10T12:00:00Z' };
  const b = { id: 'b', version: 2, status: 'active', replacesId: 'a', replacedById: 'c', by: 'Bia', createdAt: '2026-03-10T13:00:00Z' };
  const c = { id: 'c', version: 3, status: 'draft', replacesId: 'b', replacedById: 'a', by: '', publishedAt: '' };
  assert.deepEqual(versionChain(b, [a, b, c]), [
    'v3 · rascunho',
    'v1 · substituída · Ana · 10/03 09:00',
    'v2 · ativa · Bia · 10/03 10:00',
  ]);
});

test('delivery lines with their tones', () => {
  const lines = deliveryLines([
    { uid: 'p1', status: 'played', at: '2026-03-10T12:00:00Z' },
    { playerUid: 'p2', status: 'queued', platform: 'android', scheduledAt: '2026-03-10T12:15:00Z' },
    { uid: 'p3', status: 'failed', code: 'busy' },
    { status: 'offline', updated_at: '2026-03-10T12:01:00Z' },
    { uid: 'p5', status: 'mystery' },
    { uid: 'p6', status: 'played', path: 'manager', at: '10:02' },
  ]);
  assert.deepEqual(lines, [
    { text: 'p1 · Tocou às 09:00', tone: 'ok' },
    { text: 'p2 · Agendado para 09:15 (Android)', tone: '' },
    { text: 'p3 · Falhou: o player está tocando outro anúncio', tone: 'err' },
    { text: 'Player offline · 09:01', tone: 'warn' },
    { text: 'p5 · mystery', tone: '' },
    { text: 'p6 · Tocou às 10:02 (Android)', tone: 'ok' },
  ]);
  assert.deepEqual(deliveryLines(null), []);
});

test('quote view, late warning and hero line', () => {
  const v = quoteView({ playsThatFit: 3, requiredPlays: 8, windowEnd: '2026-03-10T23:00:00Z', windowStart: '08:00', late: true }, 2);
  assert.deepEqual(v, { n: 2, fim: '20:00', inicio: '08:00', cabem: 3, pedidos: 8, late: true, early: false });
  assert.equal(lateWarning(v), '**Hoje só cabem 3 toques.** A programação da loja termina às 20:00. Com 2x por hora seriam 8. Publicar assim mesmo?');
  assert.equal(lateWarning({ ...v, cabem: 1 }), '**Hoje só cabe 1 toque**, até 20:00. Publicar assim mesmo?');
  assert.equal(quoteView(null, 1).cabem, null);
  assert.equal(quoteView({ playsThatFit: '' }, 1).cabem, null);
  assert.equal(quoteView({ realEnd: '19:00', windowEnd: '20:00' }, 3).fim, '19:00');
  assert.equal(heroLine(0, '18:00'), '');
  assert.equal(heroLine(1, '18:00'), '1 oferta ativa · sai às 18:00');
  assert.equal(heroLine(3, ''), '3 ofertas ativas');
  assert.equal(laterClock('09:00', '18:00'), '18:00');
  assert.equal(laterClock('', '18:00'), '18:00');
  assert.equal(minutesSeconds(3725.4), '62:05');
});
