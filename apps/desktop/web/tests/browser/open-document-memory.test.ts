// What an open document keeps in the page once it is laid out, read from a
// heap snapshot of the page: the layout's caches (block measures, table cell
// metrics, table widths) key their entries by short digests, not by texts that
// hold the blocks' content, so they do not hold the document's text again;
// and the body part's text is let go once the body is converted.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, test } from 'vitest';
import { docxCorpus } from './harness';
import { useEnginePage } from './engine-page/build';
import { docxPackage } from '../docxPackage';
import { HeapSnapshotReader, type HeapGraph } from '../../../../../bench/engine/heap-snapshot.mjs';

const corpus = docxCorpus();
const documentsDir = mkdtempSync(join(tmpdir(), 'vrel-open-document-memory-'));

// Every paragraph and cell has text of its own (no two alike), long enough
// that a key holding it stands out.
const words = (seed: number, count: number) => Array.from({ length: count }, (_, at) => `w${seed}x${at}`).join(' ');
const PARAGRAPHS = 40;
const ROWS = 16;
const COLUMNS = 3;
const para = (text: string) => `<w:p><w:r><w:t xml:space="preserve">${text}</w:t></w:r></w:p>`;
const table = () => {
  let xml = `<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid>${'<w:gridCol w:w="3000"/>'.repeat(COLUMNS)}</w:tblGrid>`;
  for (let r = 0; r < ROWS; r += 1) {
    xml += '<w:tr>';
    for (let c = 0; c < COLUMNS; c += 1) xml += `<w:tc><w:tcPr><w:tcW w:w="3000" w:type="dxa"/></w:tcPr>${para(words(1000 + r * COLUMNS + c, 30))}</w:tc>`;
    xml += '</w:tr>';
  }
  return `${xml}</w:tbl>`;
};
const paragraphs = Array.from({ length: PARAGRAPHS }, (_, at) => words(at, 60));
const TEXT_LENGTH = paragraphs.join('').length + ROWS * COLUMNS * words(1000, 30).length;

const engine = useEnginePage(
  corpus,
  () => {
    writeFileSync(join(documentsDir, 'texts.docx'), docxPackage(`${paragraphs.map(para).join('')}${table()}${para('end')}`));
    return { '/generated/': documentsDir };
  },
  { minify: false },
);

afterAll(() => rmSync(documentsDir, { recursive: true, force: true }));

const STRING_TYPES = new Set(['string', 'concatenated string', 'sliced string']);

/**
 * Bytes of a Map's keys that are strings: the strings its table holds
 * directly (its values are objects), with the parts of those made of others.
 */
function stringKeyBytes(g: HeapGraph, map: number): number {
  let bytes = 0;
  const seen = new Set<number>();
  const take = (n: number) => {
    if (seen.has(n) || !STRING_TYPES.has(g.nodeTypeName(n))) return;
    seen.add(n);
    bytes += g.size[n];
    for (const { to } of g.edgesOf(n)) take(to);
  };
  for (const table of g.follow(map, 'table')) for (const { to } of g.edgesOf(table)) take(to);
  return bytes;
}

describe('an open document in the page', () => {
  test("neither the layout's caches nor the view hold the document's text", async () => {
    const { page, context } = engine.session;
    await page.goto(`${engine.served.origin}/index.html`);
    await page.evaluate(() => void window.engineTest.open('/generated/texts.docx', 'texts.docx'));
    await page.waitForFunction(() => window.engineTest.state?.status === 'ready' && window.engineTest.state.totalPages > 0, null, { timeout: 110_000 });
    await page.waitForTimeout(1500);

    const cdp = await context.newCDPSession(page);
    await cdp.send('HeapProfiler.enable');
    await cdp.send('HeapProfiler.collectGarbage');
    const reader = new HeapSnapshotReader();
    cdp.on('HeapProfiler.addHeapSnapshotChunk', ({ chunk }) => reader.write(chunk));
    await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
    await cdp.detach();
    const g = reader.end();

    // The body's block measures, the table cell metrics and the table widths
    // (the header and footer measure caches hold nothing here).
    const caches = [...g.nodesNamed('MeasureCache'), ...g.nodesNamed('LruCache')].flatMap((owner) => g.follow(owner, 'cache'));
    expect(caches.length).toBeGreaterThanOrEqual(3);
    const held = caches.map((cache) => stringKeyBytes(g, cache));
    // Entries were made for this document.
    expect(held.reduce((a, b) => a + b, 0)).toBeGreaterThan(0);
    for (const bytes of held) expect(bytes).toBeLessThan(TEXT_LENGTH / 4);

    // Nor does anything keep the body part's text (the page's scripts are the
    // only texts of its size).
    const bodyTexts = [];
    for (let n = 0; n < g.count; n += 1) {
      if (!STRING_TYPES.has(g.nodeTypeName(n))) continue;
      const name = g.nodeName(n);
      if (name.startsWith('<?xml') && name.includes('<w:document')) bodyTexts.push(name.length);
    }
    expect(bodyTexts).toEqual([]);
  });
});
