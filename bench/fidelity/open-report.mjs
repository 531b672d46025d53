#!/usr/bin/env node
// Open report: every document of the shared fixtures opened through the real
// engine host controller in Debian's chromium (the test-only engine page over
// a stand-in bridge), one fresh page each. For each document: the outcome
// (rendered, rendered but blank, clear error, still loading at the limit),
// the page count, the text shown on the pages, the error text and the time.
//
// usage: node bench/fidelity/open-report.mjs [--limit SECONDS] [--only SUBSTRING] [--json FILE] [--verbose] [--also FILE]...
// (needs `npm ci` in apps/desktop/web; finds the fixtures through
// VREL_FIXTURES_DIR, else ../shared/fixtures beside the checkout)
import { createRequire } from 'node:module';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { servePage } from '../page-server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const webDir = resolve(here, '../../apps/desktop/web');
const pageRoot = join(webDir, 'tests/browser/engine-page');
const fixturesRoot = process.env.VREL_FIXTURES_DIR ?? resolve(here, '../../../shared/fixtures');
const arg = (name, fallback) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : fallback);
const limitMs = Number(arg('--limit', '45')) * 1000;
const only = arg('--only', '');
const jsonOut = arg('--json', '');
const verbose = process.argv.includes('--verbose');

if (!existsSync(fixturesRoot)) {
  console.log(`open report skipped: no fixtures at ${fixturesRoot}`);
  process.exit(process.env.CI ? 1 : 0);
}

function listDocuments(dir) {
  const out = [];
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...listDocuments(path));
    else if (name.toLowerCase().endsWith('.docx')) out.push(path);
  }
  return out;
}
// --also FILE adds a document from outside the fixtures (repeatable), e.g. a generated one.
const extra = process.argv.flatMap((value, i) => (process.argv[i - 1] === '--also' ? [resolve(value)] : []));
const documents = [...listDocuments(fixturesRoot).filter((path) => path.includes(only)), ...extra];

const require = createRequire(join(webDir, 'package.json'));
const { build } = await import(pathToFileURL(require.resolve('vite')).href);
const { chromium } = require('playwright-core');

// The host's read check, as file_session_read answers it for an opened document.
function hostReadCheck(bytes) {
  const zip = bytes.length > 3 && bytes[0] === 0x50 && bytes[1] === 0x4b && ((bytes[2] === 3 && bytes[3] === 4) || (bytes[2] === 5 && bytes[3] === 6));
  if (zip) return null;
  const compound = bytes.length >= 4 && bytes[0] === 0xd0 && bytes[1] === 0xcf && bytes[2] === 0x11 && bytes[3] === 0xe0;
  return { code: 'invalid_docx', message: compound ? '文档已加密，Vrel Office 无法打开受密码保护的文档。' : '文件不是有效的 Word 文档（DOCX），无法打开。' };
}

function serve(root) {
  return servePage(root, {
    route(path, res) {
      if (!path.startsWith('/docs/')) return false;
      const index = Number(path.slice(6));
      if (!Number.isInteger(index) || !documents[index]) return false;
      const bytes = readFileSync(documents[index]);
      const refused = hostReadCheck(bytes);
      if (refused) {
        res.writeHead(400, { 'content-type': 'application/json' });
        res.end(JSON.stringify(refused));
      } else {
        res.writeHead(200, { 'content-type': 'application/octet-stream' });
        res.end(bytes);
      }
      return true;
    },
  });
}

async function openOne(browser, origin, index) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.route('**/*', (route) => (new URL(route.request().url()).hostname === '127.0.0.1' ? route.continue() : route.abort()));
  const page = await context.newPage();
  if (verbose) {
    page.on('console', (message) => console.log(`  [console.${message.type()}] ${message.text().slice(0, 400)}`));
    page.on('pageerror', (error) => console.log(`  [pageerror] ${String(error?.stack ?? error).slice(0, 800)}`));
  }
  const started = Date.now();
  let outcome = 'loading at limit';
  let state = null;
  let shownText = 0;
  try {
    await page.goto(`${origin}/index.html`);
    const name = documents[index].split('/').pop();
    void page.evaluate(([url, n]) => window.engineTest.open(url, n), [`/docs/${index}`, name]).catch(() => {});
    // A page the engine holds does not answer evaluate; race it against the limit.
    const deadline = started + limitMs;
    for (;;) {
      const left = deadline - Date.now();
      if (left <= 0) break;
      const probe = page.evaluate(() => ({ state: window.engineTest.state, pages: window.engineTest.pages(), text: (document.getElementById('mount')?.innerText ?? '').replace(/\s+/g, '').length }));
      const result = await Promise.race([probe.catch(() => null), new Promise((ok) => setTimeout(() => ok('busy'), Math.min(left, 5000)))]);
      if (result && result !== 'busy') {
        state = result.state;
        shownText = result.text;
        if (state?.status === 'error') {
          // A failed load must stay failed: look again after the engine had time to report ready.
          outcome = 'clear error';
          await page.waitForTimeout(4000);
          const later = await Promise.race([page.evaluate(() => ({ state: window.engineTest.state, text: (document.getElementById('mount')?.innerText ?? '').replace(/\s+/g, '').length })).catch(() => null), new Promise((ok) => setTimeout(() => ok(null), 5000))]);
          if (later && later.state?.status !== 'error') {
            outcome = later.text > 0 ? 'error, then shown' : 'error, then blank';
            state = { ...later.state, error: state.error };
            shownText = later.text;
          }
          break;
        }
        if (state?.status === 'ready' && state.totalPages > 0) {
          // Let the layout settle, then read the final figures.
          await page.waitForTimeout(1500);
          const last = await Promise.race([page.evaluate(() => ({ state: window.engineTest.state, text: (document.getElementById('mount')?.innerText ?? '').replace(/\s+/g, '').length })).catch(() => null), new Promise((ok) => setTimeout(() => ok(null), 5000))]);
          if (last) { state = last.state; shownText = last.text; }
          outcome = state.status === 'error' ? 'clear error' : shownText > 0 ? 'rendered' : 'rendered blank';
          break;
        }
      }
      await new Promise((ok) => setTimeout(ok, 250));
    }
  } finally {
    await Promise.race([context.close().catch(() => {}), new Promise((ok) => setTimeout(ok, 10_000))]);
  }
  return { document: documents[index].startsWith(fixturesRoot) ? relative(fixturesRoot, documents[index]) : documents[index], outcome, pages: state?.totalPages ?? 0, shownText, error: state?.error ?? null, ms: Date.now() - started };
}

const outDir = mkdtempSync(join(tmpdir(), 'vrel-open-report-'));
try {
  await build({ root: pageRoot, base: '/', logLevel: 'warn', configFile: false, build: { outDir, emptyOutDir: true, target: 'es2022', chunkSizeWarningLimit: 8000 } });
  const server = await serve(outDir);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const launch = () => chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic', '--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1'],
  });
  let browser = await launch();
  const rows = [];
  for (let index = 0; index < documents.length; index += 1) {
    let row;
    try {
      row = await openOne(browser, origin, index);
    } catch (error) {
      row = { document: relative(fixturesRoot, documents[index]), outcome: 'report failed', pages: 0, shownText: 0, error: String(error?.message ?? error).slice(0, 120), ms: 0 };
      await browser.close().catch(() => {});
      browser = await launch();
    }
    rows.push(row);
    const error = row.error ? `  ${String(row.error).replace(/\s+/g, ' ').slice(0, 90)}` : '';
    console.log(`${row.document.padEnd(78)} ${row.outcome.padEnd(16)} ${String(row.pages).padStart(4)} p ${String(row.shownText).padStart(7)} ch ${(row.ms / 1000).toFixed(1).padStart(5)} s${error}`);
  }
  const count = (what) => rows.filter((row) => row.outcome === what).length;
  const outcomes = [...new Set(rows.map((row) => row.outcome))].map((what) => `${what} ${count(what)}`).join(', ');
  console.log(`\n${rows.length} documents: ${outcomes}; pages ${rows.reduce((n, r) => n + r.pages, 0)}`);
  if (jsonOut) writeFileSync(jsonOut, JSON.stringify(rows, null, 2));
  await browser.close();
  server.close();
} finally {
  rmSync(outDir, { recursive: true, force: true });
}
