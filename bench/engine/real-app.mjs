#!/usr/bin/env node
// Engine load benchmark in the real program (WebKitGTK under Xvfb, driven
// through WebKitWebDriver): time from the page's file_session_read call to
// engine ready and to the first reported page, for the small fixture and a
// generated 100-page document, each opened through the real open dialog in a
// fresh program per run. The Chromium figures come from engine-load.mjs.
//
// usage: node bench/engine/real-app.mjs [--runs N]   (needs build/bin/vrel-office)
import { mkdtempSync, rmSync, writeFileSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startAll, startSession, waitFor } from '../../tests/e2e/harness.mjs';
import { openThroughDialog } from '../../tests/e2e/workspace.mjs';
import { SMALL_FIXTURE, fixtures, generatedDocument } from './documents.mjs';

const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 3;

// Installed in the page before the open: the bridge sends each command as a
// fetch of its own, looked up at call time, so wrapping fetch sees the read
// leave; an observer stamps the view's ready state and the first page.
const INSTRUMENT = `
  const marks = (window.__benchMarks = {});
  const original = window.fetch;
  window.fetch = function (input, init) {
    const url = String(input && input.url ? input.url : input);
    if (marks.read === undefined && url.endsWith('/file_session_read')) {
      marks.read = performance.now();
      const pending = original.call(this, input, init);
      pending.then(() => (marks.readDone = performance.now()), () => {});
      return pending;
    }
    return original.call(this, input, init);
  };
  const check = () => {
    const now = performance.now();
    const view = document.querySelector('.documentPane[data-active="true"] .documentView');
    if (marks.ready === undefined && view?.dataset.status === 'ready') marks.ready = now;
    if (marks.firstPage === undefined && view?.querySelector('.toolbarPages')) marks.firstPage = now;
    if (marks.drawn === undefined && view?.querySelector('.superdoc-page, [data-page-index]')) marks.drawn = now;
    if (view?.dataset.status === 'error') marks.error = view.textContent;
  };
  new MutationObserver(check).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-status'] });
  return true;`;

const dir = mkdtempSync(join(tmpdir(), 'vrel-real-app-bench-'));
const documents = [
  ['small.docx', readFileSync(join(fixtures, SMALL_FIXTURE))],
  ['100-pages.docx', generatedDocument(100)],
];
const env = await startAll();
try {
  console.log(`engine load in the real program (${runs} runs each, fresh program per run; ms from file_session_read)`);
  for (const [name, bytes] of documents) {
    const path = join(dir, name);
    writeFileSync(path, bytes);
    const series = { read: [], ready: [], firstPage: [], drawn: [] };
    let pages = '';
    for (let run = 0; run < runs; run += 1) {
      const session = await startSession(env.driver);
      try {
        await session.execute(INSTRUMENT);
        await openThroughDialog(session, env.display, '.openButton', path);
        const marks = await waitFor(
          async () => {
            const m = await session.execute('return window.__benchMarks');
            if (m.error) throw new Error(`the document failed to open: ${m.error}`);
            return m.ready !== undefined && m.firstPage !== undefined && m.drawn !== undefined && m;
          },
          { timeout: 120000, interval: 100, what: `${name} to render` },
        );
        if (marks.read === undefined) throw new Error('the read was not seen');
        series.read.push(marks.readDone - marks.read);
        series.ready.push(marks.ready - marks.read);
        series.firstPage.push(marks.firstPage - marks.read);
        series.drawn.push(marks.drawn - marks.read);
        await new Promise((ok) => setTimeout(ok, 500));
        pages = await session.execute('return document.querySelector(".documentPane[data-active=true] .toolbarPages")?.textContent');
      } catch (error) {
        // One failed run is reported and left out; the others still count.
        console.error(`${name} run ${run + 1} failed: ${error.stack ?? error}`);
      } finally {
        await session.close();
      }
    }
    if (series.ready.length === 0) throw new Error(`every run of ${name} failed`);
    const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
    const fmt = (list) => `median ${median(list).toFixed(0)} (runs ${list.map((v) => v.toFixed(0)).join(', ')})`;
    console.log(
      `${name} (${(bytes.length / 1024).toFixed(0)} KiB, ${pages}): read ${fmt(series.read)}; ready ${fmt(series.ready)}; ` +
        `first page ${fmt(series.firstPage)}; first page drawn ${fmt(series.drawn)}`,
    );
  }
} finally {
  await env.stop();
  rmSync(dir, { recursive: true, force: true });
}
