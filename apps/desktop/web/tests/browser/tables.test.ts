// Tables on real pages in chromium: what a right-click over a table finds,
// the table-selection handle, and the table copy read back from the clipboard.
import { afterAll, describe, expect, test } from 'vitest';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { generatedTableDocument } from '../../../../../bench/engine/documents.mjs';
import { fixturesDir } from '../fixtures';
import { docxCorpus, type BrowserSession } from './harness';
import { enginePageDir, useEnginePage } from './engine-page/build';

const corpus = docxCorpus();
let generated: string | undefined;

const engine = useEnginePage(corpus, (corpus) => {
  // A table long enough to break across pages.
  generated = mkdtempSync(join(tmpdir(), 'vrel-tables-'));
  writeFileSync(join(generated, 'long-table.docx'), generatedTableDocument(120, 3));
  // A tracked insertion in the second cell: the pages mark it with a raw id.
  const inserted =
    '<w:p><w:r><w:t xml:space="preserve">kept </w:t></w:r><w:ins w:id="7" w:author="Reviewer" w:date="2024-01-01T00:00:00Z"><w:r><w:t>added</w:t></w:r></w:ins><w:del w:id="8" w:author="Reviewer" w:date="2024-01-01T00:00:00Z"><w:r><w:delText>gone</w:delText></w:r></w:del></w:p>';
  writeFileSync(join(generated, 'tracked-cell.docx'), generatedTableDocument(2, 2, { cellContent: (r, c) => (r === 0 && c === 1 ? inserted : null) }));
  return { '/fixtures/': corpus, '/poi/': join(fixturesDir, 'docx-poi'), '/generated/': generated };
});

afterAll(() => {
  if (generated) rmSync(generated, { recursive: true, force: true });
});

async function openFixture(name: string, folder = '/fixtures/', overrides?: Record<string, unknown>) {
  const { page } = engine.session;
  await page.goto(`${engine.served.origin}/index.html`);
  await page.evaluate(([url, file, options]) => window.engineTest.open(url, file, options), [`${folder}${name}`, name, overrides] as const);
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

test('bug59058.docx: an image the pointer passes through is still found by its painted box', async () => {
  const page = await openFixture('bug59058.docx', '/poi/');
  const point = await page.evaluate(() => {
    const image = [...document.querySelectorAll('.superdoc-table-fragment img')].find((el) => el.getBoundingClientRect().width > 4) as HTMLElement | undefined;
    if (!image) return null;
    image.scrollIntoView({ block: 'center' });
    // Nothing at the point is the image any more: only the painted box tells.
    for (const el of document.querySelectorAll<HTMLElement>('.superdoc-inline-image, .superdoc-image-fragment, .superdoc-table-fragment img')) el.style.pointerEvents = 'none';
    const box = image.getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
  });
  expect(point).not.toBeNull();
  const types = await page.evaluate((p) => {
    const ui = (window as unknown as { controller: { ui: { viewport: { contextAt(p: unknown): { entities: { type: string }[] } } } } }).controller.ui;
    const stacked = document.elementsFromPoint(p!.x, p!.y).some((el) => el.tagName === 'IMG');
    return { stacked, types: ui.viewport.contextAt(p).entities.map((e) => e.type) };
  }, point);
  expect(types.stacked).toBe(false);
  expect(types.types.slice(0, 3)).toEqual(['image', 'tableCell', 'table']);
});

test('a tracked insertion in a cell: its public id, then the cell, then the table', async () => {
  // Pages in viewing mode show the original text unmarked; editing shows the marks.
  const page = await openFixture('tracked-cell.docx', '/generated/', { documentMode: 'editing' });
  const point = await cellPoint(page, 'added');
  const found = await page.evaluate((p) => {
    const ui = (window as unknown as {
      controller: { ui: { viewport: { contextAt(p: unknown): { entities: { type: string; id?: string }[] } }; document: { extract(): { trackedChanges: { entityId: string }[] } } } };
    }).controller.ui;
    const raw = [...document.querySelectorAll('[data-track-change-id], [data-track-change-ids]')].map(
      (el) => el.getAttribute('data-track-change-ids') ?? el.getAttribute('data-track-change-id'),
    );
    return { raw, entities: ui.viewport.contextAt(p).entities, listed: ui.document.extract().trackedChanges.map((c) => c.entityId) };
  }, point);
  // The pages mark the change under a raw id the list does not use.
  expect(found.raw.length).toBeGreaterThan(0);
  expect(found.raw).not.toContain(found.listed[0]);
  expect(found.listed).toHaveLength(1);
  expect(found.entities.map((e) => e.type).slice(0, 3)).toEqual(['trackedChange', 'tableCell', 'table']);
  expect(found.entities[0].id).toBe(found.listed[0]);
});

const HANDLE = '.superdoc-table-selection-handle';
const handleVisible = (page: BrowserSession['page']) =>
  page.evaluate((css) => {
    const handle = document.querySelector(css);
    return handle ? getComputedStyle(handle).visibility === 'visible' : false;
  }, HANDLE);

test('with tableSelectionHandle false no handle appears over a table', async () => {
  const page = await openFixture('tbl-cell-access.docx', '/fixtures/', { tableSelectionHandle: false });
  const point = await cellPoint(page, '5');
  await page.mouse.move(point.x, point.y);
  await page.mouse.move(point.x + 2, point.y + 1);
  await page.waitForTimeout(300);
  expect(await page.locator(HANDLE).count()).toBe(0);
  expect(await handleVisible(page)).toBe(false);
});

test('a table split across pages: the handle sits on the second page\'s fragment and selects the whole table', async () => {
  const page = await openFixture('long-table.docx', '/generated/');
  await page.waitForFunction(() => document.querySelectorAll('[data-page-index="1"] .superdoc-table-fragment').length > 0, null, { timeout: 60_000 });
  await page.evaluate(() => document.querySelector('[data-page-index="1"] .superdoc-table-fragment')!.scrollIntoView({ block: 'start' }));
  await page.waitForTimeout(500);
  const target = await page.evaluate(() => {
    const fragment = document.querySelector('[data-page-index="1"] .superdoc-table-fragment')!;
    const line = fragment.querySelector('.superdoc-line')!;
    const box = line.getBoundingClientRect();
    return { x: box.left + Math.min(4, box.width / 2), y: box.top + box.height / 2, text: line.textContent?.trim() };
  });
  expect(target.text).toMatch(/^r\d+c0$/);
  expect(target.text).not.toBe('r0c0');
  await page.mouse.move(target.x, target.y);
  await page.mouse.move(target.x + 1, target.y + 1);
  const seen = await page.evaluate(([x, y]) => {
    const el = document.elementFromPoint(x, y);
    const fragment = el?.closest('.superdoc-table-fragment');
    return { x, y, tag: el?.className, fragment: fragment?.getAttribute('data-pm-start') ?? null, page: el?.closest('[data-page-index]')?.getAttribute('data-page-index') ?? null };
  }, [target.x + 1, target.y + 1]);
  await expect.poll(() => handleVisible(page), { message: JSON.stringify(seen) }).toBe(true);
  // On the corner of the fragment under the pointer, straddling it by 55 % of its size.
  const placed = await page.evaluate((css) => {
    const corner = document.querySelector('[data-page-index="1"] .superdoc-table-fragment')!.getBoundingClientRect();
    const handle = document.querySelector(css)!.getBoundingClientRect();
    return { dx: handle.left - corner.left, dy: handle.top - corner.top, width: handle.width };
  }, HANDLE);
  expect(Math.round(placed.width)).toBe(20);
  expect(Math.abs(placed.dx + 11)).toBeLessThanOrEqual(1);
  expect(Math.abs(placed.dy + 11)).toBeLessThanOrEqual(1);
  await page.locator(HANDLE).focus();
  await page.keyboard.press('Enter');
  const selected = await page.evaluate(() => {
    const snapshot = (window as unknown as { controller: { ui: { selection: { getSnapshot(): { tableTarget: { scope: string; cells: unknown[] } | null; quotedText: string } } } } }).controller.ui.selection.getSnapshot();
    return { scope: snapshot.tableTarget?.scope ?? null, cells: snapshot.tableTarget?.cells.length ?? 0, first: snapshot.quotedText.split('\n')[0] };
  });
  expect(selected).toEqual({ scope: 'table', cells: 360, first: 'r0c0\tr0c1\tr0c2' });
});
