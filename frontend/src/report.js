// The support facts as text: the rows of the support dialog and the report
// copied for a support ticket.
const dash = (v) => (v == null || v === '' ? '—' : String(v));
const yesNo = (b) => (b ? 'sim' : 'não');

export function cacheText(byKind) {
  if (byKind === null || typeof byKind !== 'object' || Array.isArray(byKind)) return '0';
  const keys = Object.keys(byKind).filter((k) => k !== 'total').sort();
  const head = keys.map((k) => `${k} ${byKind[k]}`).join(', ');
  return `${head}${keys.length ? ' — ' : ''}total ${byKind.total ?? 0}`;
}

export function duration(sec) {
  if (sec == null || sec === '' || !Number.isFinite(Number(sec)) || Number(sec) < 0) return '—';
  const s = Number(sec);
  if (s < 60) return `${Math.floor(s)}s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}min`;
  const rest = m % 60;
  return `${Math.floor(m / 60)}h${rest ? `${rest}min` : ''}`;
}

export const stageLabel = (stage) => ({ dns: 'DNS', tcp: 'TCP', tls: 'TLS', http: 'HTTP', url: 'endereço' }[stage] ?? (stage ? String(stage) : '—'));

export function metricsLine(e) {
  const parts = [];
  const addrs = Array.isArray(e.addrs) ? e.addrs : [];
  if (addrs.length) parts.push(`IP ${addrs.join(', ')}`);
  if (Number(e.dnsMs) > 0) parts.push(`DNS ${e.dnsMs}ms`);
  if (Number(e.tcpMs) > 0) parts.push(`TCP ${e.tcpMs}ms`);
  if (Number(e.tlsMs) > 0) parts.push(`TLS ${e.tlsMs}ms`);
  if (e.status) parts.push(`HTTP ${e.status}${Number(e.httpMs) > 0 ? ` ${e.httpMs}ms` : ''}`);
  return parts.join(' · ');
}

export function linkLine(wss) {
  const w = wss ?? {};
  const r = `reconexões ${w.reconnects ?? 0}`;
  if (w.connected) return `WSS agora: conectado há ${duration(w.uptimeSec)} · último pong ${duration(w.pongAgeSec)} · ${r}`;
  let line = 'WSS agora: desconectado';
  if (w.endedAt) line += ` desde ${String(w.endedAt).slice(11, 19)} UTC`;
  line += ` · ${r}`;
  if (w.lastError) line += ` · último erro: ${w.lastError}`;
  return line;
}

export function machineLine(network) {
  const n = network ?? {};
  const parts = [];
  for (const iface of Array.isArray(n.interfaces) ? n.interfaces : []) {
    const addrs = Array.isArray(iface?.addrs) ? iface.addrs : [];
    if (addrs.length) parts.push(addrs.join(', '));
  }
  if (Array.isArray(n.gateways) && n.gateways.length) parts.push(`gw ${n.gateways.join(', ')}`);
  if (Array.isArray(n.dnsServers) && n.dnsServers.length) parts.push(`DNS ${n.dnsServers.join(', ')}`);
  const proxy = n.proxyEnv && typeof n.proxyEnv === 'object' ? Object.entries(n.proxyEnv) : [];
  if (proxy.length) parts.push(`proxy ${proxy.map(([k, v]) => `${k}=${v}`).join(' ')}`);
  return parts.join(' · ');
}

export function stateWord(r) {
  const base = r.wanted && r.playing ? 'tocando' : r.wanted ? 'ligando' : 'pausado';
  return r.muted ? `${base} · mudo` : base;
}

export function reportRows(r) {
  const playlists = Array.isArray(r.playlists) && r.playlists.length ? r.playlists.join(' | ') : '—';
  return [
    ['Sistema', `${r.os ?? ''}/${r.arch ?? ''}`],
    ['Pasta', r.installPath],
    ['WSS', r.wsURL],
    ['IP externo', r.publicIP || 'indisponível'],
    ['Cadastrado', r.unregistered ? 'não' : 'sim'],
    ['Rede', `${dash(r.networkName)} (${r.networkId || 0})`],
    ['Loja', `${dash(r.storeName)} (${r.storeId || 0})`],
    ['Estado', stateWord(r)],
    ['Volume', r.volume],
    ['Agora', `${r.nowKind ?? ''} ${r.nowTitle ?? ''}`.trim()],
    ['Update', `${r.updatePhase || '—'} ${r.updateVersion ?? ''}`.trim()],
    ['Cache', cacheText(r.cacheByKind)],
    ['Cadência', r.cadence],
    ['Janela comercial', r.commercialWindow],
    ['Playlists', playlists],
    ['Botões DeskApp', `${r.deskappReady ?? 0}/${r.deskappTotal ?? 0}`],
    ['Início', r.startedAt],
    ['Logs', r.debugDir],
  ].map(([label, value]) => [label, dash(value)]);
}

export function reportText(r, test, desk) {
  const lines = [
    'Brisvane Radio — relatório service desk',
    `Versão: ${r.appVersion ?? ''}`,
    `UID: ${r.deviceUid ?? ''}`,
    `OS: ${r.os ?? ''}/${r.arch ?? ''}`,
    `Pasta: ${r.installPath ?? ''}`,
    `WSS: ${r.wsURL ?? ''}`,
    `IP externo: ${r.publicIP || 'indisponível'}`,
    `Cadastrado: ${r.unregistered ? 'não' : 'sim'}`,
    `Rede: ${dash(r.networkName)} (id ${r.networkId || 0})`,
    `Loja: ${dash(r.storeName)} (id ${r.storeId || 0})`,
    `Tocando: ${yesNo(r.playing)} | pausado: ${yesNo(!r.wanted)} | mudo: ${yesNo(r.muted)} | volume: ${r.volume ?? ''}`,
    `Agora: ${r.nowKind || '—'} ${r.nowTitle ?? ''}`,
    `Update: ${r.updatePhase || '—'} ${r.updateVersion ?? ''}`,
    `Cache: ${cacheText(r.cacheByKind)}`,
    `Cadência: ${dash(r.cadence)}`,
    `Janela comercial: ${dash(r.commercialWindow)}`,
    'Playlists:',
    ...(Array.isArray(r.playlists) && r.playlists.length ? r.playlists.map((p) => `- ${p}`) : ['- —']),
    `Botões DeskApp: ${r.deskappReady ?? 0}/${r.deskappTotal ?? 0}`,
    `Início: ${r.startedAt ?? ''}`,
    `Logs: ${dash(r.debugDir)}`,
    `Service desk: ${desk.chatNumber} | ${desk.phone} | ${desk.chatLink}`,
  ];
  if (test) {
    lines.push('', `--- Teste de rede ${test.at ?? ''} ---`);
    const machine = machineLine(test.network);
    if (machine) lines.push(`Máquina: ${machine}`);
    for (const e of Array.isArray(test.endpoints) ? test.endpoints : []) {
      lines.push(`${e.name || '?'}: ${e.url ?? ''}`);
      lines.push(`  ${e.ok ? 'OK' : `FALHA em ${stageLabel(e.failStage)}`} — ${metricsLine(e) || '—'}`);
      if (e.error) lines.push(`  erro: ${e.error}`);
      // The platform's own words for support; the dialog shows only the line above.
      if (e.detail) lines.push(`  detalhe: ${e.detail}`);
      if (e.hijacked) lines.push('  DNS devolveu endereço local (resposta de bloqueio)');
      if (e.certIssuer) lines.push(`  certificado: ${e.certIssuer} até ${e.certUntil || '?'}`);
    }
    lines.push(linkLine(test.wss), `VEREDITO: ${test.verdict || '—'}`);
  }
  return lines.join('\n');
}
