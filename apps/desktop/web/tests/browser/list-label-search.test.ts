// The document search finds list labels on the engine page, in a contract of
// the Chinese template whose articles a list numbers 第一条 to 第十一条: a
// query for an article's label finds that article and paints the label, a
// step to it puts the caret at the start of its text, a pattern is tried on
// the labels too, and text matches are the text's own, as many, where they
// were, with a label's matches before its paragraph's text.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { docxCorpus } from './harness';
import { useEnginePage } from './engine-page/build';
import { installedFamilies, openGenerated } from './chinese-documents';
import { CONTRACT_ARTICLES, chineseContractDocument } from '../../../../../bench/engine/chinese-documents.mjs';

const corpus = docxCorpus();
const documentsDir = mkdtempSync(join(tmpdir(), 'vrel-list-label-search-'));

const engine = useEnginePage(corpus, () => {
  writeFileSync(join(documentsDir, 'contract.docx'), chineseContractDocument());
  return { '/generated/': documentsDir };
});

afterAll(() => rmSync(documentsDir, { recursive: true, force: true }));

interface Match {
  from: number;
  to: number;
  text: string;
  ranges: unknown[];
  label?: { start: number; end: number };
}
interface PageController {
  search(query: string): void;
  moveSearch(step: number): void;
  engine: { search(query: string): Match[] };
  extractDocument(): { blocks: { nodeId: string; type: string; text: string; label?: string }[] };
}

beforeAll(async () => {
  if (corpus === null) return;
  // Lists the engine instance, as under WebDriver, for the editor's selection.
  await engine.session.page.addInitScript(() => {
    (window as unknown as { __VREL_AUTOMATION__: unknown }).__VREL_AUTOMATION__ = { engines: new Map(), controllers: new Map() };
  });
  await openGenerated(engine, 'contract.docx', installedFamilies());
}, 180_000);

const search = async (query: string) => {
  const { page } = engine.session;
  await page.evaluate((q) => (window as unknown as { controller: PageController }).controller.search(q), query);
  await page.waitForFunction((q) => window.engineTest.state?.searchQuery === q && !window.engineTest.state.searchPending, query, { timeout: 30_000 });
  return page.evaluate(() => ({ total: window.engineTest.state!.searchTotal, index: window.engineTest.state!.searchIndex }));
};

/** The painted highlights: each range's text, whether it lies in a list label, and its line's text. */
const painted = () =>
  engine.session.page.evaluate(() => {
    const ranges = (name: string) =>
      [...(CSS.highlights.get(name) ?? [])].map((range) => {
        const element = (range as Range).startContainer.parentElement;
        return { text: range.toString(), inLabel: Boolean(element?.closest('.superdoc-paragraph-marker')), line: (element?.closest('.superdoc-line')?.textContent ?? '').replace(/\s+/g, ' ').trim() };
      });
    return { current: ranges('superdoc-active-search-match'), other: ranges('superdoc-search-match') };
  });

// Each painted line and where it stands, in whole pixels.
const paintedLines = () =>
  engine.session.page.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>('.superdoc-page .superdoc-line')].map((line) => {
      const box = line.getBoundingClientRect();
      return `${Math.round(box.left)},${Math.round(box.top)} ${line.textContent}`;
    }),
  );

/** The editor's selection: collapsed or not, its paragraph's text and where in it the selection starts. */
const caret = () =>
  engine.session.page.evaluate(() => {
    type Engine = { activeEditor: { state: { selection: { empty: boolean; $from: { parent: { textContent: string }; parentOffset: number } } } } };
    const automation = (window as unknown as { __VREL_AUTOMATION__: { engines: Map<Element, Engine> } }).__VREL_AUTOMATION__;
    const { selection } = [...automation.engines.values()][0].activeEditor.state;
    return { empty: selection.empty, paragraph: selection.$from.parent.textContent, offset: selection.$from.parentOffset };
  });

const rawMatches = (query: string) =>
  engine.session.page.evaluate((q) => (window as unknown as { controller: PageController }).controller.engine.search(q), query);
const blocks = () => engine.session.page.evaluate(() => (window as unknown as { controller: PageController }).controller.extractDocument().blocks);

describe('a search for an article’s label', () => {
  test('第三条 finds the third article, paints its label, and a step there puts the caret at the start of its heading', async () => {
    const lines = await paintedLines();
    expect(await search('第三条')).toEqual({ total: 1, index: -1 });
    await expect.poll(painted, { timeout: 20_000 }).toEqual({ current: [], other: [{ text: '第三条', inLabel: true, line: `第三条 ${CONTRACT_ARTICLES[2]}` }] });
    const { page } = engine.session;
    await page.evaluate(() => (window as unknown as { controller: PageController }).controller.moveSearch(1));
    await page.waitForFunction(() => window.engineTest.state?.searchIndex === 0, null, { timeout: 30_000 });
    await expect.poll(painted, { timeout: 20_000 }).toEqual({ current: [{ text: '第三条', inLabel: true, line: `第三条 ${CONTRACT_ARTICLES[2]}` }], other: [] });
    expect(await caret()).toEqual({ empty: true, paragraph: CONTRACT_ARTICLES[2], offset: 0 });
    // Painting a label moves no line.
    expect(await paintedLines()).toEqual(lines);
  });

  test('a part of a label is painted over its own characters; a pattern is tried on the labels too', async () => {
    expect(await search('十一')).toEqual({ total: 1, index: -1 });
    await expect.poll(painted, { timeout: 20_000 }).toEqual({ current: [], other: [{ text: '十一', inLabel: true, line: `第十一条 ${CONTRACT_ARTICLES[10]}` }] });
    // 第十一条 has two characters between 第 and 条.
    expect((await search('/第.条/')).total).toBe(10);
    expect((await search('/第..条/')).total).toBe(1);
  });
});

describe('text matches stay the text’s own', () => {
  test('as many as the text holds, with text ranges, where the text has them; a label’s matches come before its paragraph’s', async () => {
    const text = (await blocks()).map((block) => block.text);
    const occurrences = (query: string) => text.reduce((n, t) => n + t.split(query).length - 1, 0);
    for (const query of ['租金', '违约', '根据本合同', 'ISO9001']) {
      const found = await rawMatches(query);
      expect(found.length, query).toBe(occurrences(query));
      expect(found.every((match) => match.label === undefined && match.ranges.length > 0 && match.text === query), query).toBe(true);
    }
    // 条 is in every label and nowhere in the text.
    const articles = await rawMatches('条');
    expect(articles.map((match) => [match.text, match.label])).toEqual(CONTRACT_ARTICLES.map((_, i) => ['条', { start: i === 10 ? 3 : 2, end: i === 10 ? 4 : 3 }]));
    // 一 is in two labels and one table cell: all in document order.
    const ones = await rawMatches('一');
    expect(ones.map((match) => Boolean(match.label))).toEqual([true, true, false]);
    expect(ones.filter((match) => !match.label)).toHaveLength(occurrences('一'));
    // The first article's label, then its heading's text.
    const first = await rawMatches('/第一条|合同标的/');
    expect(first.map((match) => match.text)).toEqual(['第一条', '合同标的']);
    expect(first[1].from - first[0].from).toBeLessThan(4);
  });
});

describe('a match in a label after the document changed', () => {
  test('still goes to the start of its paragraph', async () => {
    expect(await search('第三条')).toEqual({ total: 1, index: -1 });
    const { page } = engine.session;
    // A paragraph written in before the title moves every article on.
    await page.evaluate(() => {
      const controller = (window as unknown as { controller: import('../../documents/SuperDocController').SuperDocController }).controller;
      const extracted = controller.extractDocument();
      controller.applyDocumentActions({
        schemaVersion: 'vrel-document-actions/1.2',
        actionId: 'act_before_title',
        summary: '插入段落',
        expectedRevision: extracted.revision,
        operations: [{ id: 'a', op: 'create.paragraph', target: { kind: 'block', nodeType: 'paragraph', nodeId: extracted.blocks[0].nodeId }, args: { position: 'before', text: '补充说明文字' } }],
      });
    });
    await page.waitForFunction(() => window.engineTest.state?.dirty === true, null, { timeout: 10_000 });
    await page.evaluate(() => (window as unknown as { controller: PageController }).controller.moveSearch(1));
    await page.waitForFunction(() => window.engineTest.state?.searchIndex === 0, null, { timeout: 30_000 });
    expect(await caret()).toEqual({ empty: true, paragraph: CONTRACT_ARTICLES[2], offset: 0 });
  });
});
