// The support dialog (who to call, the device's facts, the network test and
// the copied report) and the server dialog (the device's own server URL).
import { call, on, win } from './host.js';
import { h, fill } from './dom.js';
import { pageState } from './state.js';
import { toast, errorToast } from './toasts.js';
import { serviceDesk } from './servicedesk.js';
import { reportRows, reportText, stageLabel, metricsLine, linkLine, machineLine } from './report.js';

let report = null;
let netTest = null;
let saving = false;

function overlay(dialog, onClose) {
  const el = h('div', { class: 'overlay', hidden: true }, dialog);
  el.addEventListener('click', (e) => { if (e.target === el) onClose(); });
  document.body.append(el);
  return el;
}

function supportDialog(connText) {
  const body = h('div', { class: 'dialog-body' });
  const testButton = h('button', { class: 'btn btn-ghost', type: 'button' }, 'Testar rede');
  const copyButton = h('button', { class: 'btn btn-fill', type: 'button' }, 'Copiar relatório');
  const closeButton = h('button', { class: 'icon-btn dialog-close', type: 'button', title: 'Fechar', attrs: { 'aria-label': 'Fechar' } }, '×');
  const dialog = h('div', { class: 'dialog', role: 'dialog', attrs: { 'aria-modal': 'true', 'aria-label': 'Suporte Orvanda' } },
    h('div', { class: 'dialog-head' }, h('h2', { class: 'dialog-title' }, 'Suporte Orvanda'), closeButton),
    body, h('div', { class: 'dialog-buttons' }, testButton, copyButton));
  let testArea = null;
  const el = overlay(dialog, () => close());
  const close = () => { el.hidden = true; };

  const showTest = () => {
    if (!testArea || !netTest) return;
    const t = netTest;
    const endpoints = Array.isArray(t.endpoints) ? t.endpoints : [];
    const failed = endpoints.some((e) => !e?.ok);
    const machine = machineLine(t.network);
    fill(testArea, 
      h('div', { class: 'test-head' }, h('strong', {}, 'Teste de rede'), ' ', String(t.at ?? '').replace('T', ' ')),
      endpoints.map((e) => h('div', { class: `test-row ${e.ok ? 'is-ok' : 'is-err'}` },
        h('div', {}, h('strong', {}, e.name || '—'), ' ', e.host || '—'),
        h('div', {}, e.ok ? '✓ ok' : `✗ ${stageLabel(e.failStage)}`),
        h('div', { class: 'muted' }, metricsLine(e) || '—'),
        !e.ok && e.error ? h('div', { class: 'text-err' }, e.error) : null,
        e.hijacked ? h('div', { class: 'text-err' }, 'DNS devolveu endereço local — resposta de bloqueio') : null)),
      h('div', { class: 'muted' }, linkLine(t.wss)),
      machine ? h('div', { class: 'muted' }, machine) : null,
      h('div', { class: `verdict ${failed ? 'is-err' : 'is-ok'}` }, t.verdict ?? ''));
  };

  const showReport = () => {
    const r = report ?? {};
    fill(body, 
      h('div', { class: 'contact' }, h('strong', {}, 'Fale com o suporte'),
        h('div', {}, `WhatsApp ${serviceDesk.chatNumber} · aponte a câmera no código`),
        h('div', {}, `ou ligar para ${serviceDesk.phone}`),
        h('button', { class: 'qr-small', type: 'button', title: 'Abrir WhatsApp', on: { click: () => win.openURL(serviceDesk.chatLink) } },
          h('img', { src: serviceDesk.qr, alt: 'QR Code WhatsApp service desk', width: 88, height: 88 }))),
      h('div', { class: 'facts' }, [
        ['Loja', String(pageState.snap?.storeName ?? '').trim() || '—'],
        ['Unidade', pageState.deviceUid || '—'],
        ['Conexão', connText()],
        ['Versão', pageState.version || '—'],
      ].map(([k, v]) => h('div', { class: 'fact' }, h('div', { class: 'kicker' }, k), h('div', {}, v)))),
      h('div', { class: 'report-rows' }, reportRows(r).map(([k, v]) => h('div', { class: 'report-row' }, h('span', { class: 'muted' }, k), h('span', {}, v)))));
    if (testArea) {
      body.append(testArea);
      showTest();
    }
  };

  const open = async () => {
    el.hidden = false;
    fill(body, 'Carregando…');
    try {
      report = (await call('DebugReport')) ?? {};
      showReport();
    } catch (err) {
      fill(body, err?.message ?? String(err));
    }
  };

  closeButton.addEventListener('click', close);
  testButton.addEventListener('click', async () => {
    testButton.disabled = true;
    testButton.textContent = 'Testando…';
    if (!testArea) {
      testArea = h('div', { class: 'test-area' });
      body.append(testArea);
    }
    fill(testArea, 'Testando DNS, TCP, TLS e HTTP dos servidores…');
    try {
      netTest = (await call('NetworkTest')) ?? {};
      showTest();
    } catch (err) {
      fill(testArea, h('span', { class: 'text-err' }, err?.message ?? String(err)));
    } finally {
      testButton.disabled = false;
      testButton.textContent = 'Testar rede';
    }
  });
  copyButton.addEventListener('click', async () => {
    if (!report) return;
    try {
      if (await win.setClipboard(reportText(report, netTest, serviceDesk))) toast('Relatório', 'copiado');
      else errorToast('Falha', 'não foi possível copiar');
    } catch (err) {
      errorToast('Falha', err?.message ?? String(err));
    }
  });
  return { el, open, close, isOpen: () => !el.hidden, copyButton };
}

const serverStatus = {
  testing: ['Servidor em teste por até 5 min', false],
  cleared: ['Servidor do dispositivo removido', false],
  invalid: ['URL inválida', true],
  locked: ['Servidor definido pelo painel ou pelo sistema', true],
};

function serverDialog(app) {
  const input = h('input', { class: 'input', type: 'text', placeholder: 'wss://radio.exemplo.com.br:443/ws', autocomplete: 'off', spellcheck: false, attrs: { 'aria-label': 'Endereço do servidor' } });
  const status = h('div', { class: 'status-line', hidden: true });
  const cancel = h('button', { class: 'btn btn-ghost', type: 'button' }, 'Cancelar');
  const clearButton = h('button', { class: 'btn btn-ghost', type: 'button' }, 'Limpar');
  const save = h('button', { class: 'btn btn-fill', type: 'button' }, 'Salvar');
  const closeButton = h('button', { class: 'icon-btn dialog-close', type: 'button', title: 'Fechar', attrs: { 'aria-label': 'Fechar' } }, '×');
  const dialog = h('div', { class: 'dialog dialog-server', role: 'dialog', attrs: { 'aria-modal': 'true', 'aria-label': 'Servidor' } },
    h('div', { class: 'dialog-head' }, h('h2', { class: 'dialog-title' }, 'Servidor'), closeButton),
    h('label', { class: 'field' }, h('span', { class: 'field-label' }, 'Endereço do servidor'), input), status,
    h('div', { class: 'dialog-buttons' }, cancel, clearButton, save));
  const el = overlay(dialog, () => close());
  const setStatus = (text, error) => {
    status.textContent = text;
    status.hidden = !text;
    status.classList.toggle('is-err', !!error);
  };
  const setSaving = (on) => {
    saving = on;
    input.disabled = on;
    clearButton.disabled = on;
    save.disabled = on;
  };
  const load = async () => {
    try {
      input.value = String((await call('ServerURL')) ?? '');
    } catch (err) {
      setStatus(err?.message ?? String(err), true);
    }
  };
  const close = () => {
    el.hidden = true;
    app.inert = false;
  };
  const open = async () => {
    el.hidden = false;
    app.inert = true;
    if (saving) return;
    setStatus('', false);
    cancel.textContent = 'Cancelar';
    await load();
    input.focus();
    input.select();
  };
  const submit = async (value) => {
    if (saving) return;
    setSaving(true);
    try {
      const answer = await call('SetServerURL', value);
      const [text, error] = serverStatus[answer] ?? ['Não foi possível salvar o servidor', true];
      setStatus(text, error);
      if (!error) {
        cancel.textContent = 'Fechar';
        await load();
      }
    } catch (err) {
      setStatus(err?.message ?? String(err), true);
    } finally {
      setSaving(false);
      input.focus();
    }
  };
  cancel.addEventListener('click', close);
  closeButton.addEventListener('click', close);
  save.addEventListener('click', () => submit(input.value));
  clearButton.addEventListener('click', () => submit(''));
  input.addEventListener('keydown', (e) => { if (e.key === 'Enter') submit(input.value); });
  return { el, open, close, isOpen: () => !el.hidden };
}

export function mountDialogs(ui, connText) {
  const support = supportDialog(connText);
  const server = serverDialog(ui.app);
  ui.support.addEventListener('click', () => support.open());
  on('serverDialog', () => {
    if (support.isOpen()) support.close();
    server.open();
  });
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    if (server.isOpen()) server.close();
    else if (support.isOpen()) support.close();
  });
}
