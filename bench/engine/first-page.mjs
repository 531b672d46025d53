#!/usr/bin/env node
// First page against the whole document, in three hosts on the same
// documents in one run: the engine host controller on its test page in
// Debian's chromium and in WebKitGTK's sample browser (MiniBrowser, the
// program's own web engine without the program), and the real program
// (WebKitGTK under Xvfb through WebKitWebDriver, the document opened through
// the real open dialog). Documents: generated ones of 1, 10, 100, 300 and 500
// pages, a generated table-heavy contract of about 180 pages, and a large one
// of the same length (`large`: 12 MB of document part, 13,400 cells, most of
// them spanning or merged, a 2.5 MB styles part).
//
// Document by document, each host in turn (the hosts compared on one document
// share the machine's load of that moment). Per document and host: the time
// from the document's read (in the program: from its view's appearance, which
// starts the read) to the first page drawn and to the document's ready state, the longest stretch the page thread was
// held while the document loaded, and stamps of where the time went: the
// engine built (its code loaded and the instance made), ready (the DOCX read
// into the editor), the first page drawn and the page count reported (the
// whole document laid out). Then the program against the bare engine in the
// same web engine, and each document's first page against the 1-page one's.
// In WebKit and the program, the web process's memory once the document is
// open (VmRSS, and its peak VmHWM, from /proc), and in every host what each
// stage of the load still holds once the document is open (see memory.mjs).
// Then, in the program, three copies of one document opened one after
// another in one window (`--three`, the large one by default; `--three none`
// leaves it out): each one's first page, ready state and longest hold, and
// the web process's memory after each.
//
// usage: node bench/engine/first-page.mjs [--runs N] [--sizes 1,10,100,300,500,contract,large]
//          [--only chromium,webkit,program] [--timeout S] [--profile DIR] [--system-fonts FILE]
//          [--heap] [--three contract|large|none] [--spinner own,still,turning,stepped]
// (needs `npm ci` in apps/desktop/web, and build/bin/vrel-office for the program)
// --profile DIR: chromium's first run of each document is recorded with the
// script profiler into DIR/<document>.cpuprofile (for the browser's devtools),
// and the functions that held the page longest are printed. The profiler slows
// the page down, so those runs' times do not compare with unprofiled ones.
// --heap: after chromium's first run of each document, a heap snapshot split
// by stage and by constructor (the page is then built without minifying, so
// that the engine's names stay: chromium's times are not those of the
// shipped build). A long document's snapshot takes minutes and GBs.
import { createRequire } from 'node:module';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { servePage } from '../page-server.mjs';
import { heaviest } from './cpu-profile.mjs';
import { breakdownLines, CENSUS, censusLines, heapBreakdown, LIST_ENGINES } from './memory.mjs';
import { generatedContractDocument, generatedDocument, generatedLargeContractDocument } from './documents.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const webDir = resolve(here, '../../apps/desktop/web');
const argument = (name) => {
  const at = process.argv.indexOf(name);
  return at < 0 ? undefined : process.argv[at + 1];
};
const runs = Number(argument('--runs')) || 1;
const sizes = (argument('--sizes') ?? '1,10,100,300,500,contract,large').split(',');
const hosts = (argument('--only') ?? 'chromium,webkit,program').split(',');
const TIMEOUT = Number(argument('--timeout')) * 1000 || 600_000;
const profileDir = argument('--profile');
const heap = process.argv.includes('--heap');
const threeOf = argument('--three') ?? (sizes.includes('large') ? 'large' : 'none');
// --system-fonts FILE: the test page answers the font list with this list (a
// program's `system_fonts_list` answer) instead of none, as the program does.
const systemFonts = argument('--system-fonts') ? JSON.parse(readFileSync(argument('--system-fonts'), 'utf8')) : null;
// --spinner own,still,turning,stepped: the program runs once per kind of
// loading spinner for each run (a column each, "program-still" and so on), its
// style set before the document opens: the program's own, drawn still,
// turning once every 0.7 s smoothly, or turning once every 0.7 s in twelve
// steps (a frame only at each step). Without it the program's own style runs.
const spinners = argument('--spinner')?.split(',') ?? null;
const SPINNER_STYLES = {
  own: '',
  still: '.documentSpinner { animation: none !important; }',
  turning: '@keyframes vrel-bench-turn { to { transform: rotate(360deg); } } .documentSpinner { animation: vrel-bench-turn 0.7s linear infinite !important; }',
  stepped: '@keyframes vrel-bench-turn { to { transform: rotate(360deg); } } .documentSpinner { animation: vrel-bench-turn 0.7s steps(12) infinite !important; }',
};
for (const spinner of spinners ?? []) if (SPINNER_STYLES[spinner] === undefined) throw new Error(`--spinner: no spinner "${spinner}" (${Object.keys(SPINNER_STYLES).join(', ')})`);
// A constructed style sheet: the page's content security policy governs style elements, not these.
const SET_SPINNER = `
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(arguments[0]);
  document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
  return true;`;
const GIVE_FONTS = `
  const fonts = arguments[0];
  const bridge = window.__VREL_IPC__;
  const invoke = bridge.invoke.bind(bridge);
  bridge.invoke = (command, ...rest) => (command === 'system_fonts_list' ? Promise.resolve(fonts) : invoke(command, ...rest));
  return true;`;
const MINIBROWSER = process.env.VREL_MINIBROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const VIEWPORT = { width: 1280, height: 800 };

// Stamps taken in the page, in the page's clock; the same observer in every
// host. `drawn`: the first page element the engine painted; `built`: the
// engine's frame inside the host element, made when the instance is created.
//
// How long the page thread was held: a timer chain every 10 ms notes each
// turn that came more than 50 ms late (the thread was busy for that long),
// and where the engine has long-task entries those are kept as well. Both
// are [start, end] in the page's clock, cut to the load afterwards.
const OBSERVE = `
  const marks = (window.__firstPageMarks = window.__firstPageMarks ?? {});
  // In the program, within the active document, once it is one opened since
  // the marks were last emptied (others may be open already).
  const check = () => {
    const now = performance.now();
    const root = document.querySelector('.documentPane[data-active="true"]') ?? document;
    const view = root.querySelector('.documentView');
    if (view && window.__seenViews?.has(view)) return;
    if (marks.built === undefined && root.querySelector('.vrel-engine-frame')) marks.built = now;
    if (marks.drawn === undefined && root.querySelector('.superdoc-page, [data-page-index]')) marks.drawn = now;
  };
  new MutationObserver(check).observe(document, { subtree: true, childList: true });
  // The host calls the page makes, [command, start, end], to tell the
  // document's bytes and the font list apart from the engine's own work
  // (only on the test page: the program's bridge is frozen).
  const bridge = window.__VREL_IPC__;
  if (bridge && !window.__hostCalls) {
    const calls = (window.__hostCalls = []);
    const invoke = bridge.invoke.bind(bridge);
    try {
      bridge.invoke = (command, ...rest) => {
        const at = performance.now();
        const answer = invoke(command, ...rest);
        const note = () => calls.push([command, at, performance.now()]);
        answer.then(note, note);
        return answer;
      };
    } catch {}
  }
  if (!window.__held) {
    const held = (window.__held = { gaps: [], tasks: null });
    let last = performance.now();
    const beat = () => {
      const now = performance.now();
      if (now - last > 60) held.gaps.push([last + 10, now]);
      last = now;
      setTimeout(beat, 10);
    };
    setTimeout(beat, 10);
    if ((PerformanceObserver.supportedEntryTypes ?? []).includes('longtask')) {
      held.tasks = [];
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) held.tasks.push([entry.startTime, entry.startTime + entry.duration]);
      }).observe({ type: 'longtask', buffered: true });
    }
  }
  return true;`;

// The engine test page's stamps (`read`, `ready`; `firstPage` is when the
// page count was first reported) with the observer's, once everything is in.
const TEST_PAGE_MARKS = `
  const t = window.engineTest;
  const m = window.__firstPageMarks;
  if (t.marks.error !== undefined) return { error: t.state?.error ?? 'error' };
  if (t.marks.ready === undefined || t.marks.firstPage === undefined || m.drawn === undefined) return null;
  return { ...m, read: t.marks.read, ready: t.marks.ready, counted: t.marks.firstPage, pages: String(t.state.totalPages), held: window.__held, calls: window.__hostCalls };`;

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const PHASES = ['built', 'ready', 'drawn', 'counted'];

/** The longest stretch of `intervals` inside [from, to]. */
const longestWithin = (intervals, from, to) => (intervals ?? []).reduce((most, [s, e]) => Math.max(most, Math.min(e, to) - Math.max(s, from)), 0);

/** One run's figures from its page stamps, relative to the read. */
function figures(m) {
  const out = Object.fromEntries(PHASES.filter((p) => m[p] !== undefined).map((p) => [p, m[p] - m.read]));
  const end = Math.max(...PHASES.map((p) => m[p] ?? m.read));
  out.heldTimer = longestWithin(m.held?.gaps, m.read, end);
  // Every stretch over half a second, as start+length from the read: the shape of the load.
  out.stretches = (m.held?.tasks ?? m.held?.gaps ?? [])
    .filter(([s, e]) => e > m.read && s < end && e - s > 500)
    .map(([s, e]) => `${Math.round(s - m.read)}+${Math.round(e - s)}`)
    .join(' ');
  if (m.held?.tasks) out.heldTask = longestWithin(m.held.tasks, m.read, end);
  // The end of the document's read and of the font list, when the page asked for them.
  const ended = (command) => (m.calls ?? []).find(([c]) => c === command)?.[2];
  if (ended('file_session_read') !== undefined) out.bytes = ended('file_session_read') - m.read;
  if (ended('system_fonts_list') !== undefined) out.fonts = ended('system_fonts_list') - m.read;
  out.pages = m.pages;
  if (m.memory) Object.assign(out, m.memory);
  if (m.census) out.census = m.census;
  return out;
}

function summary(series) {
  const out = { pages: series[0]?.pages, stretches: series[0]?.stretches, census: series[0]?.census };
  for (const key of ['bytes', 'fonts', ...PHASES, 'heldTimer', 'heldTask', 'rss', 'peak', 'settledRss']) if (series.some((m) => m[key] !== undefined)) out[key] = median(series.map((m) => m[key] ?? NaN));
  return out;
}

/** Asks `poll` until it gives the marks (or an error) or the time-out passes. */
async function polled(poll, what) {
  const end = Date.now() + TIMEOUT;
  for (;;) {
    const m = await poll();
    if (m?.error !== undefined) throw new Error(`${what} failed to open: ${m.error}`);
    if (m) return m;
    if (Date.now() > end) throw new Error(`${what}: no first page and ready state after ${TIMEOUT / 1000} s`);
    await new Promise((ok) => setTimeout(ok, 100));
  }
}

// --- the engine test page, built once and served on loopback for both browsers
async function servedTestPage(documents) {
  const require = createRequire(join(webDir, 'package.json'));
  const { build } = await import(pathToFileURL(require.resolve('vite')).href);
  const outDir = mkdtempSync(join(tmpdir(), 'vrel-first-page-'));
  await build({ root: join(webDir, 'tests/browser/engine-page'), base: '/', logLevel: 'warn', configFile: false, build: { outDir, emptyOutDir: true, target: 'es2022', chunkSizeWarningLimit: 8000, ...(profileDir || heap ? { minify: false } : {}) } });
  const server = await servePage(outDir, { documents: new Map(documents.map(([name, bytes]) => [`/docs/${name}`, bytes])) });
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close() {
      server.close();
      rmSync(outDir, { recursive: true, force: true });
    },
  };
}

// Each host below gives `once(name, run)`, one load of a document in a fresh
// page (or program), and `close()`.

// --- chromium: a fresh context per run
async function chromiumHost(origin) {
  const require = createRequire(join(webDir, 'package.json'));
  const { chromium } = require('playwright-core');
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic', '--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1'],
  });
  return {
    close: () => browser.close(),
    async once(name, run) {
      const context = await browser.newContext({ viewport: VIEWPORT });
      try {
        await context.route('**/*', (route) => (new URL(route.request().url()).hostname === '127.0.0.1' ? route.continue() : route.abort()));
        const page = await context.newPage();
        await page.goto(`${origin}/index.html`);
        if (systemFonts) await page.evaluate(new Function(GIVE_FONTS), systemFonts);
        await page.evaluate(new Function(OBSERVE));
        await page.evaluate(new Function(LIST_ENGINES));
        const profiler = profileDir && run === 0 ? await context.newCDPSession(page) : null;
        if (profiler) {
          await profiler.send('Profiler.enable');
          await profiler.send('Profiler.setSamplingInterval', { interval: 500 });
          await profiler.send('Profiler.start');
        }
        await page.evaluate(([url, file]) => void window.engineTest.open(url, file), [`/docs/${name}`, name]);
        const m = await polled(() => page.evaluate(new Function(TEST_PAGE_MARKS)), `${name} in chromium`);
        if (profiler) {
          const { profile } = await profiler.send('Profiler.stop');
          mkdirSync(profileDir, { recursive: true });
          writeFileSync(join(profileDir, `${name}.cpuprofile`), JSON.stringify(profile));
          const { total, self } = heaviest(profile);
          const line = ([key, ms]) => `  ${String(Math.round(ms)).padStart(7)} ms  ${key}`;
          console.log(`${name} (profiled, not a timing run): longest, callees included\n${total.map(line).join('\n')}\n${name}: longest on their own\n${self.map(line).join('\n')}`);
        }
        await new Promise((ok) => setTimeout(ok, SETTLE_MS));
        const census = await page.evaluate(new Function(CENSUS));
        if (heap && run === 0) {
          const cdp = await context.newCDPSession(page);
          const lines = breakdownLines(await heapBreakdown(cdp));
          console.log(`${name} in chromium (page built without minifying):\n${lines.join('\n')}`);
        }
        return { ...m, census };
      } finally {
        await context.close();
      }
    },
  };
}

// On a busy machine a program's page sometimes misses the harness's load
// wait; a fresh one is tried again before the run counts as failed.
async function startedSession(start) {
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await start();
    } catch (error) {
      if (attempt === 3) throw error;
      console.error(`starting the session failed (${error.message}); trying again`);
    }
  }
}

/** The memory of the web process the driver's program started (MiB), once its document is open. */
async function webProcessMemory(env) {
  const { descendants } = await import('../../tests/e2e/harness.mjs');
  for (const pid of descendants(env.driver.child.pid)) {
    try {
      if (!readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      const kib = (field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(status)?.[1]);
      return { rss: kib('VmRSS') / 1024, peak: kib('VmHWM') / 1024 };
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

async function webdriver(method, url, body) {
  const response = await fetch(url, { method, headers: { 'content-type': 'application/json' }, body: JSON.stringify(body ?? {}) });
  const reply = await response.json();
  if (!response.ok) throw new Error(`${method} ${url}: ${reply.value?.error}: ${reply.value?.message}`);
  return reply.value;
}

// --- the bare engine in WebKitGTK: the sample browser under Xvfb through
// WebKitWebDriver, a fresh browser per run
async function webkitHost(origin, env) {
  const { startSession } = await import('../../tests/e2e/harness.mjs');
  return {
    close() {},
    async once(name) {
      const session = await startedSession(() => startSession(env.driver, { program: MINIBROWSER }));
      try {
        const base = `${env.driver.base}/session/${session.id}`;
        await webdriver('POST', `${base}/window/rect`, { x: 0, y: 0, ...VIEWPORT }).catch(() => {});
        await webdriver('POST', `${base}/url`, { url: `${origin}/index.html` });
        await polled(() => session.execute('return window.engineTest ? {} : null'), 'the test page');
        if (systemFonts) await session.execute(GIVE_FONTS, systemFonts);
        await session.execute(OBSERVE);
        await session.execute(LIST_ENGINES);
        await session.execute('void window.engineTest.open(arguments[0], arguments[1]); return true;', `/docs/${name}`, name);
        const m = await polled(() => session.execute(TEST_PAGE_MARKS), `${name} in WebKit`);
        return { ...m, ...(await settledMemory(env, session)) };
      } finally {
        await session.close();
      }
    },
  };
}

/**
 * The web process's memory when the document is ready and 10 s later (when
 * the view has finished its work after the load and the script engine's
 * collector and the allocator have given back what the load left), with the
 * census of what each stage still holds then.
 */
async function settledMemory(env, session) {
  const memory = await webProcessMemory(env);
  await new Promise((ok) => setTimeout(ok, SETTLE_MS));
  const settled = await webProcessMemory(env);
  return { memory: memory && { ...memory, settledRss: settled?.rss }, census: await session.execute(CENSUS) };
}
const SETTLE_MS = 10_000;

// --- the real program: a fresh program per run, the document opened through the dialog
// The page's bridge keeps its own fetch, so the read cannot be seen leaving;
// the program's clock starts when the document's view appears, whose mounting
// starts the read.
const INSTRUMENT = `
  ${OBSERVE.replace('return true;', '')}
  const status = () => {
    const now = performance.now();
    const view = document.querySelector('.documentPane[data-active="true"] .documentView');
    if (view && window.__seenViews?.has(view)) return;
    if (marks.read === undefined && view) marks.read = now;
    if (marks.ready === undefined && view?.dataset.status === 'ready') marks.ready = now;
    if (marks.counted === undefined && view?.querySelector('.toolbarPages')) marks.counted = now;
    if (view?.dataset.status === 'error') marks.error = view.textContent;
  };
  new MutationObserver(status).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-status'] });
  return true;`;
const PROGRAM_MARKS = `
  const m = window.__firstPageMarks;
  if (m.error) return { error: m.error };
  if (m.ready === undefined || m.counted === undefined || m.drawn === undefined) return null;
  return { ...m, pages: document.querySelector('.documentPane[data-active=true] .toolbarPages')?.textContent?.replace(/\\D+/g, '') ?? '', held: window.__held, calls: window.__hostCalls };`;

async function programHost(documents, env, spinner = null) {
  const { startSession } = await import('../../tests/e2e/harness.mjs');
  const { openThroughDialog } = await import('../../tests/e2e/workspace.mjs');
  const dir = mkdtempSync(join(tmpdir(), 'vrel-first-page-program-'));
  for (const [name, bytes] of documents) writeFileSync(join(dir, name), bytes);
  return {
    close: () => rmSync(dir, { recursive: true, force: true }),
    async once(name) {
      const session = await startedSession(() => startSession(env.driver));
      try {
        await session.execute(INSTRUMENT);
        if (spinner && SPINNER_STYLES[spinner]) await session.execute(SET_SPINNER, SPINNER_STYLES[spinner]);
        await openThroughDialog(session, env.display, '.openButton', join(dir, name));
        const m = await polled(() => session.execute(PROGRAM_MARKS), `${name} in the program`);
        return { ...m, ...(await settledMemory(env, session)) };
      } finally {
        await session.close();
      }
    },
    /**
     * Copies of one document opened one after another in one program: per
     * open, its figures and the web process's memory when it is ready and
     * settled, with the census of every open document.
     */
    async together(name, copies) {
      const paths = [];
      for (let at = 1; at <= copies; at += 1) {
        const path = join(dir, `copy-${at}-${name}`);
        writeFileSync(path, documents.find(([n]) => n === name)[1]);
        paths.push(path);
      }
      const session = await startedSession(() => startSession(env.driver));
      const opened = [];
      try {
        await session.execute(INSTRUMENT);
        for (const [at, path] of paths.entries()) {
          // The same marks object, emptied (the observers hold it), and the
          // documents open so far set aside.
          await session.execute(`for (const key of Object.keys(window.__firstPageMarks)) delete window.__firstPageMarks[key];
            window.__seenViews = new WeakSet(document.querySelectorAll('.documentView'));
            return true;`);
          await openThroughDialog(session, env.display, at === 0 ? '.openButton' : '.tabs .add', path);
          const m = await polled(() => session.execute(PROGRAM_MARKS), `copy ${at + 1} of ${name} in the program`);
          opened.push(figures({ ...m, ...(await settledMemory(env, session)) }));
        }
        return opened;
      } finally {
        await session.close();
      }
    },
  };
}

const generated = { contract: () => ['contract.docx', generatedContractDocument()], large: () => ['large-contract.docx', generatedLargeContractDocument()] };
const documents = sizes.map((size) => generated[size]?.() ?? [`${size}-pages.docx`, generatedDocument(Number(size))]);
// Document by document, each host in turn, so that the hosts compared on one
// document share the machine's load of that moment. A failed run is reported
// and left out; the other documents still count.
const load = [];
const results = {};
const page = hosts.some((h) => h !== 'program') ? await servedTestPage(documents) : null;
const env = hosts.some((h) => h !== 'chromium') ? await (await import('../../tests/e2e/harness.mjs')).startAll() : null;
const open = [];
let together = null;
try {
  if (hosts.includes('chromium')) open.push(['chromium', await chromiumHost(page.origin)]);
  if (hosts.includes('webkit')) open.push(['webkit', await webkitHost(page.origin, env)]);
  if (hosts.includes('program')) for (const spinner of spinners ?? [null]) open.push([spinner ? `program-${spinner}` : 'program', await programHost(documents, env, spinner)]);
  for (const [host] of open) results[host] = new Map();
  for (const [name] of documents) {
    load.push(loadavg()[0]);
    const series = Object.fromEntries(open.map(([host]) => [host, []]));
    const failures = {};
    for (let run = 0; run < runs; run += 1) {
      for (const [host, runner] of open) {
        try {
          series[host].push(figures(await runner.once(name, run)));
        } catch (error) {
          failures[host] = error.message;
          console.error(`${name} run ${run + 1} failed in ${host}: ${error.message}`);
        }
      }
    }
    for (const [host] of open) results[host].set(name, series[host].length > 0 ? summary(series[host]) : { failed: failures[host] });
    console.error(`${name} done`);
  }
  load.push(loadavg()[0]);
  const program = open.find(([host]) => host === 'program')?.[1];
  const threeName = generated[threeOf]?.()[0];
  if (program && threeName && documents.some(([n]) => n === threeName)) {
    try {
      together = { name: threeName, load: loadavg()[0], opened: await program.together(threeName, 3) };
    } catch (error) {
      together = { name: threeName, failed: error.message };
      console.error(`three copies of ${threeName} failed: ${error.message}`);
    }
  }
} finally {
  for (const [, runner] of open) await runner.close();
  await env?.stop();
  page?.close();
}

const ms = (value) => (value === undefined || Number.isNaN(value) ? '-' : `${Math.round(value)}`);
const ratio = (a, b) => (a === undefined || b === undefined || Number.isNaN(a) || Number.isNaN(b) ? '-' : `${(a / b).toFixed(2)}x`);
const held = (r) => (r === undefined || r.failed ? '-' : r.heldTask !== undefined ? `${ms(r.heldTask)}t` : `${ms(r.heldTimer)}`);
const get = (host, name) => results[host]?.get(name) ?? {};
const baseName = documents.find(([name]) => name === '1-pages.docx')?.[0];
const cols = Object.keys(results);
console.log(
  `first page and ready, ms from the read (median of ${runs} run(s) each); load average (1 min) before each document and at the end: ${load.map((v) => v.toFixed(1)).join(', ')}`,
);
console.log('held: the longest stretch the page thread was held during the load, ms (t: long-task entries; else a 10 ms timer\'s lateness)');
console.log('first÷1p: the first page against the 1-page document\'s first page in the same host');
console.log(
  `${'document'.padEnd(20)}| ${cols.map((c) => `${c} first / ready / held`.padEnd(30)).join('| ')}| program÷webkit first / ready | first÷1p ${cols.join(' / ')}`,
);
for (const [name, bytes] of documents) {
  const row = cols.map((host) => {
    const r = get(host, name);
    return (r.failed ? 'failed' : `${ms(r.drawn).padStart(6)} / ${ms(r.ready).padStart(6)} / ${held(r).padStart(6)}`).padEnd(30);
  });
  const p = get('program', name);
  const w = get('webkit', name);
  const firsts = cols.map((host) => (baseName ? ratio(get(host, name).drawn, get(host, baseName).drawn) : '-'));
  console.log(`${name.padEnd(20)}| ${row.join('| ')}| ${ratio(p.drawn, w.drawn).padStart(6)} / ${ratio(p.ready, w.ready).padEnd(20)} | ${firsts.join(' / ')}`);
}
console.log('\nstamps, ms from the read: bytes read, font list, built, ready, drawn, counted (pages; held by timer / by long tasks; web process MiB when counted / peak, and 10 s later)');
for (const [name, bytes] of documents) {
  for (const host of cols) {
    const r = get(host, name);
    if (!results[host]) continue;
    if (r.failed) {
      console.log(`${name.padEnd(20)} ${host.padEnd(9)} did not get there: ${r.failed}`);
      continue;
    }
    console.log(`${name.padEnd(20)} ${host.padEnd(9)} ${['bytes', 'fonts', ...PHASES].map((phase) => ms(r[phase]).padStart(6)).join(', ')} (${r.pages ?? '?'} pages, ${(bytes.length / 1024).toFixed(0)} KiB; ${ms(r.heldTimer)} / ${ms(r.heldTask)}${r.rss !== undefined ? `; ${ms(r.rss)} / ${ms(r.peak)} MiB, ${ms(r.settledRss)}` : ''})`);
    if (r.stretches) console.log(`${''.padEnd(30)} held over 500 ms (start+ms from the read, first run): ${r.stretches}`);
  }
}

console.log('\nwhat each stage holds once the document is open (first run; counts, not bytes):');
for (const [name] of documents) {
  for (const host of cols) {
    const lines = censusLines(get(host, name).census);
    if (lines.length > 0) console.log(`${name.padEnd(20)} ${host.padEnd(9)} ${lines.join('\n' + ''.padEnd(31))}`);
  }
}
if (together) {
  console.log(`\nthree copies of ${together.name} opened one after another in one program (load average ${together.load?.toFixed(1) ?? '-'}):`);
  if (together.failed) console.log(`  did not get there: ${together.failed}`);
  for (const [at, r] of (together.opened ?? []).entries()) {
    console.log(
      `  copy ${at + 1}: first ${ms(r.drawn)} / ready ${ms(r.ready)} / held ${ms(r.heldTimer)} ms; web process ${ms(r.rss)} MiB (peak ${ms(r.peak)}), 10 s later ${ms(r.settledRss)} MiB`,
    );
    if (r.stretches) console.log(`          held over 500 ms (start+ms from the read): ${r.stretches}`);
    for (const line of censusLines(r.census)) console.log(`          ${line}`);
  }
}
