// The page's cache of the server's offer and notice records, publishing
// quotes and play-command delivery states. The server owns the records; this
// only keeps them fresh: times to live, retries with back-off, change
// notices, and a generation number so that answers to requests sent before a
// reset are dropped.
import { normaliseRecord, quoteView } from './records.js';
import { laterClock } from './formats.js';

const finalCodes = new Set(['invalid', 'module_off', 'unauthorized']);
export const recordKinds = ['oferta', 'aviso'];

export function recordsStore(settings) {
  const o = {
    listTtlMs: 300000, quoteTtlMs: 60000, retryMs: 10000, maxRetryMs: 300000,
    debounceMs: 200, fallbackMs: 3000, settleMs: 60000,
    now: () => Date.now(),
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (t) => clearTimeout(t),
    onChange: () => {},
    needs: () => [],
    ...settings,
  };

  let generation = 0;
  let lists = new Map();
  let quotes = new Map();
  let statuses = new Map();
  let changeTimes = new Map();
  let configAt = null;
  let debounceTimer = null;
  let retryTimer = null;
  const fallbackTimers = new Map();

  const listKey = (kind, day) => `${kind}|${day}`;
  const quoteKey = (kind, n) => `${kind}|${n}`;

  async function ask(op, data) {
    try {
      return (await o.request(op, data)) ?? {};
    } catch {
      return { ok: false, code: 'sem_conexao' };
    }
  }

  function retryDelay(reply, fails) {
    let base = Number(reply?.retryAfterMs ?? reply?.data?.retryAfterMs);
    if (!Number.isFinite(base) || base <= 0) base = o.retryMs;
    base = Math.min(Math.max(base, 1000), 60000);
    return Math.min(base * 2 ** Math.min(fails - 1, 20), o.maxRetryMs);
  }

  // A refusal that only a configuration change can cure, once the
  // configuration has had time to settle.
  function isFinal(code, startedAt) {
    return finalCodes.has(code) && (configAt === null || startedAt - configAt >= o.settleMs);
  }

  function scheduleRetry(ms) {
    if (retryTimer !== null) o.clearTimer(retryTimer);
    retryTimer = o.setTimer(() => {
      retryTimer = null;
      sync();
    }, ms);
  }

  async function fetchList(kind, day) {
    const key = listKey(kind, day);
    let e = lists.get(key);
    if (!e) {
      e = { kind, day, items: null, at: 0, ok: false, loading: false, again: false, stale: false, fails: 0, code: '', retryAt: 0 };
      lists.set(key, e);
    }
    if (e.loading) {
      e.again = true;
      return;
    }
    e.loading = true;
    e.stale = false;
    const gen = generation;
    const started = o.now();
    const reply = await ask(`${kind}.list`, { day });
    if (gen !== generation) return;
    e.loading = false;
    e.at = o.now();
    e.ok = reply.ok === true;
    if (e.ok) {
      e.fails = 0;
      e.code = '';
      const items = reply.data?.items;
      e.items = (Array.isArray(items) ? items : []).map((i) => normaliseRecord(i, kind)).filter(Boolean);
    } else {
      e.code = reply.code || 'unavailable';
      e.fails += 1;
      if (isFinal(e.code, started)) {
        e.retryAt = Infinity;
      } else {
        const delay = retryDelay(reply, e.fails);
        e.retryAt = e.at + delay;
        scheduleRetry(delay);
      }
    }
    if (e.again) {
      e.again = false;
      fetchList(kind, day);
    }
    o.onChange();
  }

  function fetchQuote(kind, n) {
    const key = quoteKey(kind, n);
    let e = quotes.get(key);
    if (!e) {
      e = { kind, n, promise: null, done: false, at: 0, ok: false, code: '', data: null, fails: 0, ttl: 0 };
      quotes.set(key, e);
    }
    if (e.promise) return e.promise;
    const gen = generation;
    const started = o.now();
    e.promise = (async () => {
      const reply = await ask(`${kind}.quote`, { perHour: n });
      if (gen !== generation) return null;
      e.promise = null;
      e.done = true;
      e.at = o.now();
      e.ok = reply.ok === true;
      e.code = e.ok ? '' : reply.code || 'unavailable';
      if (e.ok) e.data = reply.data ?? {};
      if (e.ok || e.code === 'outside_window') {
        e.fails = 0;
        e.ttl = o.quoteTtlMs;
      } else {
        e.fails += 1;
        if (isFinal(e.code, started)) {
          e.ttl = Infinity;
        } else {
          e.ttl = retryDelay(reply, e.fails);
          scheduleRetry(e.ttl);
        }
      }
      o.onChange();
      return e;
    })();
    return e.promise;
  }

  function sync() {
    const now = o.now();
    for (const need of o.needs() ?? []) {
      if (need.quote) {
        const e = quotes.get(quoteKey(need.kind, need.n));
        if (!e || (!e.promise && now - e.at >= e.ttl)) fetchQuote(need.kind, need.n);
        continue;
      }
      const e = lists.get(listKey(need.kind, need.day));
      if (!e) {
        fetchList(need.kind, need.day);
      } else if (e.loading) {
        if (e.stale) e.again = true;
      } else if (e.stale || (e.ok && now - e.at >= o.listTtlMs) || (!e.ok && now >= e.retryAt)) {
        fetchList(need.kind, need.day);
      }
    }
  }

  function ensureQuote(kind, n) {
    const e = quotes.get(quoteKey(kind, n));
    const retryable = e && !e.ok && e.code !== 'outside_window' && Number.isFinite(e.ttl);
    if (e && e.done && !e.promise && o.now() - e.at < e.ttl && !retryable) return Promise.resolve(e);
    return fetchQuote(kind, n);
  }

  function items(kind, day) {
    return lists.get(listKey(kind, day))?.items ?? null;
  }

  function knownEnd(kind) {
    for (const e of quotes.values()) {
      if (e.kind !== kind || !e.done || !e.ok) continue;
      const end = quoteView(e.data, 1).fim;
      if (end) return end;
    }
    let end = '';
    for (const k of recordKinds) {
      for (const r of items(k, 'today') ?? []) end = laterClock(end, r.realEnd);
    }
    return end;
  }

  function changed(kinds) {
    const named = Array.isArray(kinds) ? kinds.filter((k) => typeof k === 'string' && k) : [];
    const now = o.now();
    if (named.length === 0) changeTimes.set('*', now);
    for (const k of named) changeTimes.set(k, now);
    const hit = (kind) => named.length === 0 || named.includes(kind);
    for (const e of lists.values()) {
      if (!hit(e.kind)) continue;
      e.stale = true;
      e.fails = 0;
    }
    for (const e of quotes.values()) {
      if (!hit(e.kind) || !e.done || e.ok || e.code === 'outside_window') continue;
      e.fails = 0;
      e.ttl = 0;
    }
    for (const [kind, timer] of [...fallbackTimers]) {
      if (!hit(kind)) continue;
      o.clearTimer(timer);
      fallbackTimers.delete(kind);
    }
    statuses = new Map();
    if (debounceTimer !== null) o.clearTimer(debounceTimer);
    debounceTimer = o.setTimer(() => {
      debounceTimer = null;
      sync();
    }, o.debounceMs);
  }

  function configChanged() {
    configAt = o.now();
    for (const e of lists.values()) if (e.retryAt === Infinity) e.retryAt = 0;
    for (const e of quotes.values()) if (e.ttl === Infinity) e.ttl = 0;
  }

  function expectChange(kind, since) {
    const seen = Math.max(changeTimes.get(kind) ?? -Infinity, changeTimes.get('*') ?? -Infinity);
    if (seen >= since) return;
    if (fallbackTimers.has(kind)) o.clearTimer(fallbackTimers.get(kind));
    fallbackTimers.set(kind, o.setTimer(() => {
      fallbackTimers.delete(kind);
      changed([kind]);
    }, o.fallbackMs));
  }

  function status(commandId) {
    if (!commandId) return null;
    let e = statuses.get(commandId);
    if (!e) {
      e = { targets: null };
      statuses.set(commandId, e);
      const gen = generation;
      ask('command.status', { commandId }).then((reply) => {
        if (gen !== generation) return;
        const targets = reply.data?.targets;
        e.targets = reply.ok === true && Array.isArray(targets) ? targets : [];
        o.onChange();
      });
    }
    return e.targets;
  }

  function reset() {
    generation += 1;
    lists = new Map();
    quotes = new Map();
    statuses = new Map();
    changeTimes = new Map();
    for (const t of [debounceTimer, retryTimer, ...fallbackTimers.values()]) if (t !== null) o.clearTimer(t);
    debounceTimer = null;
    retryTimer = null;
    fallbackTimers.clear();
    o.onChange();
  }

  return {
    sync,
    items,
    all: (kind) => [...(items(kind, 'today') ?? []), ...(items(kind, 'previous') ?? [])],
    quote: (kind, n) => {
      const e = quotes.get(quoteKey(kind, n));
      return e?.done ? e : null;
    },
    ensureQuote,
    knownEnd,
    changed,
    configChanged,
    expectChange,
    status,
    reset,
  };
}
