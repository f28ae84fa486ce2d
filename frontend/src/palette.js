// The accent colour and the variants the style sheet needs, each lifted or
// darkened until it reads at 4.5:1 where it is used.
const defaultAccent = [0x1e, 0xd7, 0x60];
const pageBg = [13, 13, 14];
const cardBg = [24, 24, 27];
const white = [255, 255, 255];
const black = [0, 0, 0];

function parse(text) {
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(String(text ?? '').trim());
  if (!m) return defaultAccent;
  const hex = m[1].length === 3 ? [...m[1]].map((c) => c + c).join('') : m[1];
  return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
}

function luminance(rgb) {
  const [r, g, b] = rgb.map((c) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(l1, l2) {
  return (Math.max(l1, l2) + 0.05) / (Math.min(l1, l2) + 0.05);
}

export function mix(a, b, t) {
  return a.map((c, i) => Math.round(c + (b[i] - c) * t));
}

// Steps are counted in integers: summing 0.1 ten times misses 1.0 and would
// skip the last step.
function lift(accent, backgrounds) {
  let colour = accent;
  for (let i = 0; i <= 10; i++) {
    const low = backgrounds.some((bg) => contrast(luminance(colour), luminance(bg)) < 4.5);
    if (!low) break;
    colour = mix(accent, white, i / 10);
  }
  return colour;
}

const rgb = (c) => `rgb(${c.join(',')})`;
const rgba = (c, a) => `rgba(${c.join(',')},${a})`;

export function accentPalette(text) {
  const accent = parse(text);
  const textColour = lift(accent, [pageBg]);
  const tintBgs = [pageBg, cardBg].flatMap((bg) => [bg, mix(bg, accent, 0.16), mix(bg, accent, 0.18)]);
  const tint = lift(accent, tintBgs);
  let fill = accent;
  for (let i = 0; i <= 6; i++) {
    if (contrast(luminance(fill), 1) >= 4.5) break;
    fill = mix(accent, black, i / 20);
  }
  return {
    accent: rgb(accent),
    text: rgb(textColour),
    tintText: rgb(tint),
    fill: rgb(fill),
    onFill: contrast(luminance(fill), 1) >= 4.5 ? '#fff' : '#000',
    a16: rgba(accent, 0.16),
    a18: rgba(accent, 0.18),
    a30: rgba(accent, 0.3),
    a60: rgba(accent, 0.6),
    a0: rgba(accent, 0),
    tint16: rgb(mix(cardBg, accent, 0.16)),
    tint30: rgb(mix(cardBg, accent, 0.3)),
  };
}
