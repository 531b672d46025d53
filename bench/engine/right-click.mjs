#!/usr/bin/env node
// Right-click to menu in Debian's chromium: time from the pointer's
// contextmenu event on a table cell to the controller handing the menu its
// targets (context at the point, the selection, a table snapshot where a
// table selection is under the pointer), for a plain right-click and for one
// over a selected table; a small table and a generated 120 × 3 one.
//
// usage: node bench/engine/right-click.mjs [--runs N]
// (needs `npm ci` in apps/desktop/web; builds the test-only engine page)
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { servePage } from '../page-server.mjs';
import { fixtures, generatedTableDocument } from './documents.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const webDir = resolve(here, '../../apps/desktop/web');
const pageRoot = join(webDir, 'tests/browser/engine-page');
const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 15;

const require = createRequire(join(webDir, 'package.json'));
const { build } = await import(pathToFileURL(require.resolve('vite')).href);
const { chromium } = require('playwright-core');

const serve = (root, documents) => servePage(root, { documents });

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const outDir = mkdtempSync(join(tmpdir(), 'vrel-right-click-bench-'));
try {
  await build({ root: pageRoot, base: '/', logLevel: 'warn', configFile: false, build: { outDir, emptyOutDir: true, target: 'es2022', chunkSizeWarningLimit: 8000 } });
  const documents = new Map([
    ['/docs/tbl-cell-access.docx', readFileSync(join(fixtures, 'tbl-cell-access.docx'))],
    ['/docs/table-120x3.docx', generatedTableDocument(120, 3)],
  ]);
  const server = await serve(outDir, documents);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic', '--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1'],
  });
  console.log(`right-click to menu targets in chromium (${runs} runs each; ms from the contextmenu event)`);
  for (const path of documents.keys()) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.route('**/*', (route) => (new URL(route.request().url()).hostname === '127.0.0.1' ? route.continue() : route.abort()));
    const page = await context.newPage();
    await page.goto(`${origin}/index.html`);
    await page.evaluate(([url, name]) => window.engineTest.open(url, name), [path, path.slice(6)]);
    await page.waitForSelector('.superdoc-table-fragment .superdoc-line', { timeout: 120_000 });
    await page.waitForTimeout(500);
    // Every contextmenu event's time, before the engine's own listeners see it.
    await page.evaluate(() => {
      window.rightClicks = [];
      window.addEventListener('contextmenu', () => window.rightClicks.push(performance.now()), { capture: true });
    });
    const point = await page.evaluate(() => {
      const line = document.querySelector('.superdoc-table-fragment .superdoc-line');
      const box = line.getBoundingClientRect();
      return { x: box.left + Math.min(4, box.width / 2), y: box.top + box.height / 2 };
    });
    const measure = async () => {
      const times = [];
      for (let run = 0; run < runs; run += 1) {
        const before = await page.evaluate(() => window.engineTest.contextRequests.length);
        await page.mouse.click(point.x, point.y, { button: 'right' });
        await page.waitForFunction((n) => window.engineTest.contextRequests.length > n, before, { timeout: 30_000 });
        const { at, kind, clicked } = await page.evaluate(() => ({ ...window.engineTest.contextRequests.at(-1), clicked: window.rightClicks.at(-1) }));
        times.push({ ms: at - clicked, kind });
      }
      return times;
    };
    const plain = await measure();
    // Select the whole table under the point, as the menu's "选择整个表格" does.
    const selected = await page.evaluate((p) => {
      const ui = window.controller.ui;
      const tableEntity = ui.viewport.contextAt(p).entities.find((e) => e.type === 'table');
      return tableEntity ? ui.selection.selectTable({ kind: 'block', nodeType: 'table', nodeId: tableEntity.id }) : false;
    }, point);
    if (!selected) throw new Error(`${path}: the table could not be selected`);
    const overSelection = await measure();
    const fmt = (list) => `median ${median(list.map((t) => t.ms)).toFixed(1)} ms (first target ${list[0].kind})`;
    console.log(`${path.slice(6)}: cell ${fmt(plain)}; over the selected table ${fmt(overSelection)}`);
    await context.close();
  }
  await browser.close();
  server.close();
} finally {
  rmSync(outDir, { recursive: true, force: true });
}
