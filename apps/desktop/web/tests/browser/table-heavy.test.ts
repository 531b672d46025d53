// A long table-heavy document on the engine page: the off-screen editor copy
// is not laid out while the editor is built, yet stays focusable and
// selectable afterwards, and its view draws the document once; measuring
// gives the page back while it runs; and the document comes out whole, with
// one page count.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, expect, test } from 'vitest';
import { docxCorpus } from './harness';
import { useEnginePage } from './engine-page/build';
import { generatedTableHeavyDocument } from '../../../../../bench/engine/documents.mjs';

const corpus = docxCorpus();
const TABLES = 20;
const documentsDir = mkdtempSync(join(tmpdir(), 'vrel-table-heavy-'));

const engine = useEnginePage(corpus, () => {
  writeFileSync(join(documentsDir, 'tables.docx'), generatedTableHeavyDocument({ tables: TABLES }));
  return { '/generated/': documentsDir };
});

afterAll(() => rmSync(documentsDir, { recursive: true, force: true }));

interface Seen {
  /** Whether the off-screen host had a box each time its width was read. */
  widthReads: boolean[];
  /** When a timer got its turn, and when text was measured (page time). */
  turns: number[];
  measured: { first: number; last: number };
  counts: number[];
  /** How many paragraph elements were made while the document loaded. */
  paragraphsMade: number;
}

// Installed before the open: notes how the off-screen host was styled when
// the editor read its layout, when text was measured, when a timer got its
// turn and how many paragraph elements were made.
const WATCH = () => {
  const seen: Seen = { widthReads: [], turns: [], measured: { first: Infinity, last: -Infinity }, counts: [], paragraphsMade: 0 };
  (window as unknown as { tableHeavySeen: Seen }).tableHeavySeen = seen;
  const own = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetWidth')!;
  Object.defineProperty(HTMLElement.prototype, 'offsetWidth', {
    configurable: true,
    get(this: HTMLElement) {
      if (this.classList.contains('presentation-editor__hidden-host')) seen.widthReads.push(getComputedStyle(this.parentElement!).display !== 'none');
      return own.get!.call(this);
    },
  });
  const measure = CanvasRenderingContext2D.prototype.measureText;
  CanvasRenderingContext2D.prototype.measureText = function measureText(text) {
    const now = performance.now();
    seen.measured.first = Math.min(seen.measured.first, now);
    seen.measured.last = now;
    return measure.call(this, text);
  };
  const createElement = Document.prototype.createElement;
  Document.prototype.createElement = function (this: Document, name: string, options?: ElementCreationOptions) {
    if (name.toLowerCase() === 'p') seen.paragraphsMade += 1;
    return createElement.call(this, name, options);
  } as typeof Document.prototype.createElement;
  window.engineTest.watchTurns(seen);
};

test('a table-heavy document: the off-screen copy is not laid out while built, measuring gives the page back, the text is whole', async () => {
  const { page } = engine.session;
  await page.goto(`${engine.served.origin}/index.html`);
  await page.evaluate(WATCH);
  await page.evaluate(() => void window.engineTest.open('/generated/tables.docx', 'tables.docx'));
  await page.waitForFunction(() => window.engineTest.state?.status === 'ready' && window.engineTest.state.totalPages > 0, null, { timeout: 170_000 });
  await page.waitForTimeout(1500);
  const seen = await page.evaluate(() => (window as unknown as { tableHeavySeen: Seen }).tableHeavySeen);
  const paragraphs = await page.evaluate(() => document.querySelectorAll('.presentation-editor__hidden-host .ProseMirror p').length);

  // The editor reads the host's width while it is built: the host was not rendered then.
  expect(seen.widthReads.length).toBeGreaterThan(0);
  expect(seen.widthReads.every((rendered) => !rendered)).toBe(true);
  // One measuring task held the page throughout before: no timer turn between the first and the last measurement
  // (how many turns there are now depends on the machine, hence a low bound).
  const turnsWhileMeasuring = seen.turns.filter((at) => at > seen.measured.first && at < seen.measured.last).length;
  expect(turnsWhileMeasuring).toBeGreaterThanOrEqual(3);
  expect(seen.counts).toHaveLength(1);
  // The copy is drawn once, after the load's passes: drawing it before them drew it again with their changes,
  // and making the view on the document itself and then adding the node views drew every paragraph a third time.
  expect(paragraphs).toBeGreaterThan(TABLES * 10);
  expect(seen.paragraphsMade).toBeLessThan(paragraphs * 1.2);
  expect(seen.counts[0]).toBeGreaterThan(TABLES);

  // Afterwards the copy is laid out on demand: it takes focus and a selection has its text.
  const after = await page.evaluate(() => {
    const host = document.querySelector<HTMLElement>('.presentation-editor__hidden-host')!;
    const editor = host.querySelector<HTMLElement>('.ProseMirror')!;
    editor.focus({ preventScroll: true });
    const walker = document.createTreeWalker(editor, NodeFilter.SHOW_TEXT, { acceptNode: (node) => (node.textContent?.includes('T3 C0') ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP) });
    const text = walker.nextNode()!;
    const start = text.textContent!.indexOf('T3 C0');
    getSelection()!.setBaseAndExtent(text, start, text, start + 5);
    // The range's own text and box: the copy's contents are invisible (they are no Tab stops), so the
    // selection's rendered text is empty, but a copy laid out on demand gives the range a box.
    const range = getSelection()!.getRangeAt(0);
    return {
      visibility: getComputedStyle(host).getPropertyValue('content-visibility'),
      focused: editor.contains(document.activeElement),
      selected: range.toString(),
      laidOut: range.getBoundingClientRect().width > 0,
    };
  });
  expect(after).toEqual({ visibility: 'auto', focused: true, selected: 'T3 C0', laidOut: true });

  // The whole text: every table's heading and first cell, once each.
  for (const query of ['Table 1', `T${TABLES - 1} C0`, `T${TABLES - 2}nn C1`]) {
    await page.evaluate((q) => (window as unknown as { controller: { search(q: string): void } }).controller.search(q), query);
    await page.waitForFunction((q) => window.engineTest.state?.searchQuery === q && !window.engineTest.state.searchPending, query, { timeout: 30_000 });
    expect(await page.evaluate(() => window.engineTest.state!.searchTotal), query).toBe(query === 'Table 1' ? 11 : 1);
  }
});
