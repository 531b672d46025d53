#!/usr/bin/env node
// The long table-heavy document in Debian's chromium: time from the read to
// ready and to the page count, the longest stretch the page thread was held
// (long tasks), and with --profile a CPU profile of the whole load, summed
// per function (self time and time with callees).
//
// With --program the same document is opened through the real program's open
// dialog (WebKitGTK under Xvfb through WebKitWebDriver); a timer in the page
// stamps how long its thread was held, and --css adds a style sheet to the
// page first (to try what a rule changes).
//
// usage: node bench/engine/table-heavy.mjs [--tables N] [--profile] [--top N] [--timeout S]
//        (--file DOCX: any other document instead of the generated one)
//        node bench/engine/table-heavy.mjs --program [--tables N] [--css TEXT] [--timeout S]
// (needs `npm ci` in apps/desktop/web, and build/bin/vrel-office for --program)
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir, loadavg } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { servePage } from '../page-server.mjs';
import { heaviest } from './cpu-profile.mjs';
import { generatedTableHeavyDocument } from './documents.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const webDir = resolve(here, '../../apps/desktop/web');
const argument = (name) => {
  const at = process.argv.indexOf(name);
  return at < 0 ? undefined : process.argv[at + 1];
};
const tables = Number(argument('--tables')) || 120;
const top = Number(argument('--top')) || 30;
const profile = process.argv.includes('--profile');
const TIMEOUT = Number(argument('--timeout')) * 1000 || 900_000;
const profileOut = argument('--save');
const program = process.argv.includes('--program');
const css = argument('--css');

// The page's own clock: the longest gap between two timer turns is how long
// its thread was held (a press on the title bar waits as long).
const HEARTBEAT = `
  const held = (window.__held = { longest: 0, total: 0, count: 0, last: performance.now() });
  setInterval(() => {
    const now = performance.now();
    const gap = now - held.last - 50;
    held.last = now;
    if (gap > 50) {
      held.longest = Math.max(held.longest, gap);
      held.total += gap;
      held.count += 1;
    }
  }, 50);
  const marks = (window.__tableHeavy = {});
  const status = () => {
    const now = performance.now();
    const view = document.querySelector('.documentPane[data-active="true"] .documentView');
    if (marks.read === undefined && view) marks.read = now;
    if (marks.ready === undefined && view?.dataset.status === 'ready') marks.ready = now;
    if (marks.counted === undefined && view?.querySelector('.toolbarPages')) marks.counted = now;
    if (marks.error === undefined && view?.dataset.status === 'error') { marks.error = now; marks.text = view.querySelector('[role="alert"]')?.textContent ?? view.textContent; }
  };
  new MutationObserver(status).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-status'] });
  if (arguments[0]) { const style = document.createElement('style'); style.textContent = arguments[0]; document.head.appendChild(style); }
  return true;`;

if (program) {
  const { startAll, startSession, waitFor } = await import('../../tests/e2e/harness.mjs');
  const { openThroughDialog } = await import('../../tests/e2e/workspace.mjs');
  const dir = mkdtempSync(join(tmpdir(), 'vrel-table-heavy-program-'));
  const path = join(dir, 'table-heavy.docx');
  const bytes = argument('--file') ? readFileSync(argument('--file')) : generatedTableHeavyDocument({ tables });
  writeFileSync(path, bytes);
  const env = await startAll();
  const session = await startSession(env.driver);
  try {
    await session.execute(HEARTBEAT, css ?? '');
    await openThroughDialog(session, env.display, '.openButton', path);
    const started = Date.now();
    let slowest = 0;
    const m = await waitFor(
      async () => {
        const asked = Date.now();
        const marks = await session.execute('return { ...window.__tableHeavy, held: window.__held, pageCount: document.querySelector(".documentPane[data-active=true] .toolbarPages")?.textContent ?? null }');
        slowest = Math.max(slowest, Date.now() - asked);
        return (marks.error !== undefined || (marks.ready !== undefined && marks.counted !== undefined)) && marks;
      },
      { timeout: TIMEOUT, interval: 250, what: 'the document to open or fail' },
    );
    const rel = (v) => (v === undefined ? '-' : `${Math.round(v - m.read)} ms`);
    console.log(`table-heavy.docx, ${tables} tables (${(bytes.length / 1024).toFixed(0)} KiB), the program, load average ${loadavg()[0].toFixed(1)}${css ? `, with ${css}` : ''}`);
    console.log(`${m.error !== undefined ? `error ${rel(m.error)}: ${m.text}` : `ready ${rel(m.ready)}; page count ${rel(m.counted)} (${m.pageCount})`}; wall ${Date.now() - started} ms`);
    console.log(`page thread held: longest ${Math.round(m.held.longest)} ms, ${m.held.count} gaps over 50 ms, ${Math.round(m.held.total)} ms in all; slowest WebDriver answer ${slowest} ms`);
    // Stamps an instrumented engine build leaves in `globalThis.__ph` ([label, time] pairs), as steps from the read.
    const stamps = await session.execute('return globalThis.__ph ?? null');
    if (stamps) {
      let before = m.read;
      for (const [label, at] of stamps) {
        console.log(`  ${String(Math.round(at - before)).padStart(7)} ms to ${label} (at ${Math.round(at - m.read)} ms)`);
        before = at;
      }
    }
  } finally {
    await session.close();
    await env.stop();
    rmSync(dir, { recursive: true, force: true });
  }
  process.exit(0);
}

const require = createRequire(join(webDir, 'package.json'));
const { build } = await import(pathToFileURL(require.resolve('vite')).href);
const { chromium } = require('playwright-core');

// Long tasks as the page sees them: how long its thread was not free.
const OBSERVE = `
  window.__held = { longest: 0, total: 0, count: 0, tasks: [] };
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      const held = window.__held;
      held.longest = Math.max(held.longest, entry.duration);
      held.total += entry.duration;
      held.count += 1;
      if (entry.duration > 1000) held.tasks.push([Math.round(entry.startTime), Math.round(entry.duration)]);
    }
  }).observe({ type: 'longtask', buffered: true });`;

const outDir = mkdtempSync(join(tmpdir(), 'vrel-table-heavy-'));
try {
  await build({ root: join(webDir, 'tests/browser/engine-page'), base: '/', logLevel: 'warn', configFile: false, build: { outDir, emptyOutDir: true, target: 'es2022', minify: false, chunkSizeWarningLimit: 20000 } });
  const bytes = argument('--file') ? readFileSync(argument('--file')) : generatedTableHeavyDocument({ tables });
  const server = await servePage(outDir, { documents: new Map([['/docs/table-heavy.docx', bytes]]) });
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic', '--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1'],
  });
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.route('**/*', (route) => (new URL(route.request().url()).hostname === '127.0.0.1' ? route.continue() : route.abort()));
    const page = await context.newPage();
    await page.goto(`${origin}/index.html`);
    await page.evaluate(OBSERVE);
    if (css) await page.addStyleTag({ content: css });
    const cdp = profile ? await context.newCDPSession(page) : null;
    if (cdp) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 1000 });
      await cdp.send('Profiler.start');
    }
    const started = Date.now();
    await page.evaluate(() => void window.engineTest.open('/docs/table-heavy.docx', 'table-heavy.docx'));
    await page.waitForFunction(
      () => {
        const { marks, state } = window.engineTest;
        if (state?.totalPages > 0 && marks.counted === undefined) marks.counted = performance.now();
        return marks.error !== undefined || (marks.ready !== undefined && marks.counted !== undefined);
      },
      null,
      { timeout: TIMEOUT, polling: 200 },
    );
    const wall = Date.now() - started;
    const m = await page.evaluate(() => ({ ...window.engineTest.marks, pages: window.engineTest.state.totalPages, status: window.engineTest.state.status, error: window.engineTest.state.error, held: window.__held }));
    const rel = (v) => (v === undefined ? '-' : `${Math.round(v - m.read)} ms`);
    console.log(`table-heavy.docx, ${tables} tables (${(bytes.length / 1024).toFixed(0)} KiB), chromium, load average ${loadavg()[0].toFixed(1)}`);
    console.log(`status ${m.status}${m.error ? ` (${m.error})` : ''}; ready ${rel(m.ready)}; page count ${rel(m.counted)} (${m.pages} pages); wall ${wall} ms`);
    console.log(`page thread held: longest ${Math.round(m.held.longest)} ms, ${m.held.count} long tasks, ${Math.round(m.held.total)} ms in all`);
    console.log(`tasks over 1 s (start from the read, ms): ${m.held.tasks.map(([at, ms]) => `${Math.round(at - m.read)}+${ms}`).join(', ')}`);
    if (cdp) {
      const { profile: cpu } = await cdp.send('Profiler.stop');
      if (profileOut) writeFileSync(profileOut, JSON.stringify(cpu));
      const { self, total, all } = heaviest(cpu, top);
      console.log(`profile: ${Math.round(all)} ms sampled`);
      console.log('self time:');
      for (const [name, ms] of self) console.log(`  ${String(Math.round(ms)).padStart(8)} ms  ${name}`);
      console.log('with callees:');
      for (const [name, ms] of total) console.log(`  ${String(Math.round(ms)).padStart(8)} ms  ${name}`);
    }
    await context.close();
  } finally {
    await browser.close();
    server.close();
  }
} finally {
  rmSync(outDir, { recursive: true, force: true });
}
