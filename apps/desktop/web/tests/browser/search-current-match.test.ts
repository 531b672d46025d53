// The search's current match on the engine page: stepping marks exactly the
// match gone to as the current one and a new search starts without one; a
// match gone to before a long document's layout is whole is scrolled to once
// its page is laid out; and a selection captured in the read-only view is
// restored.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, test } from 'vitest';
import { docxCorpus } from './harness';
import { useEnginePage } from './engine-page/build';
import { generatedDocument } from '../../../../../bench/engine/documents.mjs';

const corpus = docxCorpus();
const documentsDir = mkdtempSync(join(tmpdir(), 'vrel-search-match-'));
// Long enough that its first pages are laid out before the rest (each page
// opens with a heading "Section N" and holds six paragraphs).
const PAGES = 60;

const engine = useEnginePage(corpus, () => {
  writeFileSync(join(documentsDir, 'long.docx'), generatedDocument(PAGES));
  writeFileSync(join(documentsDir, 'short.docx'), generatedDocument(6));
  return { '/generated/': documentsDir };
});

afterAll(() => rmSync(documentsDir, { recursive: true, force: true }));

interface PageController {
  search(query: string): void;
  moveSearch(step: number): void;
  restoreSelection(target: unknown): { success: boolean; reason?: string } | null;
  captureCurrentDocumentTarget(): unknown;
}

async function open(name: string) {
  const { page } = engine.session;
  await page.goto(`${engine.served.origin}/index.html`);
  await page.evaluate(([url, file]) => window.engineTest.open(url, file), [`/generated/${name}`, name]);
  await page.waitForFunction(() => window.engineTest.state?.status === 'ready' && (window.engineTest.state?.totalPages ?? 0) > 0, null, { timeout: 120_000 });
}

/** The painted highlights: the current match's and the others', each as the text of the line it lies on. */
const painted = () =>
  engine.session.page.evaluate(() => {
    const lines = (name: string) =>
      [...(CSS.highlights.get(name) ?? [])].map((range) => (range as Range).startContainer.parentElement?.closest('.superdoc-line')?.textContent?.trim() ?? '');
    return { current: lines('superdoc-active-search-match'), other: lines('superdoc-search-match') };
  });

const searchAndWait = async (query: string) => {
  const { page } = engine.session;
  await page.evaluate((q) => (window as unknown as { controller: PageController }).controller.search(q), query);
  await page.waitForFunction((q) => window.engineTest.state?.searchQuery === q && !window.engineTest.state.searchPending, query, { timeout: 30_000 });
};

const move = async (step: number, index: number) => {
  const { page } = engine.session;
  await page.evaluate((s) => (window as unknown as { controller: PageController }).controller.moveSearch(s), step);
  await page.waitForFunction((i) => window.engineTest.state?.searchIndex === i, index, { timeout: 30_000 });
};

describe('the current match', () => {
  test('is the match gone to, alone, and a new search starts without one', async () => {
    await open('short.docx');
    const { page } = engine.session;
    await searchAndWait('Section');
    expect(await page.evaluate(() => window.engineTest.state!.searchTotal)).toBe(6);
    // Before any step every match is painted alike.
    await expect.poll(painted, { timeout: 20_000 }).toMatchObject({ current: [] });
    for (const [step, index, line] of [
      [1, 0, 'Section 1'],
      [1, 1, 'Section 2'],
      [-1, 0, 'Section 1'],
      [-1, 5, 'Section 6'],
    ] as const) {
      await move(step, index);
      await expect.poll(async () => (await painted()).current, { timeout: 20_000 }).toEqual([line]);
      expect((await painted()).other).not.toContain(line);
    }
    await searchAndWait('Sect');
    await expect.poll(painted, { timeout: 20_000 }).toMatchObject({ current: [] });
    await expect.poll(async () => (await painted()).other.length, { timeout: 20_000 }).toBeGreaterThan(0);
  });

  test('gone to before the layout is whole is scrolled to once its page is there', async () => {
    const { page } = engine.session;
    await page.goto(`${engine.served.origin}/index.html`);
    const target = `Section ${PAGES - 3}`;
    // Right at the ready report: the document can be searched, but no page is laid out yet.
    await page.evaluate((query) => {
      // Lists the engine instance, as under WebDriver, for the scroll position of its pages.
      (window as unknown as { __VREL_AUTOMATION__: unknown }).__VREL_AUTOMATION__ = { engines: new Map(), controllers: new Map() };
      const seen = ((window as unknown as { atReadySeen: unknown }).atReadySeen = { pages: -1, painted: -1 });
      window.engineTest.atReady = () => {
        const controller = (window as unknown as { controller: PageController }).controller;
        seen.pages = window.engineTest.state!.totalPages;
        seen.painted = document.querySelectorAll('.superdoc-page').length;
        controller.search(query);
        controller.moveSearch(1);
      };
    }, target);
    await page.evaluate(() => window.engineTest.open('/generated/long.docx', 'long.docx'));
    await page.waitForFunction(() => (window.engineTest.state?.totalPages ?? 0) > 0, null, { timeout: 120_000 });
    expect(await page.evaluate(() => (window as unknown as { atReadySeen: unknown }).atReadySeen)).toEqual({ pages: 0, painted: 0 });
    expect(await page.evaluate(() => ({ index: window.engineTest.state!.searchIndex, total: window.engineTest.state!.searchTotal }))).toEqual({ index: 0, total: 1 });
    // The heading's line is in the view of the pages.
    const inView = (heading: string) =>
      page.evaluate((text) => {
        const line = [...document.querySelectorAll('.superdoc-page .superdoc-line')].find((element) => element.textContent?.trim() === text);
        const automation = (window as unknown as { __VREL_AUTOMATION__: { engines: Map<Element, { activeEditor?: { presentationEditor?: { scrollContainer?: HTMLElement } } }> } }).__VREL_AUTOMATION__;
        const scroller = [...automation.engines.values()][0]?.activeEditor?.presentationEditor?.scrollContainer;
        if (!line || !scroller) return false;
        const box = line.getBoundingClientRect();
        const view = scroller.getBoundingClientRect();
        return box.top >= view.top && box.bottom <= view.bottom;
      }, heading);
    await expect.poll(() => inView(target), { timeout: 60_000 }).toBe(true);
    await expect.poll(async () => (await painted()).current, { timeout: 20_000 }).toEqual([target]);
  });
});

describe('a selection captured in the read-only view', () => {
  test('is restored', async () => {
    await open('short.docx');
    const { page } = engine.session;
    const outcome = await page.evaluate(() => {
      const controller = (window as unknown as { controller: PageController & { engine: { goToSearchResult(m: unknown): void } } }).controller;
      // Select a word, as the search does, and take it as the context menu does.
      const match = (controller as unknown as { engine: { search(q: string): unknown[] } }).engine.search('committee')[0];
      controller.engine.goToSearchResult(match);
      const target = controller.captureCurrentDocumentTarget() as { kind: string; quotedText: string } | null;
      return { kind: target?.kind, text: target?.quotedText, restored: target ? controller.restoreSelection(target) : null };
    });
    expect(outcome).toEqual({ kind: 'selection', text: 'committee', restored: { success: true } });
  });
});
