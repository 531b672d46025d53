// A long document's first layout on the engine page: its first pages are
// painted before the whole document is converted (a long main part's while
// its editor is still being built, from its first blocks), on their own
// section's page; the rest is converted in slices that give the page back; and what
// follows is the whole document exactly as a conversion done at once gives it
// (the engine's own conversion stood in for by one that runs at once). A view
// closed during its load stops there (converting, measuring, or asked for a
// further layout) and leaves nothing behind; a document changed meanwhile ends
// laid out as changed.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, describe, expect, test } from 'vitest';
import { docxCorpus } from './harness';
import { useEnginePage } from './engine-page/build';
import { docxPackage } from '../docxPackage';
import { generatedContractDocument } from '../../../../../bench/engine/documents.mjs';

const corpus = docxCorpus();
const documentsDir = mkdtempSync(join(tmpdir(), 'vrel-layout-slices-'));

// The converter chunk's own name for its conversion into laid-out blocks.
const chunk = resolve(__dirname, '../../node_modules/superdoc/dist/chunks/SuperConverter-C_k6Kyxn.es.js');
const CONVERSION = /toFlowBlocks as (\w+)/.exec(readFileSync(chunk, 'utf8').slice(-20_000))?.[1] ?? 'toFlowBlocks';

// 300 paragraphs on landscape pages, then 300 on the body's letter pages: the
// first section ends well after the first pages' blocks, so only the whole
// document's sections give the first pages their landscape page.
function twoSections(): Uint8Array {
  const landscape =
    '<w:sectPr><w:pgSz w:w="15840" w:h="12240" w:orient="landscape"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="720" w:footer="720" w:gutter="0"/></w:sectPr>';
  let body = '';
  for (let i = 1; i <= 600; i += 1) body += `<w:p>${i === 300 ? `<w:pPr>${landscape}</w:pPr>` : ''}<w:r><w:t>Paragraph ${i} of two sections</w:t></w:r></w:p>`;
  return docxPackage(body);
}

const engine = useEnginePage(corpus, () => {
  writeFileSync(join(documentsDir, 'contract.docx'), generatedContractDocument());
  writeFileSync(join(documentsDir, 'sections.docx'), twoSections());
  return { '/generated/': documentsDir };
});

afterAll(() => rmSync(documentsDir, { recursive: true, force: true }));

type Act = 'none' | 'destroy-converting' | 'destroy-painted' | 'destroy-converted' | 'change-destroy' | 'change-painted';

interface Seen {
  /** Top-level nodes of the converted document, conversion steps taken, and how many when the first page was painted. */
  nodes: number;
  steps: number;
  stepsAtFirstPaint: number;
  /** When the conversion began, the first page was painted and the conversion ended (page time); the first page's box then. */
  began: number;
  firstPaint: number;
  converted: number;
  firstPageBox: number[];
  counts: number[];
  /** When a timer got its turn; long tasks as [start, length]. */
  turns: number[];
  tasks: number[][];
  /** Steps when the view was destroyed; what happened after: changes to its pages, errors, text measured, JSON made. */
  stepsAtDestroy: number;
  paintedAfterDestroy: number;
  errorsAfterDestroy: string[];
  measuredAfterDestroy: number;
  jsonAfterDestroy: number;
}

interface Loaded {
  seen: Seen;
  totalPages: number;
  /** Each page of the layout: its size and its fragments, blocks named by their place in the list of blocks. */
  pages: string[];
  /** Each laid-out block's kind and text. */
  blocks: string[];
  pageTexts: string[];
  firstPageBox: number[];
}

// Runs in the page: watches the load (the conversion's steps, the first paint,
// timer turns, long tasks, page counts), does what `act` says at its moment,
// and opens the document. With `oneGo` the engine's conversion steps are
// stood in for by its conversion done at once.
const OPEN = async ([url, name, conversionName, oneGo, act]: [string, string, string, boolean, Act]) => {
  type Node = { isText: boolean };
  type BodyEditor = {
    options: { element?: HTMLElement | null };
    state: { doc: { descendants(visit: (node: Node, pos: number) => boolean): void }; tr: { insertText(text: string, at: number): unknown } };
    view: { dispatch(tr: unknown): void };
  };
  type Conversion = ((doc: unknown, options: object) => unknown) & {
    steps: (doc: { content?: unknown[] }, options: object) => Generator<undefined, unknown, undefined>;
  };
  const seen: Seen = {
    nodes: 0,
    steps: 0,
    stepsAtFirstPaint: -1,
    began: 0,
    firstPaint: 0,
    converted: 0,
    firstPageBox: [],
    counts: [],
    turns: [],
    tasks: [],
    stepsAtDestroy: -1,
    paintedAfterDestroy: 0,
    errorsAfterDestroy: [],
    measuredAfterDestroy: 0,
    jsonAfterDestroy: 0,
  };
  const own = window as unknown as { layoutSeen: Seen; bodyEditor?: BodyEditor; controller: { destroy(): void } };
  own.layoutSeen = seen;

  let destroyed = false;
  const measureText = CanvasRenderingContext2D.prototype.measureText;
  CanvasRenderingContext2D.prototype.measureText = function (this: CanvasRenderingContext2D, text: string) {
    if (destroyed) seen.measuredAfterDestroy += 1;
    return measureText.call(this, text);
  };
  const destroy = () => {
    const host = document.querySelector('.presentation-editor__pages');
    if (host) new MutationObserver((records) => (seen.paintedAfterDestroy += records.length)).observe(host, { subtree: true, childList: true, attributes: true });
    window.addEventListener('error', (event) => seen.errorsAfterDestroy.push(String(event.message)));
    window.addEventListener('unhandledrejection', (event) => seen.errorsAfterDestroy.push(String(event.reason)));
    const error = console.error;
    console.error = (...args: unknown[]) => {
      seen.errorsAfterDestroy.push(args.map(String).join(' '));
      error(...args);
    };
    const editor = own.bodyEditor as unknown as { getJSON(): unknown };
    const getJSON = editor.getJSON.bind(editor);
    editor.getJSON = () => {
      seen.jsonAfterDestroy += 1;
      return getJSON();
    };
    seen.stepsAtDestroy = seen.steps;
    destroyed = true;
    own.controller.destroy();
  };
  const change = () => {
    const editor = own.bodyEditor!;
    let at = -1;
    editor.state.doc.descendants((node, pos) => {
      if (at < 0 && node.isText) at = pos;
      return at < 0;
    });
    editor.view.dispatch(editor.state.tr.insertText('Changed meanwhile ', at));
  };

  // A change asked for at the first paint while the editor is still being built (a long
  // document's first pages) waits for the whole document's conversion to begin.
  let changeWaiting = false;
  const changeNow = () => {
    change();
    // closed a frame later: the change's layout pass is asked for while this one runs
    if (act === 'change-destroy') requestAnimationFrame(() => setTimeout(destroy, 0));
  };
  const conversion = (await window.engineTest.converterExport(conversionName)) as Conversion;
  const steps = conversion.steps;
  conversion.steps = function* (doc, options) {
    // a long document's first pages, converted on their own while its editor is built: not watched
    if ((doc.content?.length ?? 0) <= 320) return yield* steps(doc, options);
    seen.nodes = doc.content?.length ?? 0;
    if (changeWaiting) {
      changeWaiting = false;
      setTimeout(changeNow, 0);
    }
    seen.began = performance.now();
    if (oneGo) return conversion(doc, { ...options, firstBlocks: undefined });
    const inner = steps(doc, options);
    try {
      for (;;) {
        const next = inner.next();
        if (next.done) {
          seen.converted = performance.now();
          if (act === 'destroy-converted') setTimeout(destroy, 0);
          return next.value;
        }
        seen.steps += 1;
        if (act === 'destroy-converting' && seen.steps === 20) setTimeout(destroy, 0);
        yield;
      }
    } finally {
      inner.return(undefined);
    }
  };

  new MutationObserver(() => {
    if (seen.firstPaint || !document.querySelector('[data-page-index]')) return;
    seen.firstPaint = performance.now();
    seen.stepsAtFirstPaint = seen.steps;
    const first = document.querySelector<HTMLElement>('[data-page-index="0"]');
    if (first) seen.firstPageBox = [first.offsetWidth, first.offsetHeight];
    if (act === 'destroy-painted') destroy();
    if (act === 'change-painted' || act === 'change-destroy') {
      if (seen.began) changeNow();
      else changeWaiting = true;
    }
  }).observe(document, { subtree: true, childList: true });
  window.engineTest.watchTurns(seen);
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) seen.tasks.push([entry.startTime, entry.duration]);
  }).observe({ type: 'longtask', buffered: true });

  const onEditorBeforeCreate = ({ editor }: { editor: BodyEditor }) => {
    const host = editor.options.element;
    if (host?.classList.contains('presentation-editor__hidden-host') && !host.classList.contains('presentation-editor__story-hidden-host')) own.bodyEditor ??= editor;
  };
  void window.engineTest.open(url, name, { onEditorBeforeCreate });
};

// Runs in the page once the document is in: the layout and what is on screen.
const RESULT = () => {
  type Fragment = { kind: string; blockId: string; fromLine?: number; toLine?: number; fromRow?: number; toRow?: number; x: number; y: number; width?: number; height?: number };
  type Snapshot = { layout: { pages: { size?: unknown; orientation?: unknown; fragments: Fragment[] }[] }; blocks: { id: string; kind: string }[] };
  const own = window as unknown as { layoutSeen: Seen; bodyEditor: { presentationEditor: { getLayoutSnapshot(): Snapshot } } };
  const { layout, blocks } = own.bodyEditor.presentationEditor.getLayoutSnapshot();
  const place = new Map(blocks.map((block, index) => [block.id, index]));
  /** The text of every run in a block, in reading order (a table cell names its first paragraph twice). */
  const textOf = (block: unknown) => {
    const out: string[] = [];
    const pending: unknown[] = [block];
    while (pending.length > 0) {
      const value = pending.pop();
      if (!value || typeof value !== 'object') continue;
      const runs = (value as { runs?: { text?: unknown }[] }).runs;
      if (Array.isArray(runs)) for (const run of runs) if (typeof run.text === 'string') out.push(run.text);
      const children = Array.isArray(value) ? value : Object.entries(value).filter(([key]) => key !== 'runs' && !(key === 'paragraph' && 'blocks' in value)).map(([, child]) => child);
      for (let i = children.length - 1; i >= 0; i -= 1) pending.push(children[i]);
    }
    return out.join('');
  };
  const round = (value: number | undefined) => Math.round(value ?? 0);
  const first = document.querySelector<HTMLElement>('[data-page-index="0"]');
  return {
    seen: own.layoutSeen,
    totalPages: window.engineTest.state!.totalPages,
    pages: layout.pages.map(
      (page) =>
        `${JSON.stringify(page.size ?? null)} ${String(page.orientation ?? '')}: ` +
        page.fragments.map((f) => [f.kind, place.get(f.blockId), f.fromLine, f.toLine, f.fromRow, f.toRow, round(f.x), round(f.y), round(f.width), round(f.height)].join(':')).join(' '),
    ),
    blocks: blocks.map((block) => `${block.kind}:${textOf(block)}`),
    pageTexts: [...document.querySelectorAll<HTMLElement>('[data-page-index]')].map((page) => `${page.dataset.pageIndex}: ${page.textContent ?? ''}`),
    firstPageBox: first ? [first.offsetWidth, first.offsetHeight] : [],
  };
};

async function load(file: string, { oneGo = false, act = 'none' as Act } = {}): Promise<Loaded> {
  const { page } = engine.session;
  await page.goto(`${engine.served.origin}/index.html`);
  await page.evaluate(OPEN, [`/generated/${file}`, file, CONVERSION, oneGo, act] as [string, string, string, boolean, Act]);
  if (act.includes('destroy')) {
    await page.waitForFunction(() => (window as unknown as { layoutSeen: Seen }).layoutSeen.stepsAtDestroy >= 0, null, { timeout: 150_000 });
    // time for slices, measuring and painting that should not come
    await page.waitForTimeout(3000);
    return { seen: await page.evaluate(() => (window as unknown as { layoutSeen: Seen }).layoutSeen) } as Loaded;
  }
  await page.waitForFunction(() => window.engineTest.state?.status === 'ready' && window.engineTest.state.totalPages > 0, null, { timeout: 150_000 });
  // a later layout pass would report again; give it a moment to show up
  await page.waitForTimeout(1500);
  return page.evaluate(RESULT) as Promise<Loaded>;
}

async function searchTotal(query: string) {
  const { page } = engine.session;
  await page.evaluate((q) => (window as unknown as { controller: { search(q: string): void } }).controller.search(q), query);
  await page.waitForFunction((q) => window.engineTest.state?.searchQuery === q && !window.engineTest.state.searchPending, query, { timeout: 30_000 });
  return page.evaluate(() => window.engineTest.state!.searchTotal);
}

/** Search totals for `queries`, then the page count and zoom after zooming to half. */
async function searchAndZoom(queries: string[]) {
  const totals: number[] = [];
  for (const query of queries) totals.push(await searchTotal(query));
  const { page } = engine.session;
  await page.evaluate(() => (window as unknown as { controller: { setZoom(z: number): void } }).controller.setZoom(50));
  await page.waitForFunction(() => window.engineTest.state?.zoom === 50, null, { timeout: 30_000 });
  return { totals, zoomedPages: await page.evaluate(() => window.engineTest.state!.totalPages) };
}

describe('a long document laid out in slices', () => {
  test.each([
    ['contract.docx', ['Article', 'Schedule 16', 'Annex 6a']],
    ['sections.docx', ['Paragraph', 'Paragraph 600 of']],
  ])('%s: first pages before the whole conversion, then the whole document as a conversion at once gives it', async (file, queries) => {
    const sliced = await load(file);
    const slicedSearch = await searchAndZoom(queries);
    const { seen } = sliced;

    expect(seen.nodes).toBeGreaterThan(320);
    if (file === 'contract.docx') {
      // A long main part: the first pages were painted from its first blocks while the editor
      // was still being built, before the whole document's conversion began.
      expect(seen.stepsAtFirstPaint).toBe(0);
      expect(seen.firstPaint).toBeLessThan(seen.began);
    } else {
      // The first pages were painted after some of the document's nodes were converted, not all.
      expect(seen.stepsAtFirstPaint).toBeGreaterThan(0);
      expect(seen.stepsAtFirstPaint).toBeLessThan(seen.nodes / 2);
    }
    expect(seen.firstPaint).toBeLessThan(seen.converted);
    // ... with their own section's page, the one they keep.
    expect(seen.firstPageBox).toEqual(sliced.firstPageBox);
    if (file === 'sections.docx') expect(seen.firstPageBox[0]).toBeGreaterThan(seen.firstPageBox[1]);
    // Listeners heard of the whole document only.
    expect(seen.counts).toEqual([sliced.totalPages]);
    // The rest was converted in slices: timers had turns while it ran (how many depends on the machine).
    const turnsWhileConverting = seen.turns.filter((at) => at > seen.firstPaint && at < seen.converted).length;
    const during = seen.tasks.filter(([start, length]) => start + length > seen.began);
    const longest = Math.max(0, ...during.map(([, length]) => length));
    console.log(
      `${file}: ${seen.nodes} nodes, ${seen.stepsAtFirstPaint} converted at the first paint ${Math.round(seen.firstPaint - seen.began)} ms after the conversion began, ` +
        `the rest converted ${Math.round(seen.converted - seen.firstPaint)} ms later with ${turnsWhileConverting} timer turns meanwhile; ` +
        `longest task from the conversion's start on ${Math.round(longest)} ms (${during.map(([start, length]) => `${Math.round(start - seen.began)}+${Math.round(length)}`).join(' ')})`,
    );
    if (file === 'contract.docx') expect(turnsWhileConverting).toBeGreaterThanOrEqual(1);

    const atOnce = await load(file, { oneGo: true });
    const atOnceSearch = await searchAndZoom(queries);
    expect(atOnce.seen.stepsAtFirstPaint).toBe(0);
    expect(atOnce.seen.counts).toEqual([atOnce.totalPages]);
    expect(sliced.totalPages).toBe(atOnce.totalPages);
    expect(sliced.blocks).toEqual(atOnce.blocks);
    expect(sliced.pages).toEqual(atOnce.pages);
    expect(sliced.pageTexts).toEqual(atOnce.pageTexts);
    expect(slicedSearch).toEqual(atOnceSearch);
    expect(slicedSearch.zoomedPages).toBe(sliced.totalPages);
    expect(slicedSearch.totals.every((total) => total > 0)).toBe(true);
  }, 400_000);
});

describe('a long document closed or changed while laid out in slices', () => {
  test.each([
    ['while it is converted', 'destroy-converting'],
    ['once its first pages are painted', 'destroy-painted'],
    ['while the whole document is measured', 'destroy-converted'],
    ['changed, then closed while its rest is converted', 'change-destroy'],
  ] as const)('closed %s: the layout stops, nothing is painted, measured or reported, no layout follows', async (_label, act) => {
    const { seen } = await load('contract.docx', { act });
    // (its first pages are painted while the editor is still being built: closed then, no conversion of the whole has begun)
    if (act === 'destroy-painted') expect(seen.stepsAtDestroy).toBe(0);
    else expect(seen.stepsAtDestroy).toBeGreaterThan(0);
    expect(seen.steps).toBe(seen.stepsAtDestroy);
    expect(seen.converted > 0).toBe(act === 'destroy-converted');
    // (a block being measured when the view went away may finish; the rest of the document's 1,700 measurements do not come)
    expect(seen.measuredAfterDestroy).toBeLessThan(100);
    expect(seen.jsonAfterDestroy).toBe(0);
    expect(seen.paintedAfterDestroy).toBe(0);
    expect(seen.errorsAfterDestroy).toEqual([]);
    expect(await engine.session.page.evaluate(() => document.querySelectorAll('[data-page-index]').length)).toBe(0);
  }, 200_000);

  test('changed once its first pages are painted: the changed document is laid out', async () => {
    const changed = await load('contract.docx', { act: 'change-painted' });
    expect(changed.seen.steps).toBeGreaterThan(0);
    expect(changed.blocks.join('\n')).toContain('Changed meanwhile Master Services Agreement');
    expect(changed.pageTexts[0]).toContain('Changed meanwhile Master Services Agreement');
    expect(await searchTotal('Changed meanwhile')).toBe(1);
    expect(changed.seen.counts.at(-1)).toBe(changed.totalPages);
  }, 200_000);
});
