// Sending desk requests: closed by the gate, the button pending while the
// request runs, failures shown as toasts with the catalogue's texts.
import { call, win } from './host.js';
import { gateReason, hold } from './actions.js';
import { msg, errorText } from './messages.js';
import { toast, errorToast, codeToast } from './toasts.js';

export async function sendDesk(op, data, { button, okToast, failTitle, onFail } = {}) {
  if (gateReason()) return null;
  const reply = await hold(button, async () => {
    try {
      return (await call('DeskRequest', op, data ?? {})) ?? {};
    } catch {
      return { ok: false, code: 'sem_conexao' };
    }
  });
  if (reply.ok === true) {
    if (reply.playFailed) codeToast(reply.playFailed);
    else if (okToast) toast(msg(okToast, 'title'), msg(okToast, 'body'));
    return reply;
  }
  if (onFail && onFail(reply) === true) return null;
  if (failTitle) errorToast(failTitle, errorText(reply.code));
  else codeToast(reply.code);
  return null;
}

export async function copy(text, label) {
  if (!text) return;
  try {
    if (await win.setClipboard(text)) toast(label, `${text} copiado`);
    else errorToast('Falha', 'não foi possível copiar');
  } catch (err) {
    errorToast('Falha', err?.message ?? String(err));
  }
}
