// The offer and notice record as the page uses it, built from whatever form
// the server's list items take, and the lines shown for it.
import { msg, msgLine, errorPhrase } from './messages.js';
import { clockText, dayText, collapse, priceText } from './formats.js';

function isObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function pick(obj, ...keys) {
  for (const k of keys) {
    const v = obj?.[k];
    if (v != null && v !== '') return v;
  }
  return undefined;
}

// A number or a numeric text as a number; anything else (a flag, a list) NaN.
function number(v) {
  if (typeof v === 'number') return v;
  if (typeof v === 'string' && v.trim() !== '') return Number(v);
  return NaN;
}

function text(v) {
  if (v == null) return '';
  if (typeof v === 'string') return v.trim();
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  return '';
}

export const statusWords = Object.freeze({
  draft: 'rascunho', active: 'ativa', paused: 'pausada',
  replaced: 'substituída', deleted: 'excluída', ended: 'encerrada',
});

export function normaliseRecord(item, kind) {
  if (!isObject(item)) return null;
  const id = text(pick(item, 'id', 'recordId'));
  if (!id) return null;
  const content = isObject(item.content) ? item.content : item;
  const version = Number(pick(item, 'version'));
  const perHour = number(pick(item, 'perHour', 'playsPerHour', 'plays_per_hour'));
  const delivery = [item.delivery, item.targets].find((v) => Array.isArray(v));
  return {
    id,
    kind: text(pick(item, 'kind')) || kind,
    day: text(pick(item, 'day')),
    version: Number.isFinite(version) ? Math.max(1, Math.trunc(version)) : 1,
    status: text(pick(item, 'status')),
    product: text(content.product),
    price: text(content.price),
    unit: text(content.unit),
    detail: text(content.detail),
    text: text(content.text),
    // Any number from 1 to 3, not only a whole one: the server may pace a
    // record at 1.5 plays an hour.
    perHour: perHour >= 1 && perHour <= 3 ? perHour : null,
    realEnd: clockText(pick(item, 'realEnd', 'real_end')),
    replacesId: text(pick(item, 'replacesRecordId', 'replaces_record_id')),
    replacedById: text(pick(item, 'replacedByRecordId', 'replaced_by_record_id')),
    by: text(pick(item, 'createdByLabel', 'created_by_label'))
      || (isObject(item.createdBy) ? text(item.createdBy.label) : ''),
    createdAt: text(pick(item, 'createdAt', 'created_at')),
    updatedAt: text(pick(item, 'updatedAt', 'updated_at')),
    publishedAt: text(pick(item, 'publishedAt', 'published_at')),
    pausedAt: text(pick(item, 'pausedAt', 'paused_at')),
    endedAt: text(pick(item, 'endedAt', 'ended_at')),
    lastCommandId: text(pick(item, 'lastCommandId', 'last_command_id')),
    delivery: delivery ?? null,
    aired: pick(item, 'managerSpotId', 'manager_spot_id') !== undefined
      && pick(item, 'audioUrl', 'audio_url') !== undefined,
  };
}

export function recordLabel(r) {
  if (r.kind === 'aviso') return collapse(r.text);
  const price = priceText(r.price);
  const priced = price && r.unit ? `${price} ${collapse(r.unit)}` : price;
  return [collapse(r.product), priced].filter(Boolean).join(' · ');
}

export function statusLine(r, end, all = []) {
  end = r.realEnd || end;
  switch (r.status) {
    case 'draft':
      return msgLine('versao.rascunho', 'body', { n: r.version });
    case 'active':
      return msgLine('q7.item.ativo', 'body', {
        n: r.perHour, fim: end, hora: clockText(r.publishedAt || r.createdAt),
      });
    case 'paused':
      return msgLine('q7.item.pausado', 'body', {
        hora: clockText(r.pausedAt || r.updatedAt), n: r.perHour, criada: clockText(r.createdAt),
      });
    case 'ended':
      return msgLine('q7.item.encerrado', end ? 'body' : 'semfim', { data: dayText(r.day || r.endedAt), fim: end });
    case 'replaced': {
      const next = (all ?? []).find((o) => o.id === r.replacedById);
      const t = next?.publishedAt || r.endedAt || r.updatedAt;
      return msgLine('versao.substituida', 'body', {
        n: r.version, next: r.version + 1, quem: next?.by, data: dayText(t), hora: clockText(t),
      });
    }
    case 'deleted': {
      const t = r.endedAt || r.updatedAt;
      return msgLine('versao.cadeia.linha', 'body', {
        n: r.version, estado: 'excluída', data: dayText(t), hora: clockText(t),
      });
    }
    default:
      return '';
  }
}

export function replacesLine(r) {
  if ((r.status !== 'active' && r.status !== 'paused') || !r.replacesId) return '';
  const t = r.publishedAt || r.createdAt;
  return msgLine('versao.substitui', 'body', {
    n: r.version, prev: r.version - 1, quem: r.by, data: dayText(t), hora: clockText(t),
  });
}

// Oldest first; a loop in the replace links ends the walk.
export function versionChain(r, all = []) {
  const byId = new Map((all ?? []).map((o) => [o.id, o]));
  byId.set(r.id, r);
  const seen = new Set([r.id]);
  const chain = [r];
  for (let cur = r; cur.replacesId && byId.has(cur.replacesId) && !seen.has(cur.replacesId);) {
    cur = byId.get(cur.replacesId);
    seen.add(cur.id);
    chain.unshift(cur);
  }
  for (let cur = r; cur.replacedById && byId.has(cur.replacedById) && !seen.has(cur.replacedById);) {
    cur = byId.get(cur.replacedById);
    seen.add(cur.id);
    chain.push(cur);
  }
  return chain.map((v) => {
    const t = v.publishedAt || v.createdAt;
    return msgLine('versao.cadeia.linha', 'body', {
      n: v.version, estado: statusWords[v.status] ?? v.status, quem: v.by, data: dayText(t), hora: clockText(t),
    });
  });
}

// One line per player of a play command, each with a tone: "ok", "err",
// "warn" or "" for none.
export function deliveryLines(list) {
  if (!Array.isArray(list)) return [];
  return list.filter(isObject).map((e) => {
    const uid = text(pick(e, 'uid', 'playerUid', 'player_uid'));
    const status = text(e.status);
    const time = pick(e, 'at', 'updatedAt', 'updated_at');
    const android = e.platform === 'android' || e.path === 'manager';
    const scheduled = pick(e, 'scheduledAt', 'scheduled_at');
    let line;
    let tone = '';
    if (status === 'played') {
      line = msg(android ? 'entrega.android.tocou' : 'entrega.played', 'body', { hora: clockText(time) });
      tone = 'ok';
    } else if (android && scheduled !== undefined && ['sent', 'queued', 'accepted'].includes(status)) {
      line = msg('entrega.android.agendado', 'body', { hora: clockText(scheduled) });
    } else if (status === 'failed') {
      line = msg('entrega.failed', 'body', { motivo: errorPhrase(text(e.code)) });
      tone = 'err';
    } else {
      line = msg(`entrega.${status}`, 'body') || status;
      const at = clockText(time);
      if (at) line += ` · ${at}`;
      if (status === 'offline' || status === 'no_ack') tone = 'warn';
    }
    return { text: uid ? `${uid} · ${line}` : line, tone };
  });
}

export function quoteView(data, n) {
  const d = isObject(data) ? data : {};
  const fit = d.playsThatFit;
  const cabem = fit == null || fit === '' || !Number.isFinite(Number(fit)) ? null : Number(fit);
  const required = Number(d.requiredPlays);
  return {
    n,
    fim: clockText(d.realEnd) || clockText(d.windowEnd),
    inicio: clockText(d.windowStart),
    cabem,
    pedidos: Math.max(n, Number.isFinite(required) ? required : 0),
    late: d.late === true,
    early: d.early === true,
  };
}

export function lateWarning(view) {
  if (view.cabem === 1) {
    return `**${msg('q7.aviso.tarde.um', 'title')}**${msg('q7.aviso.tarde.um', 'body', { fim: view.fim })}`;
  }
  return `**${msg('q7.aviso.tarde', 'title', { cabem: view.cabem ?? view.n })}** `
    + msg('q7.aviso.tarde', 'body', { fim: view.fim, n: view.n, pedidos: view.pedidos });
}

export function heroLine(count, end) {
  if (!count) return '';
  if (count === 1) return msgLine('q7.hero', 'one', { fim: end });
  return msgLine('q7.hero', 'many', { k: count, fim: end });
}
