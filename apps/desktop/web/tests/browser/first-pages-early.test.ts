// A long document's first pages are painted while its editor is still being
// built, from the first blocks of its main part: before the document is ready
// (search, the assistant and save still wait for the whole). They are the
// pages the whole document's layout draws, line for line and page for page;
// when the whole document is laid out the pages painted stay the same
// elements where they were, and the view does not move. The whole document
// is then the one a build that paints no early pages makes: the same editor
// document, the same styles, the same layout (the early pages' layout
// changes nothing the rest of the build reads, such as the styles' defaults
// a layout fills in). A document whose main part is short is built and laid
// out as before.
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, describe, expect, test } from 'vitest';
import { docxCorpus } from './harness';
import { useEnginePage } from './engine-page/build';
import { generatedContractDocument, generatedDocument } from '../../../../../bench/engine/documents.mjs';
import { docxPackage, paragraph } from '../docxPackage';

const corpus = docxCorpus();
const documentsDir = mkdtempSync(join(tmpdir(), 'vrel-first-pages-early-'));

const engine = useEnginePage(corpus, (docxCorpusDir) => {
  writeFileSync(join(documentsDir, 'long.docx'), generatedDocument(300));
  writeFileSync(join(documentsDir, 'contract.docx'), generatedContractDocument());
  writeFileSync(join(documentsDir, 'short.docx'), generatedDocument(40));
  // a long body and styles with no defaults of their own (which a layout fills in)
  let body = '';
  for (let i = 1; i <= 3000; i += 1) body += paragraph(`Paragraph ${i} of a document whose styles give no defaults, long enough to be read in parts`);
  writeFileSync(join(documentsDir, 'plain.docx'), docxPackage(body));
  return { '/generated/': documentsDir, '/corpus/': docxCorpusDir };
});

afterAll(() => rmSync(documentsDir, { recursive: true, force: true }));

// The converter chunk's own name for the converter class (it is not exported by its name).
const chunk = resolve(__dirname, '../../node_modules/superdoc/dist/chunks/SuperConverter-C_k6Kyxn.es.js');
const CONVERTER = /SuperConverter as (\w+)/.exec(readFileSync(chunk, 'utf8').slice(-20_000))?.[1] ?? 'SuperConverter';

interface Early {
  /** The controller's status and page count when the first page was painted. */
  status: string;
  totalPages: number;
  /** Each page painted then: its index and its lines (text and place on the page). */
  pages: string[];
  /** The first page's place in the window then, and after the view was scrolled. */
  top: number;
  scrolledTop: number;
  scrolled: number;
}

// Runs in the page: at the first page painted, notes the pages and their lines,
// keeps their elements, and scrolls the view a little way down.
const WATCH = () => {
  const own = window as unknown as { early?: Early; earlyPages?: Element[] };
  const linesOf = (page: Element) => {
    const top = page.getBoundingClientRect().top;
    return [...page.querySelectorAll('.superdoc-line')].map((line) => `${Math.round(line.getBoundingClientRect().top - top)}:${(line.textContent ?? '').trim()}`).join(' | ');
  };
  const pagesNow = () => [...document.querySelectorAll('[data-page-index]')];
  // the element that scrolls the pages
  const scrollerOf = (element: Element) => {
    for (let at = element.parentElement; at; at = at.parentElement) if (/(auto|scroll)/.test(getComputedStyle(at).overflowY) && at.scrollHeight > at.clientHeight) return at;
    return document.scrollingElement!;
  };
  (window as unknown as { scrollerOf: typeof scrollerOf }).scrollerOf = scrollerOf;
  (window as unknown as { pageLines: (count: number) => string[] }).pageLines = (count) =>
    pagesNow()
      .slice(0, count)
      .map((page) => `${(page as HTMLElement).dataset.pageIndex}: ${linesOf(page)}`);
  const observer = new MutationObserver(() => {
    const pages = pagesNow();
    if (pages.length === 0) return;
    observer.disconnect();
    const first = pages[0];
    const scroller = scrollerOf(first);
    const early: Early = {
      status: window.engineTest.state?.status ?? 'none',
      totalPages: window.engineTest.state?.totalPages ?? 0,
      pages: pages.map((page) => `${(page as HTMLElement).dataset.pageIndex}: ${linesOf(page)}`),
      top: first.getBoundingClientRect().top,
      scrolledTop: 0,
      scrolled: 0,
    };
    own.early = early;

    own.earlyPages = pages;
    requestAnimationFrame(() => {
      scroller.scrollTop = 120;
      early.scrolled = scroller.scrollTop;
      early.scrolledTop = first.getBoundingClientRect().top;
    });
  });
  observer.observe(document, { subtree: true, childList: true });
};

async function open(name: string) {
  const { page } = engine.session;
  await page.goto(`${engine.served.origin}/index.html`);
  await page.evaluate(WATCH);
  await page.evaluate(([url, file]) => void window.engineTest.open(url, file), [`/generated/${name}`, name]);
  await page.waitForFunction(() => window.engineTest.state?.status === 'ready' && window.engineTest.state.totalPages > 0, null, { timeout: 150_000 });
  // a later layout pass would paint again; give it a moment to come
  await page.waitForTimeout(1500);
  return page;
}

describe('a long document\'s first pages painted while it is built', () => {
  test.each(['long.docx', 'contract.docx'])('%s: painted before ready, they are the whole layout\'s pages, which keeps them where they were', async (name) => {
    const page = await open(name);
    const early = await page.evaluate(() => (window as unknown as { early: Early }).early);
    expect(early.status).toBe('loading');
    expect(early.totalPages).toBe(0);
    expect(early.pages.length).toBeGreaterThan(0);
    // every painted page has its lines
    for (const lines of early.pages) expect(lines.split(' | ').length, lines.slice(0, 80)).toBeGreaterThan(3);
    const after = await page.evaluate(
      ({ count }) => {
        const own = window as unknown as { earlyPages: Element[]; pageLines: (count: number) => string[]; scrollerOf(element: Element): Element };
        const now = [...document.querySelectorAll('[data-page-index]')];
        return {
          lines: own.pageLines(count),
          same: own.earlyPages.map((element, index) => element.isConnected && now[index] === element),
          top: own.earlyPages[0].getBoundingClientRect().top,
          scrolled: own.scrollerOf(own.earlyPages[0]).scrollTop,
          total: window.engineTest.state!.totalPages,
        };
      },
      { count: early.pages.length },
    );
    expect(after.total).toBeGreaterThan(early.pages.length);
    // the same line and page breaks, the same lines in the same places
    expect(after.lines).toEqual(early.pages);
    // the pages painted early are the very elements the whole layout shows, where they were
    expect(after.same).toEqual(early.pages.map(() => true));
    expect(early.scrolled).toBe(120);
    expect(after.scrolled).toBe(early.scrolled);
    expect(after.top).toBe(early.scrolledTop);
    console.log(`${name}: ${early.pages.length} pages painted before ready, of ${after.total}`);
  }, 300_000);

  test('a document with a short main part: its first page comes with the whole layout, as before', async () => {
    const page = await open('short.docx');
    const early = await page.evaluate(() => (window as unknown as { early: Early }).early);
    expect(early.status).toBe('ready');
  }, 300_000);
});

interface Whole {
  early: boolean;
  /** How the load failed, when it did. */
  failed?: string;
  doc: string;
  styles: string;
  numbering: string;
  pages: string[];
  blocks: string[];
}

/**
 * How the converter is set for a load: as it is, with no early pages (its
 * threshold for them out of reach), or with its thresholds lowered so that
 * any document is read in rounds of a few blocks, early pages asked for
 * after each.
 */
type Thresholds = 'as set' | 'none' | 'lowered';

/** Opens `path` (under the served folders) with the converter set so, and returns the whole document it ends with. */
async function whole(path: string, thresholds: Thresholds): Promise<Whole> {
  const { page } = engine.session;
  await page.goto(`${engine.served.origin}/index.html`);
  await page.evaluate(
    async ([url, file, converterName, set]) => {
      type BodyEditor = { options: { element?: HTMLElement | null } };
      const own = window as unknown as { bodyEditor?: BodyEditor; paintedBeforeReady?: boolean };
      const converter = (await window.engineTest.converterExport(converterName)) as Record<string, number>;
      if (set === 'none') converter.FIRST_PAGES_MIN_PART_LENGTH = Number.POSITIVE_INFINITY;
      if (set === 'lowered') {
        converter.FIRST_PAGES_MIN_PART_LENGTH = 0;
        converter.FIRST_PAGES_PART_LENGTH = 600;
        converter.FIRST_PAGES_PARSE_CHUNK_LENGTH = 500;
      }
      own.paintedBeforeReady = false;
      const observer = new MutationObserver(() => {
        if (!document.querySelector('[data-page-index]')) return;
        observer.disconnect();
        own.paintedBeforeReady = window.engineTest.state?.status !== 'ready';
      });
      observer.observe(document, { subtree: true, childList: true });
      const onEditorBeforeCreate = ({ editor }: { editor: BodyEditor }) => {
        const host = editor.options.element;
        if (host?.classList.contains('presentation-editor__hidden-host') && !host.classList.contains('presentation-editor__story-hidden-host')) own.bodyEditor ??= editor;
      };
      void window.engineTest.open(url, file, { onEditorBeforeCreate });
    },
    [`/${path}`, path.split('/').at(-1)!, CONVERTER, thresholds] as [string, string, string, Thresholds],
  );
  await page.waitForFunction(() => window.engineTest.state?.status === 'error' || (window.engineTest.state?.status === 'ready' && window.engineTest.state.totalPages > 0), null, {
    timeout: 150_000,
  });
  await page.waitForTimeout(1500);
  // (a document the engine fails to load: that it failed, and how)
  const failed = await page.evaluate(() => (window.engineTest.state?.status === 'error' ? JSON.stringify(window.engineTest.state.error ?? 'error') : null));
  if (failed !== null) return { early: false, failed, doc: '', styles: '', numbering: '', pages: [], blocks: [] };
  return page.evaluate(() => {
    type Fragment = { kind: string; blockId: string; fromLine?: number; toLine?: number; fromRow?: number; toRow?: number; x: number; y: number; width?: number; height?: number };
    type Snapshot = { layout: { pages: { size?: unknown; orientation?: unknown; fragments: Fragment[] }[] }; blocks: { id: string; kind: string }[] };
    const own = window as unknown as {
      paintedBeforeReady: boolean;
      bodyEditor: {
        getJSON(): unknown;
        converter: { translatedLinkedStyles: unknown; translatedNumbering: unknown };
        presentationEditor: { getLayoutSnapshot(): Snapshot };
      };
    };
    const { layout, blocks } = own.bodyEditor.presentationEditor.getLayoutSnapshot();
    const place = new Map(blocks.map((block, index) => [block.id, index]));
    const round = (value: number | undefined) => Math.round(value ?? 0);
    return {
      early: own.paintedBeforeReady,
      // (block ids are drawn at random for every load)
      doc: JSON.stringify(own.bodyEditor.getJSON()).replace(/"sdBlockId":"[^"]*"/g, '"sdBlockId":""'),
      styles: JSON.stringify(own.bodyEditor.converter.translatedLinkedStyles),
      numbering: JSON.stringify(own.bodyEditor.converter.translatedNumbering),
      pages: layout.pages.map(
        (page) =>
          `${JSON.stringify(page.size ?? null)} ${String(page.orientation ?? '')}: ` +
          page.fragments.map((f) => [f.kind, place.get(f.blockId), f.fromLine, f.toLine, f.fromRow, f.toRow, round(f.x), round(f.y), round(f.width), round(f.height)].join(':')).join(' '),
      ),
      blocks: blocks.map((block) => `${block.kind}:${JSON.stringify(block).length}`),
    };
  });
}

describe('the whole document after early pages', () => {
  test.each(['plain.docx', 'contract.docx'])('%s: the same document, styles and layout as a build that paints no early pages', async (name) => {
    const withEarly = await whole(`generated/${name}`, 'as set');
    const without = await whole(`generated/${name}`, 'none');
    expect(withEarly.early).toBe(true);
    expect(without.early).toBe(false);
    expect(withEarly.doc).toEqual(without.doc);
    expect(withEarly.styles).toEqual(without.styles);
    expect(withEarly.numbering).toEqual(without.numbering);
    expect(withEarly.blocks).toEqual(without.blocks);
    expect(withEarly.pages).toEqual(without.pages);
  }, 400_000);

  // Every corpus document read in rounds of a few blocks, each round's blocks laid out
  // (and painted when they fill more than a page) while the build goes on.
  test('every corpus document read in rounds: the same document, styles and layout as a build that paints no early pages', async () => {
    const names = readdirSync(corpus!).filter((name) => name.endsWith('.docx')).sort();
    expect(names.length).toBeGreaterThan(0);
    for (const name of names) {
      const inRounds = await whole(`corpus/${name}`, 'lowered');
      const without = await whole(`corpus/${name}`, 'none');
      expect(inRounds.failed, name).toEqual(without.failed);
      expect(inRounds.doc, name).toEqual(without.doc);
      expect(inRounds.styles, name).toEqual(without.styles);
      expect(inRounds.numbering, name).toEqual(without.numbering);
      expect(inRounds.blocks, name).toEqual(without.blocks);
      expect(inRounds.pages, name).toEqual(without.pages);
    }
  }, 900_000);
});
