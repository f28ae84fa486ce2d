import { test } from 'node:test';
import assert from 'node:assert/strict';

const calls = [];
globalThis.__radioHostStub = { call: (method, args) => { calls.push([method, ...args]); return true; }, on: () => {} };
const { win, call } = await import('../src/host.js');

test('only https addresses reach the system browser', async () => {
  for (const url of ['http://x.example', 'javascript:alert(1)', 'file:///etc/passwd', 'https://', ' https://a.example', '']) {
    assert.equal(await win.openURL(url), false, url);
  }
  assert.equal(await win.openURL('HTTPS://wa.me/5511'), true);
  assert.deepEqual(calls, [['win.openURL', 'HTTPS://wa.me/5511']]);
});

test('bound operations pass their arguments in order', async () => {
  calls.length = 0;
  await call('DeskRequest', 'alerta.play', { buttonId: 'b1' });
  assert.deepEqual(calls, [['DeskRequest', 'alerta.play', { buttonId: 'b1' }]]);
});
