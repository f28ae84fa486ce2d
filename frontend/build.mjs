// Builds the page into dist/: index.html, assets/app.js, assets/app.css and
// the one web font. The program embeds exactly these files.
import * as esbuild from 'esbuild';
import { cpSync, mkdirSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = dirname(fileURLToPath(import.meta.url));
const dist = join(root, 'dist');
rmSync(dist, { recursive: true, force: true });
mkdirSync(join(dist, 'assets'), { recursive: true });

// A classic script, not a module: module scripts over a custom URI scheme
// need CORS allowances in some web views.
await esbuild.build({
  absWorkingDir: root,
  entryPoints: ['src/main.js'],
  bundle: true,
  format: 'iife',
  minify: true,
  target: ['chrome100', 'safari15'],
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
