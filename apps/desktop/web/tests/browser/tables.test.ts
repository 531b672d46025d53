// Tables on real pages in chromium: what a right-click over a table finds,
// the table-selection handle, and the table copy read back from the clipboard.
import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { join } from 'node:path';
import { fixturesDir } from '../fixtures';
import { docxCorpus, launchPage, serveDirectory, type BrowserSession, type Served } from './harness';
import { buildEnginePage, enginePageDir } from './engine-page/build';

const corpus = docxCorpus();
let served: Served;
let session: BrowserSession;

beforeAll(async () => {
  if (corpus === null) return;
  await buildEnginePage();
  served = await serveDirectory(enginePageDir, { '/fixtures/': corpus, '/poi/': join(fixturesDir, 'docx-poi') });
  session = await launchPage();
}, 180_000);

beforeEach(({ skip }) => {
  if (corpus === null) skip();
});

afterAll(async () => {
  await session?.close();
  await served?.close();
});

async function openFixture(name: string, folder = '/fixtures/') {
  const { page } = session;
  await page.goto(`${served.origin}/index.html`);
  await page.evaluate(([url, file]) => window.engineTest.open(url, file), [`${folder}${name}`, name]);
  await page.waitForFunction(() => window.engineTest.state?.status === 'ready' && (window.engineTest.state?.totalPages ?? 0) > 0, null, { timeout: 60_000 });
  await page.waitForSelector('.superdoc-table-fragment .superdoc-line', { timeout: 30_000 });
  return page;
}

// A point inside the text of the first painted line of the n-th cell of the first table.
async function cellPoint(page: BrowserSession['page'], text: string) {
  return page.evaluate((wanted) => {
    const line = [...document.querySelectorAll('.superdoc-table-fragment .superdoc-line')].find((el) => el.textContent?.trim() === wanted)!;
    const box = line.getBoundingClientRect();
    return { x: box.left + Math.min(4, box.width / 2), y: box.top + box.height / 2 };
  }, text);
}

describe('tbl-cell-access.docx', () => {
  test('a cell comes before its table under the pointer', async () => {
    const page = await openFixture('tbl-cell-access.docx');
    const point = await cellPoint(page, '5');
    const entities = await page.evaluate((p) => {
      const ui = (window as unknown as { controller: { ui: { viewport: { contextAt(p: unknown): { entities: { type: string; rowIndex?: number; gridColumnStart?: number }[] } } } } }).controller.ui;
      return ui.viewport.contextAt(p).entities;
    }, point);
    expect(entities.map((e) => e.type)).toEqual(['tableCell', 'table']);
    expect(entities[0]).toMatchObject({ rowIndex: 1, gridColumnStart: 1 });
  });

  test('the handle shows over a table, stays on the way onto it, and selects the whole table', async () => {
    const page = await openFixture('tbl-cell-access.docx');
    const point = await cellPoint(page, '1');
    await page.mouse.move(point.x, point.y);
    const handle = page.locator('.superdoc-table-selection-handle');
    await expect.poll(async () => handle.evaluate((el) => getComputedStyle(el).visibility)).toBe('visible');
    const box = (await handle.boundingBox())!;
    // Straight onto the handle, part of which lies outside the table.
    await page.mouse.move(box.x + 2, box.y + 2);
    expect(await handle.evaluate((el) => getComputedStyle(el).visibility)).toBe('visible');
    await page.screenshot({ path: `${enginePageDir}/table-handle.png` });
    // The secondary button does nothing.
    await page.mouse.down({ button: 'right' });
    await page.mouse.up({ button: 'right' });
    const ui = () =>
      page.evaluate(() => {
        const snapshot = (window as unknown as { controller: { ui: { selection: { getSnapshot(): { tableTarget: { scope: string; cells: unknown[] } | null; quotedText: string } } } } }).controller.ui.selection.getSnapshot();
        return { scope: snapshot.tableTarget?.scope ?? null, cells: snapshot.tableTarget?.cells.length ?? 0, quotedText: snapshot.quotedText };
      });
    expect((await ui()).scope).toBeNull();
    await handle.focus();
    await page.keyboard.press('Enter');
    expect(await ui()).toEqual({ scope: 'table', cells: 9, quotedText: '1\t2\t3\n4\t5\t6\n7\t8\t9' });
  });
});

test('bug59058.docx: an image in a cell comes before the cell', async () => {
  const page = await openFixture('bug59058.docx', '/poi/');
  const point = await page.evaluate(() => {
    const image = [...document.querySelectorAll('.superdoc-table-fragment img')].find((el) => el.getBoundingClientRect().width > 4);
    if (!image) return null;
    image.scrollIntoView({ block: 'center' });
    const box = image.getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
  });
  expect(point).not.toBeNull();
  const types = await page.evaluate((p) => {
    const ui = (window as unknown as { controller: { ui: { viewport: { contextAt(p: unknown): { entities: { type: string }[] } } } } }).controller.ui;
    return ui.viewport.contextAt(p).entities.map((e) => e.type);
  }, point);
  expect(types.slice(0, 3)).toEqual(['image', 'tableCell', 'table']);
});
