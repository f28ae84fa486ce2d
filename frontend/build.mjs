// Builds the page into dist/: index.html, assets/app.js, assets/app.css and
// the one web font. The program embeds exactly these files.
import * as esbuild from 'esbuild';
import { cpSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import QRCode from 'qrcode';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = dirname(fileURLToPath(import.meta.url));
const dist = join(root, 'dist');
rmSync(dist, { recursive: true, force: true });
mkdirSync(join(dist, 'assets'), { recursive: true });

// The service desk's contact data are settings of the build; the page shows
// the chat link as a QR code drawn here.
const serviceDesk = JSON.parse(readFileSync(join(root, 'servicedesk.json'), 'utf8'));
const qr = await QRCode.toString(serviceDesk.chatLink, { type: 'svg', margin: 1, errorCorrectionLevel: 'M' });
serviceDesk.qr = `data:image/svg+xml;base64,${Buffer.from(qr).toString('base64')}`;

// A classic script, not a module: module scripts over a custom URI scheme
// need CORS allowances in some web views.
await esbuild.build({
  absWorkingDir: root,
  entryPoints: ['src/main.js'],
  bundle: true,
  format: 'iife',
  minify: true,
  target: ['chrome100', 'safari15'],
  define: { __SERVICE_DESK__: JSON.stringify(serviceDesk) },
  outfile: join(dist, 'assets/app.js'),
  logLevel: 'warning',
});
await esbuild.build({
  absWorkingDir: root,
  entryPoints: ['src/style.css'],
  bundle: true,
  minify: true,
  target: ['chrome100', 'safari15'],
  loader: { '.woff2': 'file' },
  assetNames: '[name]',
  outfile: join(dist, 'assets/app.css'),
  logLevel: 'warning',
});
cpSync(join(root, 'index.html'), join(dist, 'index.html'));
