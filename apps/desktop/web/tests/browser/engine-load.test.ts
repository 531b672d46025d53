// How the paginated view's body editor takes a document in: its load passes
// run before its off-screen view draws the document, so the view draws it
// once, in its final state; the passes are not an undoable step; and the
// decorations only an on-screen editor shows are never built. The document,
// its pages and their text are those of the old order (the body editor told
// it is not presentation-backed, which is how every other mounted editor
// still loads).
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, test } from 'vitest';
import { docxCorpus } from './harness';
import { useEnginePage } from './engine-page/build';
import { generatedDocument } from '../../../../../bench/engine/documents.mjs';

const corpus = docxCorpus();
const documentsDir = mkdtempSync(join(tmpdir(), 'vrel-engine-load-'));

const engine = useEnginePage(corpus, (corpus) => {
  writeFileSync(join(documentsDir, 'generated-40.docx'), generatedDocument(40));
  return { '/fixtures/': corpus, '/generated/': documentsDir };
});

afterAll(() => rmSync(documentsDir, { recursive: true, force: true }));

interface LoadSample {
  /** Undo entries the body editor's history holds when its constructor returns. */
  undoDepth: number;
  /** Attribute changes inside the off-screen view while the editor was made: a block drawn and then drawn again. */
  redrawnAttributes: number;
  /** Paragraph elements made while the editor was made, and how many the view holds then. */
  paragraphsMade: number;
  paragraphsShown: number;
  /** Decorations of the plugins an on-screen editor needs, when the constructor returns. */
  decorations: Record<string, number>;
}

interface Loaded {
  sample: LoadSample;
  doc: unknown;
  pageTexts: string[];
  totalPages: number;
}

// Runs in the page. Hooks the body editor as it is made (before its state and
// view exist) and samples it when the paginated view takes it over, which is
// right after its constructor returns.
const OPEN = async ([url, name, oldOrder]: [string, string, boolean]) => {
  type Plugin = { key: string; getState(state: unknown): unknown };
  type Raw = {
    options: { element?: HTMLElement | null };
    presentationBacked?: boolean;
    presentationEditor: unknown;
    state: { plugins: Plugin[]; doc: { toJSON(): unknown } };
  };
  const own = window as unknown as { loadSample?: LoadSample; loadedDoc?: unknown };
  delete own.loadSample;
  const createElement = Document.prototype.createElement;
  let paragraphsMade = 0;
  let watching = false;
  Document.prototype.createElement = function (this: Document, tag: string, options?: ElementCreationOptions) {
    if (watching && tag.toLowerCase() === 'p') paragraphsMade += 1;
    return createElement.call(this, tag, options);
  } as typeof Document.prototype.createElement;
  const onEditorBeforeCreate = ({ editor }: { editor: Raw }) => {
    const host = editor.options.element;
    if (!host?.classList.contains('presentation-editor__hidden-host') || host.classList.contains('presentation-editor__story-hidden-host')) return;
    if (own.loadSample) return;
    if (oldOrder) editor.presentationBacked = false;
    // Every record, also those delivered while the editor is made in slices.
    const records: MutationRecord[] = [];
    const observer = new MutationObserver((list) => records.push(...list));
    observer.observe(host, { subtree: true, attributes: true, childList: true });
    // The attribute changes of blocks in the page: the view may be drawn out
    // of it and put back once whole (an observer still hears of a removed
    // tree until its next callback).
    const redrawn = () => {
      let outOfPage = false;
      let changes = 0;
      for (const record of [...records, ...observer.takeRecords()]) {
        if (record.type === 'childList') {
          if (record.target !== host) continue;
          if ([...record.removedNodes].some((node) => node instanceof Element && node.classList.contains('ProseMirror'))) outOfPage = true;
          if ([...record.addedNodes].some((node) => node instanceof Element && node.classList.contains('ProseMirror'))) outOfPage = false;
        } else if (!outOfPage && record.target !== host && record.target.parentNode !== host) changes += 1;
      }
      return changes;
    };
    watching = true;
    let presentation = editor.presentationEditor;
    Object.defineProperty(editor, 'presentationEditor', {
      configurable: true,
      enumerable: true,
      get: () => presentation,
      set(value) {
        if (value && !own.loadSample) {
          watching = false;
          const { state } = editor;
          const pluginState = (name: string) => state.plugins.find((plugin) => plugin.key === `${name}$`)?.getState(state) as Record<string, unknown> | undefined;
          const count = (set: unknown) => (set as { find(): unknown[] } | undefined)?.find().length ?? 0;
          own.loadSample = {
            undoDepth: (pluginState('history') as { done: { eventCount: number } }).done.eventCount,
            // the host and the editor's own element change as the editor is set up; the blocks are inside
            redrawnAttributes: redrawn(),
            paragraphsMade,
            paragraphsShown: host.querySelectorAll('p').length,
            decorations: {
              linkedStyles: count(pluginState('linkedStyles')?.decorations),
              tabs: count(pluginState('tabPlugin')?.decorations),
              dropCaps: count(pluginState('dropcapPlugin')),
              comments: count(pluginState('comments')?.decorations),
            },
          };
          own.loadedDoc = state.doc.toJSON();
          observer.disconnect();
        }
        presentation = value;
      },
    });
  };
  await window.engineTest.open(url, name, { onEditorBeforeCreate });
};

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

/** JSON with each random id replaced by its order of first appearance. */
function normalised(value: unknown) {
  const ids = new Map<string, number>();
  return JSON.stringify(value, (_key, v) => {
    if (typeof v !== 'string' || !UUID.test(v)) return v;
    if (!ids.has(v)) ids.set(v, ids.size);
    return `id#${ids.get(v)}`;
  });
}

async function load(url: string, oldOrder: boolean): Promise<Loaded> {
  const { page } = engine.session;
  await page.goto(`${engine.served.origin}/index.html`);
  await page.evaluate(OPEN, [url, url.split('/').pop()!, oldOrder] as [string, string, boolean]);
  await page.waitForFunction(() => window.engineTest.state?.status === 'ready' && window.engineTest.state.totalPages > 0, null, { timeout: 120_000 });
  // a later layout pass would repaint; give it a moment to show up
  await page.waitForTimeout(1500);
  return page.evaluate(() => {
    const own = window as unknown as { loadSample: LoadSample; loadedDoc: unknown };
    return {
      sample: own.loadSample,
      doc: own.loadedDoc,
      pageTexts: [...document.querySelectorAll<HTMLElement>('[data-page-index]')].map((page) => `${page.dataset.pageIndex}: ${page.textContent ?? ''}`),
      totalPages: window.engineTest.state!.totalPages,
    };
  });
}

const documents = [
  '/fixtures/comments-rich-para.docx',
  '/fixtures/par-known-styles.docx',
  '/fixtures/run-char-style.docx',
  '/fixtures/tbl-having-applied-style.docx',
  '/fixtures/having-images.docx',
  '/fixtures/hdr-header-footer.docx',
  '/generated/generated-40.docx',
];

describe.each(documents)('%s', (url) => {
  test('the load passes run once before the off-screen view draws, outside the history, with no off-screen decorations', async () => {
    const now = await load(url, false);
    expect(now.sample.undoDepth).toBe(0);
    expect(now.sample.redrawnAttributes).toBe(0);
    expect(now.sample.paragraphsShown).toBeGreaterThan(0);
    // each of the document's paragraphs once, and the empty paragraph of the empty document the view is made on
    expect(now.sample.paragraphsMade - now.sample.paragraphsShown).toBeLessThanOrEqual(2);
    expect(now.sample.decorations).toEqual({ linkedStyles: 0, tabs: 0, dropCaps: 0, comments: 0 });

    const before = await load(url, true);
    expect(normalised(now.doc)).toBe(normalised(before.doc));
    expect(now.totalPages).toBe(before.totalPages);
    expect(now.pageTexts).toEqual(before.pageTexts);
  });
});
