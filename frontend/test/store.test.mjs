import { test } from 'node:test';
import assert from 'node:assert/strict';
import { recordsStore } from '../src/store.js';

// A clock and timers the test moves by hand, and a request stub whose
// answers the test gives one by one (or by a rule).
function harness({ needs = [{ kind: 'oferta', day: 'today' }], answer } = {}) {
  let now = 1_000_000;
  let nextId = 1;
  const timers = new Map();
  const calls = [];
  const waiting = [];
  let changes = 0;
  const store = recordsStore({
    request: (op, data) => {
      calls.push({ op, data, at: now });
      if (answer) return Promise.resolve(answer(op, data, calls.length));
      return new Promise((resolve) => waiting.push(resolve));
    },
    needs: () => needs,
    onChange: () => { changes += 1; },
    now: () => now,
    setTimer: (fn, ms) => { const id = nextId++; timers.set(id, { at: now + ms, fn }); return id; },
    clearTimer: (id) => timers.delete(id),
  });
  const settle = () => new Promise((r) => setImmediate(r));
  return {
    store, calls, waiting,
    get changes() { return changes; },
    get now() { return now; },
    async advance(ms) {
      await settle();
      const end = now + ms;
      for (;;) {
        const due = [...timers].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].fn();
        await settle();
      }
      now = end;
      await settle();
    },
    settle,
  };
}

const fail = (code, extra = {}) => ({ ok: false, code, ...extra });

test('a failing list is retried after 10, 20 and 40 s', async () => {
  const h = harness({ answer: () => fail('unavailable') });
  h.store.sync();
  await h.settle();
  const start = h.calls[0].at;
  await h.advance(200000);
  const gaps = h.calls.slice(1, 4).map((c, i) => c.at - (i === 0 ? start : h.calls[i].at));
  assert.deepEqual(gaps, [10000, 20000, 40000]);
});

test('retryAfterMs of 500 gives a one-second base', async () => {
  const h = harness({ answer: () => fail('busy', { retryAfterMs: 500 }) });
  h.store.sync();
  await h.advance(3500);
  assert.deepEqual(h.calls.map((c) => c.at - h.calls[0].at), [0, 1000, 3000]);
});

test('a reset discards the answer of a request sent before it', async () => {
  const h = harness();
  h.store.sync();
  assert.equal(h.calls.length, 1);
  h.store.reset();
  h.waiting[0]({ ok: true, data: { items: [{ id: 'r1', status: 'active' }] } });
  await h.settle();
  assert.equal(h.store.items('oferta', 'today'), null);
  h.store.sync();
  h.waiting[1]({ ok: true, data: { items: [{ id: 'r2', status: 'active' }, { status: 'no id' }] } });
  await h.settle();
  assert.deepEqual(h.store.items('oferta', 'today').map((r) => r.id), ['r2']);
});

test('a failed list keeps its last good items', async () => {
  let good = true;
  const h = harness({ answer: () => (good ? { ok: true, data: { items: [{ id: 'a' }] } } : fail('timeout')) });
  h.store.sync();
  await h.settle();
  good = false;
  h.store.changed(['oferta']);
  await h.advance(300);
  assert.equal(h.calls.length, 2);
  assert.deepEqual(h.store.items('oferta', 'today').map((r) => r.id), ['a']);
});

test('a settled refusal is final until the configuration changes', async () => {
  const h = harness({ answer: () => fail('unauthorized') });
  h.store.configChanged();
  await h.advance(120000);
  h.store.sync();
  await h.advance(600000);
  h.store.sync();
  await h.settle();
  assert.equal(h.calls.length, 1);
  h.store.configChanged();
  h.store.sync();
  await h.settle();
  assert.equal(h.calls.length, 2);
});

test('a refusal right after a configuration change is still retried', async () => {
  const h = harness({ answer: () => fail('module_off') });
  h.store.configChanged();
  h.store.sync();
  await h.advance(10000);
  assert.equal(h.calls.length, 2);
});

test('after a change made here the lists refresh once: by the notice, else by the fallback', async () => {
  const ok = () => ({ ok: true, data: { items: [] } });
  const quiet = harness({ answer: ok });
  quiet.store.sync();
  await quiet.settle();
  quiet.store.expectChange('oferta', quiet.now);
  await quiet.advance(2999);
  assert.equal(quiet.calls.length, 1);
  await quiet.advance(201 + 200);
  assert.equal(quiet.calls.length, 2);

  const told = harness({ answer: ok });
  told.store.sync();
  await told.settle();
  const since = told.now;
  told.store.expectChange('oferta', since);
  await told.advance(1000);
  told.store.changed(['oferta']);
  await told.advance(10000);
  assert.equal(told.calls.length, 2);

  // A notice that came before the change was made does not count.
  const early = harness({ answer: ok });
  early.store.sync();
  await early.settle();
  early.store.changed([]);
  await early.advance(500);
  early.store.expectChange('oferta', early.now + 1);
  await early.advance(3500);
  assert.equal(early.calls.length, 3);
});

test('quotes: cached while fresh, closed day is an answer, other failures retried', async () => {
  let reply = { ok: true, data: { realEnd: '21:00', playsThatFit: 4 } };
  const h = harness({ needs: [], answer: () => reply });
  const q = await h.store.ensureQuote('aviso', 1);
  assert.equal(q.ok, true);
  await h.store.ensureQuote('aviso', 1);
  assert.equal(h.calls.length, 1);
  assert.equal(h.store.knownEnd('aviso'), '21:00');
  assert.equal(h.store.knownEnd('oferta'), '');
  await h.advance(60000);
  reply = fail('outside_window');
  const closed = await h.store.ensureQuote('aviso', 1);
  assert.equal(closed.code, 'outside_window');
  assert.equal(closed.data.realEnd, '21:00');
  await h.store.ensureQuote('aviso', 1);
  assert.equal(h.calls.length, 2);
  reply = fail('timeout');
  const failed = await h.store.ensureQuote('aviso', 2);
  assert.equal(failed.ttl, 10000);
  await h.store.ensureQuote('aviso', 2);
  assert.equal(h.calls.length, 4);
  assert.deepEqual(h.calls[3], { op: 'aviso.quote', data: { perHour: 2 }, at: h.now });
});

test('two asks for one quote share the request', async () => {
  const h = harness({ needs: [] });
  const a = h.store.ensureQuote('oferta', 3);
  const b = h.store.ensureQuote('oferta', 3);
  h.waiting[0]({ ok: true, data: {} });
  assert.equal(await a, await b);
  assert.equal(h.calls.length, 1);
});

test('known end falls back to the latest end of today\'s records', async () => {
  const h = harness({
    needs: [{ kind: 'oferta', day: 'today' }, { kind: 'aviso', day: 'today' }],
    answer: (op) => ({ ok: true, data: { items: op === 'oferta.list' ? [{ id: 'o', realEnd: '17:00' }] : [{ id: 'a', realEnd: '19:30' }, { id: 'b' }] } }),
  });
  h.store.sync();
  await h.settle();
  assert.equal(h.store.knownEnd('oferta'), '19:30');
});

test('a command status is asked once until a change notice forgets it', async () => {
  const h = harness({ needs: [], answer: () => ({ ok: true, data: { targets: [{ uid: 'p', status: 'sent' }] } }) });
  assert.equal(h.store.status(''), null);
  assert.equal(h.store.status('c1'), null);
  await h.settle();
  assert.equal(h.store.status('c1').length, 1);
  assert.equal(h.calls.length, 1);
  h.store.changed(['aviso']);
  h.store.status('c1');
  assert.equal(h.calls.length, 2);
  assert.deepEqual(h.calls[1].data, { commandId: 'c1' });
});

test('a list asked again while loading is fetched once more when it ends', async () => {
  const h = harness();
  h.store.sync();
  h.store.changed([]);
  await h.advance(200);
  assert.equal(h.calls.length, 1);
  h.waiting[0]({ ok: true, data: { items: null } });
  await h.settle();
  assert.equal(h.calls.length, 2);
  assert.deepEqual(h.store.items('oferta', 'today'), []);
});
