#!/usr/bin/env node
// Engine load benchmark in Debian's chromium: time from the controller's
// file_session_read call to engine ready and to the first reported page, for
// a small fixture document and a generated 100-page document.
//
// usage: node bench/engine/engine-load.mjs [--runs N]
// (needs `npm ci` in apps/desktop/web; builds the test-only engine page)
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { servePage } from '../page-server.mjs';
import { SMALL_FIXTURE, fixtures, generatedDocument } from './documents.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const webDir = resolve(here, '../../apps/desktop/web');
const pageRoot = join(webDir, 'tests/browser/engine-page');
const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 3;

const require = createRequire(join(webDir, 'package.json'));
const { build } = await import(pathToFileURL(require.resolve('vite')).href);
const { chromium } = require('playwright-core');

const serve = (root, documents) => servePage(root, { documents });

const outDir = mkdtempSync(join(tmpdir(), 'vrel-engine-bench-'));
try {
  await build({ root: pageRoot, base: '/', logLevel: 'warn', configFile: false, build: { outDir, emptyOutDir: true, target: 'es2022', chunkSizeWarningLimit: 8000 } });
  const documents = new Map([
    ['/docs/small.docx', readFileSync(join(fixtures, SMALL_FIXTURE))],
    ['/docs/100-pages.docx', generatedDocument(100)],
  ]);
  const server = await serve(outDir, documents);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic', '--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1'],
  });
  console.log(`engine load in chromium (${runs} runs each, fresh page per run; ms from file_session_read)`);
  for (const [path, bytes] of documents) {
    const ready = [];
    const first = [];
    let pages = 0;
    for (let run = 0; run < runs; run += 1) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      await context.route('**/*', (route) => (new URL(route.request().url()).hostname === '127.0.0.1' ? route.continue() : route.abort()));
      const page = await context.newPage();
      await page.goto(`${origin}/index.html`);
      await page.evaluate(([url, name]) => window.engineTest.open(url, name), [path, path.slice(6)]);
      await page.waitForFunction(() => window.engineTest.marks.ready !== undefined && window.engineTest.marks.firstPage !== undefined, null, { timeout: 120_000 });
      await page.waitForTimeout(500);
      const { marks, state } = await page.evaluate(() => ({ marks: window.engineTest.marks, state: window.engineTest.state }));
      ready.push(marks.ready - marks.read);
      first.push(marks.firstPage - marks.read);
      pages = state.totalPages;
      await context.close();
    }
    const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
    const fmt = (list) => `median ${median(list).toFixed(0)} (runs ${list.map((v) => v.toFixed(0)).join(', ')})`;
    console.log(`${path.slice(6)} (${(bytes.length / 1024).toFixed(0)} KiB, ${pages} pages): ready ${fmt(ready)}; first page ${fmt(first)}`);
  }
  await browser.close();
  server.close();
} finally {
  rmSync(outDir, { recursive: true, force: true });
}
