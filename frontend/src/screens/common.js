// Pieces several screens share: alert group colours, initials, button
// readiness, play classes and replay references.
import { h } from '../dom.js';
import { moduleOn, list, map } from '../state.js';

const groupColours = {
  Padaria: ['#3a2a12', '#f5a524'],
  'Saudações': ['#14243a', '#6ea0dc'],
  Setores: ['#10302a', '#34d3a6'],
  Institucional: ['#2a1f3d', '#a78bfa'],
};
const groupOrder = Object.values(groupColours);

export function groupColour(group) {
  const name = String(group ?? '').trim();
  if (groupColours[name]) return groupColours[name];
  let hash = 0;
  for (const ch of name) hash = (Math.imul(hash, 31) + ch.codePointAt(0)) >>> 0;
  return groupOrder[hash % 4];
}

export function initials(text) {
  const words = String(text ?? '').trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return '';
  if (words.length === 1) return [...words[0]].slice(0, 2).join('').toUpperCase();
  return ([...words[0]][0] + [...words[1]][0]).toUpperCase();
}

export function buttonReadiness(b) {
  if (b.failed === true) return { unready: true, tip: 'Indisponível no momento: falha no download', line: 'Falha no download', tone: 'err' };
  if (b.ready === true) return { unready: false, tip: String(b.label ?? ''), line: '', tone: '' };
  return { unready: true, tip: 'Indisponível no momento: arquivo baixando', line: 'Baixando…', tone: 'warn' };
}

export const playClasses = ['Música', 'Spot', 'Oferta', 'Aviso', 'Chamada'];

export function playClass(row) {
  if (playClasses.includes(row.class)) return row.class;
  if (row.kind === 'musica') return 'Música';
  if (row.kind === 'chamada' || row.kind === 'call') return 'Chamada';
  return 'Spot';
}

export function shownClasses() {
  const out = ['Música', 'Spot'];
  if (moduleOn('oferta')) out.push('Oferta');
  if (moduleOn('avisos')) out.push('Aviso');
  if (moduleOn('colaborador') || moduleOn('veiculo')) out.push('Chamada');
  return playClasses.filter((c) => out.includes(c));
}

export const kindColours = { 'Música': '#71717a', Spot: '#4f86c6', Oferta: 'var(--accent-text)', Aviso: '#f5a524', Chamada: '#a78bfa' };

export function classDot(cls) {
  return h('span', { class: 'dot', style: { background: kindColours[cls] ?? '#71717a' } });
}

// A call row's replay reference: {"kind": text, "values": object}.
export function parseReplay(text) {
  try {
    const ref = JSON.parse(String(text ?? ''));
    if (ref && typeof ref === 'object' && typeof ref.kind === 'string' && map(ref.values) === ref.values) return ref;
  } catch { /* not a call reference */ }
  return null;
}

export const callKinds = [
  { kind: 'interno', name: 'Colaborador', module: 'colaborador' },
  { kind: 'estacionamento', name: 'Veículo', module: 'veiculo' },
];

export function rowsSig(rows) {
  return JSON.stringify(list(rows).map((r) => [r.time, r.title, r.class, r.kind, r.replayId]));
}
