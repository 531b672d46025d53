#!/usr/bin/env node
// First page against the whole document: for generated documents of 1, 10,
// 100 and 500 pages, the time from the document's read (in the program: from
// its view's appearance, which starts the read) to the
// first page drawn and to the document's ready state, in Debian's chromium
// (the engine host controller on its test page) and in the real program
// (WebKitGTK under Xvfb through WebKitWebDriver, opened through the real open
// dialog), with the ratio of the two. Each run also stamps where the time
// went: the engine built (its code loaded and the instance
// made), ready (the DOCX read into the editor) and the page count reported
// (the whole document laid out).
//
// usage: node bench/engine/first-page.mjs [--runs N] [--sizes 1,10,100,500] [--only chromium|program] [--timeout S] [--profile DIR]
// (needs `npm ci` in apps/desktop/web and build/bin/vrel-office)
// --profile DIR: chromium's first run of each document is recorded with the
// script profiler into DIR/<document>.cpuprofile (for the browser's devtools),
// and the functions that held the page longest are printed. The profiler slows
// the page down, so those runs' times do not compare with unprofiled ones.
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { heaviest } from './cpu-profile.mjs';
import { generatedDocument } from './documents.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const webDir = resolve(here, '../../apps/desktop/web');
const argument = (name) => {
  const at = process.argv.indexOf(name);
  return at < 0 ? undefined : process.argv[at + 1];
};
const runs = Number(argument('--runs')) || 1;
const sizes = (argument('--sizes') ?? '1,10,100,500').split(',').map(Number);
const only = argument('--only');
const TIMEOUT = Number(argument('--timeout')) * 1000 || 600_000;
const profileDir = argument('--profile');

// Stamps taken in the page, relative to the read; the same observer in both
// browsers. `drawn`: the first page element the engine painted; `built`: the
// engine's frame inside the host element, made when the instance is created.
const OBSERVE = `
  const marks = (window.__firstPageMarks = window.__firstPageMarks ?? {});
  const check = () => {
    const now = performance.now();
    if (marks.built === undefined && document.querySelector('.vrel-engine-frame')) marks.built = now;
    if (marks.drawn === undefined && document.querySelector('.superdoc-page, [data-page-index]')) marks.drawn = now;
  };
  new MutationObserver(check).observe(document, { subtree: true, childList: true });
  return true;`;

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const PHASES = ['built', 'ready', 'drawn', 'counted'];

function summary(series) {
  const out = {};
  for (const phase of PHASES) if (series.some((m) => m[phase] !== undefined)) out[phase] = median(series.map((m) => m[phase] ?? NaN));
  return out;
}

// --- chromium: the controller on the test engine page, documents on loopback
async function chromiumFigures(documents) {
  const require = createRequire(join(webDir, 'package.json'));
  const { build } = await import(pathToFileURL(require.resolve('vite')).href);
  const { chromium } = require('playwright-core');
  const outDir = mkdtempSync(join(tmpdir(), 'vrel-first-page-'));
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.svg': 'image/svg+xml', '.png': 'image/png' };
  const served = new Map(documents.map(([name, bytes]) => [`/docs/${name}`, bytes]));
  const server = createServer((req, res) => {
    const path = decodeURIComponent((req.url ?? '/').split(/[?#]/)[0]);
    if (served.has(path)) return res.end(served.get(path));
    let file = normalize(join(outDir, path));
    if (!file.startsWith(outDir) || !existsSync(file) || !statSync(file).isFile()) file = join(outDir, 'index.html');
    res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  const results = new Map();
  try {
    await build({ root: join(webDir, 'tests/browser/engine-page'), base: '/', logLevel: 'warn', configFile: false, build: { outDir, emptyOutDir: true, target: 'es2022', chunkSizeWarningLimit: 8000, ...(profileDir ? { minify: false } : {}) } });
    await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
    const origin = `http://127.0.0.1:${server.address().port}`;
    const browser = await chromium.launch({
      executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic', '--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1'],
    });
    try {
      for (const [name] of documents) {
        const series = [];
        for (let run = 0; run < runs; run += 1) {
          const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
          await context.route('**/*', (route) => (new URL(route.request().url()).hostname === '127.0.0.1' ? route.continue() : route.abort()));
          const page = await context.newPage();
          await page.goto(`${origin}/index.html`);
          await page.evaluate(new Function(OBSERVE));
          const profiler = profileDir && run === 0 ? await context.newCDPSession(page) : null;
          if (profiler) {
            await profiler.send('Profiler.enable');
            await profiler.send('Profiler.setSamplingInterval', { interval: 500 });
            await profiler.send('Profiler.start');
          }
          await page.evaluate(([url, file]) => void window.engineTest.open(url, file), [`/docs/${name}`, name]);
          await page.waitForFunction(
            () => {
              const { marks, state } = window.engineTest;
              if (state?.totalPages > 0 && marks.counted === undefined) marks.counted = performance.now();
              return (marks.error !== undefined) || (marks.ready !== undefined && marks.counted !== undefined && window.__firstPageMarks.drawn !== undefined);
            },
            null,
            { timeout: TIMEOUT, polling: 20 },
          );
          const m = await page.evaluate(() => ({ ...window.engineTest.marks, ...window.__firstPageMarks, pages: window.engineTest.state.totalPages }));
          if (profiler) {
            const { profile } = await profiler.send('Profiler.stop');
            mkdirSync(profileDir, { recursive: true });
            writeFileSync(join(profileDir, `${name}.cpuprofile`), JSON.stringify(profile));
            const { total, self } = heaviest(profile);
            const line = ([key, ms]) => `  ${String(Math.round(ms)).padStart(7)} ms  ${key}`;
            console.log(`${name} (profiled, not a timing run): longest, callees included\n${total.map(line).join('\n')}\n${name}: longest on their own\n${self.map(line).join('\n')}`);
          }
          if (m.error !== undefined) throw new Error(`${name} failed to open in chromium`);
          series.push({ ...Object.fromEntries(PHASES.filter((p) => m[p] !== undefined).map((p) => [p, m[p] - m.read])), pages: m.pages });
          await context.close();
        }
        results.set(name, { ...summary(series), pages: series[0].pages });
      }
    } finally {
      await browser.close();
    }
  } finally {
    server.close();
    rmSync(outDir, { recursive: true, force: true });
  }
  return results;
}

// --- the real program: a fresh program per run, the document opened through the dialog
// The page's bridge keeps its own fetch, so the read cannot be seen leaving;
// the program's clock starts when the document's view appears, whose mounting
// starts the read.
const INSTRUMENT = `
  ${OBSERVE.replace('return true;', '')}
  const status = () => {
    const now = performance.now();
    const view = document.querySelector('.documentPane[data-active="true"] .documentView');
    if (marks.read === undefined && view) marks.read = now;
    if (marks.ready === undefined && view?.dataset.status === 'ready') marks.ready = now;
    if (marks.counted === undefined && view?.querySelector('.toolbarPages')) marks.counted = now;
    if (view?.dataset.status === 'error') marks.error = view.textContent;
  };
  new MutationObserver(status).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-status'] });
  return true;`;

// On a busy machine the program's page sometimes misses the harness's load
// wait; a fresh program is tried again before the run counts as failed.
async function startedSession(start) {
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await start();
    } catch (error) {
      if (attempt === 3) throw error;
      console.error(`starting the program failed (${error.message}); trying again`);
    }
  }
}

async function programFigures(documents) {
  const { startAll, startSession, waitFor } = await import('../../tests/e2e/harness.mjs');
  const { openThroughDialog } = await import('../../tests/e2e/workspace.mjs');
  const dir = mkdtempSync(join(tmpdir(), 'vrel-first-page-program-'));
  const env = await startAll();
  const results = new Map();
  try {
    for (const [name, bytes] of documents) {
      const path = join(dir, name);
      writeFileSync(path, bytes);
      const series = [];
      let pages = '';
      let failure = '';
      for (let run = 0; run < runs; run += 1) {
        const session = await startedSession(() => startSession(env.driver));
        try {
          await session.execute(INSTRUMENT);
          await openThroughDialog(session, env.display, '.openButton', path);
          const m = await waitFor(
            async () => {
              const marks = await session.execute('return window.__firstPageMarks');
              if (marks.error) throw new Error(`the document failed to open: ${marks.error}`);
              return marks.ready !== undefined && marks.counted !== undefined && marks.drawn !== undefined && marks;
            },
            { timeout: TIMEOUT, interval: 100, what: `${name} to render` },
          );
          series.push(Object.fromEntries(PHASES.filter((p) => m[p] !== undefined).map((p) => [p, m[p] - m.read])));
          pages = await session.execute('return document.querySelector(".documentPane[data-active=true] .toolbarPages")?.textContent');
        } catch (error) {
          // A failed run is reported and left out; the other documents still count.
          failure = error.message;
          console.error(`${name} run ${run + 1} failed in the program: ${error.message}`);
        } finally {
          await session.close();
        }
      }
      results.set(name, series.length > 0 ? { ...summary(series), pages } : { failed: failure });
    }
  } finally {
    await env.stop();
    rmSync(dir, { recursive: true, force: true });
  }
  return results;
}

const documents = sizes.map((pages) => [`${pages}-pages.docx`, generatedDocument(pages)]);
const chromiumResults = only === 'program' ? new Map() : await chromiumFigures(documents);
const programResults = only === 'chromium' ? new Map() : await programFigures(documents);

const ms = (value) => (value === undefined || Number.isNaN(value) ? '-' : `${Math.round(value)}`);
const ratio = (a, b) => (a === undefined || b === undefined ? '-' : `${(a / b).toFixed(2)}x`);
console.log(`first page and ready, ms from the read (median of ${runs} run(s) each; load average ${(await import('node:os')).loadavg()[0].toFixed(1)})`);
console.log('document         | chromium first / ready | program first / ready | program/chromium first / ready | program phases: built, ready, drawn, counted');
for (const [name, bytes] of documents) {
  const c = chromiumResults.get(name) ?? {};
  const p = programResults.get(name) ?? {};
  if (p.failed) console.log(`${name.padEnd(16)} | the program did not get there: ${p.failed}`);
  console.log(
    `${name.padEnd(16)} | ${ms(c.drawn).padStart(7)} / ${ms(c.ready).padStart(7)}      | ${ms(p.drawn).padStart(7)} / ${ms(p.ready).padStart(7)}     | ` +
      `${ratio(p.drawn, c.drawn).padStart(6)} / ${ratio(p.ready, c.ready).padEnd(6)}                 | ` +
      `${PHASES.map((phase) => ms(p[phase])).join(', ')} (${(bytes.length / 1024).toFixed(0)} KiB, ${p.pages ?? c.pages ?? '?'})`,
  );
  if (chromiumResults.has(name)) console.log(`${''.padEnd(16)}   chromium phases: ${PHASES.map((phase) => ms(c[phase])).join(', ')}`);
}
const smallest = `${sizes[0]}-pages.docx`;
for (const [label, results] of [['chromium', chromiumResults], ['program', programResults]]) {
  const base = results.get(smallest)?.drawn;
  if (base === undefined) continue;
  const line = documents.slice(1).map(([name]) => `${name} ${ratio(results.get(name)?.drawn, base)}`).join(', ');
  console.log(`${label}: first page against the ${smallest}'s first page: ${line}`);
}
