import { test } from 'node:test';
import assert from 'node:assert/strict';
import { accentPalette } from '../src/palette.js';

test('default green for a missing or invalid accent', () => {
  for (const text of ['', 'green', '#12345', '#ggg', null]) {
    assert.deepEqual(accentPalette(text), accentPalette('#1ed760'), String(text));
  }
  const p = accentPalette('#1ED760');
  assert.equal(p.accent, 'rgb(30,215,96)');
  assert.equal(p.text, 'rgb(30,215,96)');
  assert.equal(p.a16, 'rgba(30,215,96,0.16)');
  assert.equal(p.a0, 'rgba(30,215,96,0)');
  assert.equal(p.onFill, '#000');
});

// The fill of pale yellow needs the last darkening step (0.3): summing 0.05
// six times overshoots 0.3 and would stop one step short.
test('pale yellow keeps its text colours and gets a darker fill with black text', () => {
  const p = accentPalette(' #ffe680 ');
  assert.equal(p.text, 'rgb(255,230,128)');
  assert.equal(p.tintText, 'rgb(255,230,128)');
  assert.equal(p.fill, 'rgb(179,161,90)');
  assert.equal(p.onFill, '#000');
  assert.equal(p.tint16, 'rgb(61,57,43)');
});

test('a dark accent is lifted toward white until it reads', () => {
  const p = accentPalette('#000');
  assert.equal(p.text, 'rgb(128,128,128)');
  const blue = accentPalette('#0000ff');
  assert.equal(blue.fill, 'rgb(0,0,255)');
  assert.equal(blue.onFill, '#fff');
});
