// A long document paints its first pages before the rest is laid out; once the
// rest has arrived, its page count, search hits and zoom are the whole
// document's.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, expect, test } from 'vitest';
import { docxCorpus } from './harness';
import { useEnginePage } from './engine-page/build';
import { generatedDocument } from '../../../../../bench/engine/documents.mjs';

const corpus = docxCorpus();
const PAGES = 60;
const documentsDir = mkdtempSync(join(tmpdir(), 'vrel-first-page-'));

const engine = useEnginePage(corpus, () => {
  // Each page: a heading "Section N", six paragraphs and a page break; 8 blocks a page.
  writeFileSync(join(documentsDir, 'long.docx'), generatedDocument(PAGES));
  writeFileSync(join(documentsDir, 'short.docx'), generatedDocument(10));
  return { '/generated/': documentsDir };
});

afterAll(() => rmSync(documentsDir, { recursive: true, force: true }));

// Notes, as the page changes, whether a page was painted while the toolbar's
// page count was still unknown, and every page count reported.
const WATCH = () => {
  const seen = { paintedBeforeCount: false, counts: [] as number[] };
  (window as unknown as { firstPageSeen: typeof seen }).firstPageSeen = seen;
  new MutationObserver(() => {
    if ((window.engineTest.state?.totalPages ?? 0) === 0 && document.querySelector('.superdoc-page, [data-page-index]')) seen.paintedBeforeCount = true;
  }).observe(document, { subtree: true, childList: true });
  const wrap = window.engineTest;
  let last = -1;
  const poll = () => {
    const count = wrap.state?.totalPages ?? 0;
    if (count !== last && count > 0) seen.counts.push(count);
    last = count;
    requestAnimationFrame(poll);
  };
  requestAnimationFrame(poll);
};

async function open(name: string) {
  const { page } = engine.session;
  await page.goto(`${engine.served.origin}/index.html`);
  await page.evaluate(WATCH);
  await page.evaluate(([url, file]) => void window.engineTest.open(url, file), [`/generated/${name}`, name]);
  await page.waitForFunction(() => window.engineTest.state?.status === 'ready' && window.engineTest.state.totalPages > 0, null, { timeout: 150_000 });
  // a later layout pass would report again; give it a moment to show up
  await page.waitForTimeout(1500);
  return page;
}

async function searchTotal(query: string) {
  const { page } = engine.session;
  await page.evaluate((q) => (window as unknown as { controller: { search(q: string): void } }).controller.search(q), query);
  await page.waitForFunction((q) => window.engineTest.state?.searchQuery === q && !window.engineTest.state.searchPending, query, { timeout: 30_000 });
  return page.evaluate(() => window.engineTest.state!.searchTotal);
}

test('the first pages of a long document are painted before the rest, which then has the right page count, hits and zoom', async () => {
  const page = await open('long.docx');
  const seen = await page.evaluate(() => (window as unknown as { firstPageSeen: { paintedBeforeCount: boolean; counts: number[] } }).firstPageSeen);
  expect(seen.paintedBeforeCount).toBe(true);
  // Never a count of the first pages alone: the first count is the whole document's.
  expect(seen.counts).toEqual([PAGES]);
  expect(await searchTotal('Section')).toBe(PAGES);
  expect(await searchTotal(`Section ${PAGES}`)).toBe(1);
  expect(await searchTotal('Section 5')).toBe(11); // 5 and 50..59

  // Last match: its page is one of the later ones and gets drawn when moved to.
  await page.evaluate(() => (window as unknown as { controller: { moveSearch(step: number): void } }).controller.moveSearch(-1));
  await page.waitForFunction(() => window.engineTest.state?.searchIndex === 10, null, { timeout: 30_000 });
  await page.waitForFunction(() => [...document.querySelectorAll('[data-page-index]')].some((p) => p.textContent?.includes('Section 59')), null, {
    timeout: 30_000,
  });

  await page.evaluate(() => (window as unknown as { controller: { setZoom(z: number): void } }).controller.setZoom(50));
  await page.waitForFunction(() => window.engineTest.state?.zoom === 50, null, { timeout: 30_000 });
  expect(await page.evaluate(() => window.engineTest.state!.totalPages)).toBe(PAGES);
});

test('a short document is laid out in one pass, as before', async () => {
  const page = await open('short.docx');
  const seen = await page.evaluate(() => (window as unknown as { firstPageSeen: { paintedBeforeCount: boolean; counts: number[] } }).firstPageSeen);
  expect(seen.paintedBeforeCount).toBe(false);
  expect(seen.counts).toEqual([10]);
  expect(await searchTotal('Section')).toBe(10);
});
