// Serves dist/ on loopback and drives Debian's chromium through
// playwright-core, with a stub host that records calls and answers from
// fixtures.
import { chromium } from 'playwright-core';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, existsSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const dist = join(root, 'dist');
const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8', '.woff2': 'font/woff2' };

export const shotDir = join(process.env.RADIO_BUILD_DIR || join(root, '..', 'build'), 'page-screenshots');

export async function startPage() {
  if (!existsSync(join(dist, 'index.html'))) throw new Error('dist/ is not built: run the build first');
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^[/\\]+/, '') || 'index.html';
    const file = join(dist, path);
    if (!file.startsWith(dist + sep) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': types[file.slice(file.lastIndexOf('.'))] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}/index.html`;
  const userDir = mkdtempSync(join(tmpdir(), 'radio-page-'));
  const context = await chromium.launchPersistentContext(userDir, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    timezoneId: 'Asia/Tokyo',
    viewport: { width: 1280, height: 800 },
  });
  // Nothing leaves the machine: every request off loopback is refused.
  await context.route((u) => u.hostname !== '127.0.0.1', (route) => route.abort());
  mkdirSync(shotDir, { recursive: true });
  return {
    context,
    async open(fixtures = {}) {
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(e));
      page.errors = errors;
      // Desk answers given as functions run here in node, through a binding:
      // the page's script policy allows no eval.
      const desk = { ...fixtures.desk };
      const computed = Object.keys(desk).filter((op) => typeof desk[op] === 'function');
      if (computed.length) await page.exposeFunction('__stubAnswer', (op, data) => desk[op](data));
      await page.addInitScript(stubHost, { ...fixtures, computed });
      await page.goto(url);
      await page.waitForFunction(() => window.__stub.calls.some((c) => c.method === 'Bootstrap'));
      return page;
    },
    async close() {
      await context.close();
      server.close();
      rmSync(userDir, { recursive: true, force: true });
    },
  };
}

// Runs in the page before its script. Answers: a value, {error: text} to
// reject, or desk replies by operation.
function stubHost(fixtures) {
  const stub = {
    calls: [],
    listeners: {},
    answers: {
      Bootstrap: {}, Timeline: [], SetChimeEnabled: false, DebugReport: {}, NetworkTest: {}, ServerURL: '',
      SetServerURL: 'error', 'win.setClipboard': true, ...fixtures.answers,
    },
    desk: { ...fixtures.desk },
    held: {},
    call(method, args) {
      stub.calls.push({ method, args });
      if (method === 'DeskRequest') {
        const [op, data] = args;
        const answer = () => (fixtures.computed.includes(op) ? window.__stubAnswer(op, data) : stub.desk[op] ?? { ok: true });
        if (stub.held[op]) return new Promise((resolve) => { stub.held[op] = () => resolve(answer()); });
        return answer();
      }
      const a = stub.answers[method];
      if (a && typeof a === 'object' && typeof a.error === 'string') return Promise.reject(new Error(a.error));
      return a;
    },
    on(event, fn) {
      (stub.listeners[event] ||= []).push(fn);
    },
    emit(event, payload) {
      for (const fn of stub.listeners[event] ?? []) fn(payload);
    },
    deskCalls(op) {
      return stub.calls.filter((c) => c.method === 'DeskRequest' && (!op || c.args[0] === op)).map((c) => c.args[1]);
    },
  };
  window.__stub = stub;
  window.__radioHostStub = stub;
}

export const allModules = { oferta: true, avisos: true, alertas: true, colaborador: true, veiculo: true };

export function livePayload(extra = {}) {
  return {
    status: 'live', wanted: true, playing: true, muted: false, busy: false, loading: false, elapsed: 12, elapsedLabel: '0:12',
    positionSec: 65, durationSec: 200, volume: 85, ws: 'up', blocked: '', blockedSince: '', unregistered: false,
    nowKind: 'Música', nowTitle: 'Canção da tarde', airText: '', airKind: '', stage: '', airTime: 0,
    networkName: 'Rede Teste', storeName: 'Loja Centro', logoDataUrl: '', accent: '#1ed760', logoOnWhite: false,
    deviceUid: 'UID-123', updatePhase: '', updateVersion: '', updateHold: false, sync: { total: 0 }, ...extra,
  };
}

export async function emit(page, event, payload) {
  await page.evaluate(([e, p]) => window.__stub.emit(e, p), [event, payload]);
}

export async function deskCalls(page, op) {
  return page.evaluate((o) => window.__stub.deskCalls(o), op);
}

export async function shot(page, name) {
  await page.screenshot({ path: join(shotDir, `${name}.png`) });
}
