// Line icons on a 24-unit grid with 2-unit strokes; play and pause filled.
const svgNS = 'http://www.w3.org/2000/svg';

const drawings = {
  inicio: ['M4 20V10', 'M10 20V4', 'M16 20v-7', 'M22 20H2'],
  oferta: ['M20.6 13.4 13.4 20.6a2 2 0 0 1-2.8 0L3 13V3h10l7.6 7.6a2 2 0 0 1 0 2.8Z', 'M7.5 7.5h.01'],
  avisos: ['M11 5 6 9H2v6h4l5 4V5Z', 'M15.5 8.5a5 5 0 0 1 0 7', 'M19 5a10 10 0 0 1 0 14'],
  alertas: ['M3 3h7v7H3z', 'M14 3h7v7h-7z', 'M3 14h7v7H3z', 'M14 14h7v7h-7z'],
  chamadas: ['M12 2a3 3 0 0 0-3 3v7a3 3 0 0 0 6 0V5a3 3 0 0 0-3-3Z', 'M19 10v2a7 7 0 0 1-14 0v-2', 'M12 19v3'],
  historico: ['M12 22a10 10 0 1 0 0-20 10 10 0 0 0 0 20Z', 'M12 6v6l4 2'],
  store: ['M3 9l1.5-5h15L21 9', 'M3 9h18v2a3 3 0 0 1-6 0 3 3 0 0 1-6 0 3 3 0 0 1-6 0V9Z', 'M5 13v8h14v-8'],
  headset: ['M3 14v-2a9 9 0 0 1 18 0v2', 'M21 19a2 2 0 0 1-2 2h-1v-7h3v5Z', 'M3 19a2 2 0 0 0 2 2h1v-7H3v5Z'],
  note: ['M9 18V5l12-2v13', 'M6 21a3 3 0 1 0 0-6 3 3 0 0 0 0 6Z', 'M18 19a3 3 0 1 0 0-6 3 3 0 0 0 0 6Z'],
  volume: ['M11 5 6 9H2v6h4l5 4V5Z', 'M15.5 8.5a5 5 0 0 1 0 7'],
  muted: ['M11 5 6 9H2v6h4l5 4V5Z', 'M22 9l-6 6', 'M16 9l6 6'],
  copy: ['M9 9h11v11H9z', 'M5 15H4V4h11v1'],
  ok: ['M20 6 9 17l-5-5'],
  error: ['M18 6 6 18', 'M6 6l12 12'],
  bin: ['M3 6h18', 'M8 6V4h8v2', 'M19 6l-1 14H6L5 6', 'M10 11v6', 'M14 11v6'],
  pencil: ['M17 3a2.8 2.8 0 0 1 4 4L7.5 20.5 2 22l1.5-5.5Z'],
  duplicate: ['M8 8h12v12H8z', 'M4 16V4h12'],
  warning: ['M10.3 3.9 1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0Z', 'M12 9v4', 'M12 17h.01'],
  minimise: ['M5 12h14'],
  maximise: ['M5 5h14v14H5z'],
  close: ['M18 6 6 18', 'M6 6l12 12'],
};
const filled = {
  play: 'M7 4v16l13-8Z',
  pause: 'M6 4h4v16H6zM14 4h4v16h-4z',
};

export function icon(name, size = 18) {
  const svg = document.createElementNS(svgNS, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('width', String(size));
  svg.setAttribute('height', String(size));
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('class', 'icon');
  if (filled[name]) {
    const p = document.createElementNS(svgNS, 'path');
    p.setAttribute('d', filled[name]);
    p.setAttribute('fill', 'currentColor');
    svg.append(p);
    return svg;
  }
  svg.setAttribute('fill', 'none');
  svg.setAttribute('stroke', 'currentColor');
  svg.setAttribute('stroke-width', '2');
  svg.setAttribute('stroke-linecap', 'round');
  svg.setAttribute('stroke-linejoin', 'round');
  for (const d of drawings[name] ?? []) {
    const p = document.createElementNS(svgNS, 'path');
    p.setAttribute('d', d);
    svg.append(p);
  }
  return svg;
}
