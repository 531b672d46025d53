// What a right-click names on real pages: a table and a cell carry the ids the
// pages lay them out under beside their node ids, an image the block it lies in.
import { expect, test } from 'vitest';
import { docxCorpus } from './harness';
import { useEnginePage } from './engine-page/build';

const corpus = docxCorpus();
const engine = useEnginePage(corpus, (corpus) => ({ '/fixtures/': corpus }));

async function openFixture(name: string, ready: string) {
  const { page } = engine.session;
  await page.goto(`${engine.served.origin}/index.html`);
  await page.evaluate(([url, file]) => window.engineTest.open(url, file), [`/fixtures/${name}`, name] as const);
  await page.waitForFunction(() => window.engineTest.state?.status === 'ready' && (window.engineTest.state?.totalPages ?? 0) > 0, null, { timeout: 60_000 });
  await page.waitForSelector(ready, { timeout: 30_000 });
  return page;
}

type Entity = Record<string, unknown> & { type: string };
type Ui = { viewport: { contextAt(p: unknown): { entities: Entity[] } }; document: { extract(): { blocks: { nodeId: string }[] } } };

test('a cell and its table name the ids the layout gives them', async () => {
  const page = await openFixture('tbl-cell-access.docx', '.superdoc-table-fragment .superdoc-line');
  const found = await page.evaluate(() => {
    const ui = (window as unknown as { controller: { ui: Ui } }).controller.ui;
    const line = [...document.querySelectorAll('.superdoc-table-fragment .superdoc-line')].find((el) => el.textContent?.trim() === '5')!;
    const box = line.getBoundingClientRect();
    return {
      entities: ui.viewport.contextAt({ x: Math.round(box.left + 2), y: Math.round(box.top + box.height / 2) }).entities,
      painted: line.closest('.superdoc-table-fragment')!.getAttribute('data-block-id'),
    };
  });
  const [cell, table] = found.entities;
  // "5" is row 1, column 1 of the first table.
  expect(cell).toMatchObject({ type: 'tableCell', rowIndex: 1, cellIndex: 1, gridColumnStart: 1, tableLayoutId: found.painted });
  expect(cell.rowLayoutId).toMatch(/-row-1$/);
  expect(cell.layoutId).toMatch(/-cell-1-1$/);
  expect(table).toEqual({ type: 'table', id: cell.tableId, layoutId: found.painted });
});

test('an image names the block it lies in', async () => {
  const page = await openFixture('having-images.docx', '.superdoc-inline-image, .superdoc-image-fragment');
  const found = await page.evaluate(() => {
    const ui = (window as unknown as { controller: { ui: Ui } }).controller.ui;
    const image = document.querySelector('.superdoc-inline-image, .superdoc-image-fragment')!;
    const box = image.getBoundingClientRect();
    return {
      entities: ui.viewport.contextAt({ x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) }).entities,
      blockIds: ui.document.extract().blocks.map((block) => block.nodeId),
    };
  });
  const image = found.entities.find((entity) => entity.type === 'image')!;
  expect(found.blockIds).toContain(image.blockId);
});
