// The document view's loading overlay while a long document loads, with
// motion allowed: the other browser tests run with reduced motion, which ends
// every animation at once and so cannot see one running during the load.
// WebKitGTK pays for every frame of a running animation on the page thread
// the engine builds the document on, so the spinner alone turns, in steps.
import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, expect, test } from 'vitest';
import { buildTestPage, docxCorpus, launchPage, serveDirectory, type BrowserSession, type Served } from './harness';
import { installHostDouble } from './host-double';
import { generatedDocument } from '../../../../../bench/engine/documents.mjs';

const pageDir = resolve(__dirname, 'view-page');
const builtDir = resolve(__dirname, '../../node_modules/.vrel-view-page');
const outDir = resolve(__dirname, '__screenshots__');
// The generated documents are built on a corpus document.
const corpus = docxCorpus();
const LONG = '/文档/long.docx';

let served: Served;
let session: BrowserSession;
let page: Page;

beforeAll(async () => {
  if (corpus === null) return;
  await buildTestPage(pageDir, 'view-page');
  mkdirSync(outDir, { recursive: true });
  served = await serveDirectory(builtDir);
  session = await launchPage({ width: 1280, height: 800 }, { reducedMotion: 'no-preference' });
  page = session.page;
  await page.addInitScript({ content: `(${installHostDouble.toString()})();` });
  await page.goto(`${served.origin}/index.html`);
  await page.waitForFunction(() => typeof window.__openDocument === 'function');
  const long = generatedDocument(40).toString('base64');
  await page.evaluate(([path, bytes]) => {
    window.__hostDouble!.files[path] = bytes;
    window.__hostDouble!.systemFonts = [{ family: 'DejaVu Sans', weight: 400, style: 'normal' }];
  }, [LONG, long]);
});

beforeEach(({ skip }) => {
  if (corpus === null) skip();
});

afterAll(async () => {
  await session?.close();
  await served?.close();
});

interface Seen {
  /** Animations running while the page waited for the document's bytes. */
  waiting: string[];
  /** Animations running at any turn of the page once the engine was building. */
  building: string[];
  turns: number;
}

// Looks at the page at every turn it gets during the load (each batch of DOM
// changes, and a 10 ms timer), noting the running animations by name.
const WATCH = () => {
  const seen = { waiting: [] as string[], building: [] as string[], turns: 0 };
  (window as unknown as { loadSeen: typeof seen }).loadSeen = seen;
  const look = () => {
    const view = document.querySelector('.documentView');
    if (!view || view.getAttribute('data-status') !== 'loading') return;
    const building = view.querySelector('.vrel-engine-frame') !== null;
    if (building) seen.turns += 1;
    const names = document
      .getAnimations()
      .filter((animation) => animation.playState === 'running')
      .map((animation) => (animation as CSSAnimation).animationName ?? animation.id);
    (building ? seen.building : seen.waiting).push(...names);
  };
  new MutationObserver(look).observe(document, { subtree: true, childList: true, attributes: true });
  const beat = () => {
    look();
    setTimeout(beat, 10);
  };
  beat();
};

test('the loading overlay shows its spinner and text; the spinner alone turns, in steps, while the document loads', async () => {
  await page.evaluate(WATCH);
  await page.evaluate(() => window.__hostDouble!.hold('file_session_read'));
  await page.evaluate((path) => void window.__openDocument!(path), LONG);
  const overlay = page.locator('.documentOverlay[data-kind="loading"]');
  await overlay.waitFor();
  await expect.poll(() => overlay.textContent()).toBe('正在打开文档');
  const spinner = overlay.locator('.documentSpinner');
  const ring = await spinner.evaluate((element: HTMLElement) => {
    const style = getComputedStyle(element);
    return { width: element.offsetWidth, height: element.offsetHeight, border: style.borderTopWidth, ring: style.borderLeftColor, top: style.borderTopColor, radius: style.borderRadius };
  });
  expect(ring).toMatchObject({ width: 20, height: 20, border: '2px', radius: '50%' });
  expect(ring.top, 'the ring\'s top edge stands out').not.toBe(ring.ring);
  // Once every 0.7 s, a frame only at each of its twelve steps.
  const turn = await spinner.evaluate((element: HTMLElement) => {
    const style = getComputedStyle(element);
    return { name: style.animationName, duration: style.animationDuration, timing: style.animationTimingFunction, count: style.animationIterationCount };
  });
  expect(turn).toEqual({ name: 'vrel-spin', duration: '0.7s', timing: 'steps(12)', count: 'infinite' });
  await page.screenshot({ path: resolve(outDir, 'loading-overlay.png') });

  await page.evaluate(() => window.__hostDouble!.release('file_session_read'));
  await page.locator('.documentView[data-status="ready"]').waitFor({ timeout: 90_000 });
  await page.locator('.superdoc-page, [data-page-index]').first().waitFor({ timeout: 90_000 });
  const seen = await page.evaluate(() => (window as unknown as { loadSeen: Seen }).loadSeen);
  expect(seen.turns, 'the page was looked at while the engine built').toBeGreaterThan(0);
  expect([...new Set(seen.waiting)]).toEqual(['vrel-spin']);
  expect([...new Set(seen.building)]).toEqual(['vrel-spin']);
});
