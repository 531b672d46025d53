// A long document is built in slices that give the page back: timers, input
// and painting are served while the engine parses, converts and prepares it,
// the engine's callbacks come in the same order as a short document's, and a
// document closed while it is built stops there and leaves nothing behind.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, expect, test } from 'vitest';
import { docxCorpus } from './harness';
import { useEnginePage } from './engine-page/build';
import { generatedContractDocument, generatedDocument } from '../../../../../bench/engine/documents.mjs';

const corpus = docxCorpus();
const documentsDir = mkdtempSync(join(tmpdir(), 'vrel-build-in-slices-'));

const engine = useEnginePage(corpus, () => {
  writeFileSync(join(documentsDir, 'short.docx'), generatedDocument(1));
  writeFileSync(join(documentsDir, 'contract.docx'), generatedContractDocument());
  return { '/generated/': documentsDir };
});

afterAll(() => rmSync(documentsDir, { recursive: true, force: true }));

// The callbacks the engine is given beside the controller's own, so that
// their order can be seen; none of them changes what the engine does.
const WATCHED = { onEditorBeforeCreate() {}, onEditorCreate() {}, onEditorUpdate() {}, onTransaction() {}, onListDefinitionsChange() {} };

/** Opens `name` with its callbacks recorded and a 10 ms timer noting each turn it gets. */
async function openWatched(name: string) {
  const { page } = engine.session;
  await page.goto(`${engine.served.origin}/index.html`);
  await page.evaluate(
    ([url, file, watched]) => {
      const beats: number[] = [];
      (window as unknown as { beats: number[] }).beats = beats;
      // How many blocks the off-screen view holds at each turn, while it is
      // drawn (out of the page: it is kept from when it first shows).
      const blocks: number[] = [];
      (window as unknown as { blocks: number[] }).blocks = blocks;
      let view: Element | null = null;
      const beat = () => {
        beats.push(performance.now());
        view ??= document.querySelector('.presentation-editor__hidden-host .ProseMirror');
        if (view && blocks.at(-1) !== view.childElementCount) blocks.push(view.childElementCount);
        setTimeout(beat, 10);
      };
      beat();
      const callbacks = Object.fromEntries(watched.map((key) => [key, () => {}]));
      void window.engineTest.open(url, file, callbacks, { recordEvents: true });
    },
    [`/generated/${name}`, name, Object.keys(WATCHED)] as const,
  );
  return page;
}

const eventNames = () => window.engineTest.events.map((event) => event.name);

/** The callbacks in order, a run of the same one counted once. */
async function eventOrder() {
  const names = await engine.session.page.evaluate(eventNames);
  return names.filter((name, index) => name !== names[index - 1]);
}

// The order every document's load gives, long or short: the editor is about
// to be made, its load passes' transaction, ready, made, the fonts, the pages.
const LOAD_ORDER = ['onEditorBeforeCreate', 'onTransaction', 'onReady', 'onEditorCreate', 'onFontsChanged', 'onPaginationUpdate'];

test('a long document is built in slices with the page given back, its callbacks in the order of a short one', async () => {
  const page = await openWatched('contract.docx');
  await page.waitForFunction(() => window.engineTest.state?.status === 'ready' && window.engineTest.state.totalPages > 0, null, { timeout: 240_000 });
  // Between the editor's start (after the XML parse) and its load passes'
  // transaction lie the conversion, the building of the document and the
  // passes: several seconds of work, which used to be one task.
  const { turns, longest, whileDrawing } = await page.evaluate(() => {
    const at = (name: string) => window.engineTest.events.find((event) => event.name === name)!.at;
    const from = at('onEditorBeforeCreate');
    const to = at('onTransaction');
    const beats = (window as unknown as { beats: number[] }).beats.filter((t) => t > from && t < to);
    const gaps = beats.map((t, i) => t - (i === 0 ? from : beats[i - 1]));
    const blocks = (window as unknown as { blocks: number[] }).blocks;
    const whileDrawing = blocks.filter((count) => count > 1 && count < blocks.at(-1)!).length;
    return { turns: beats.length, longest: Math.max(0, ...gaps, to - (beats.at(-1) ?? from)), whileDrawing };
  });
  console.log(`contract: ${turns} timer turns during the conversion, the load passes and the off-screen draw (${whileDrawing} with the off-screen view part drawn); longest wait ${Math.round(longest)} ms`);
  expect(turns).toBeGreaterThan(10);
  // The off-screen view's draw, one task before, is drawn in slices too.
  expect(whileDrawing).toBeGreaterThanOrEqual(3);
  expect(await eventOrder()).toEqual(LOAD_ORDER);

  await openWatched('short.docx');
  await page.waitForFunction(() => window.engineTest.state?.status === 'ready' && window.engineTest.state.totalPages > 0, null, { timeout: 120_000 });
  expect(await eventOrder()).toEqual(LOAD_ORDER);
});

test('a document closed while it is built stops there and leaves nothing behind', async () => {
  const page = await openWatched('contract.docx');
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  // Closed at the first turn the page gets once the editor has started.
  await page.evaluate(
    () =>
      new Promise<void>((closed) => {
        const poll = () => {
          if (window.engineTest.events.some((event) => event.name === 'onEditorBeforeCreate')) {
            (window as unknown as { controller: { destroy(): void } }).controller.destroy();
            (window as unknown as { closedAt: number }).closedAt = performance.now();
            closed();
          } else setTimeout(poll, 0);
        };
        poll();
      }),
  );
  // Long enough for the rest of the build, had it gone on.
  await page.waitForTimeout(8000);
  const left = await page.evaluate(() => ({
    events: window.engineTest.events.map((event) => event.name),
    mount: document.getElementById('mount')!.childElementCount,
    hiddenHosts: document.querySelectorAll('.presentation-editor__hidden-host-wrapper').length,
    editors: document.querySelectorAll('.ProseMirror').length,
    status: window.engineTest.state?.status,
  }));
  expect(left.events).toEqual(['onEditorBeforeCreate']);
  expect(left).toMatchObject({ mount: 0, hiddenHosts: 0, editors: 0, status: 'loading' });
  expect(errors).toEqual([]);
});

/**
 * Watches the off-screen editor's blocks that are hidden for its showing in
 * slices: each timer turn notes how many there are, whether the wrapper is
 * shown, and how many transactions the engine has made.
 */
async function watchOffscreenShowing() {
  await engine.session.page.evaluate(() => {
    const seen: { hidden: number; wrapperShown: boolean; transactions: number }[] = [];
    (window as unknown as { seen: typeof seen }).seen = seen;
    const look = () => {
      const wrapper = document.querySelector<HTMLElement>('.presentation-editor__hidden-host-wrapper');
      const view = wrapper?.querySelector('.ProseMirror');
      if (view) {
        let hidden = 0;
        for (const el of view.querySelectorAll<HTMLElement>('[style*="display"]')) if (el.style.getPropertyPriority('display') === 'important' && el.style.display === 'none') hidden += 1;
        seen.push({
          hidden,
          wrapperShown: getComputedStyle(wrapper!).display !== 'none',
          transactions: window.engineTest.events.filter((event) => event.name === 'onTransaction').length,
        });
      }
      setTimeout(look, 50);
    };
    look();
  });
}

test("a long document's off-screen editor is shown a slice at a time after its pages, without a change to the document", async () => {
  const page = await openWatched('contract.docx');
  await watchOffscreenShowing();
  await page.waitForFunction(() => window.engineTest.state?.status === 'ready' && window.engineTest.state.totalPages > 0, null, { timeout: 240_000 });
  await page.waitForFunction(() => {
    const seen = (window as unknown as { seen: { hidden: number }[] }).seen;
    return seen.some((look) => look.hidden > 0) && seen.at(-1)!.hidden === 0;
  }, null, { timeout: 120_000 });
  const seen = await page.evaluate(() => (window as unknown as { seen: { hidden: number; wrapperShown: boolean; transactions: number }[] }).seen);
  const hiding = seen.filter((look) => look.hidden > 0);
  // Shown in several steps, the wrapper itself shown throughout, and the
  // hiding never read back into the document as a change of it.
  expect(new Set(hiding.map((look) => look.hidden)).size).toBeGreaterThan(1);
  expect(hiding.every((look) => look.wrapperShown)).toBe(true);
  expect(seen.at(-1)!.transactions).toBe(hiding[0].transactions);
  const shown = await page.evaluate(() => {
    const view = document.querySelector('.presentation-editor__hidden-host-wrapper .ProseMirror')!;
    return { blocks: view.childElementCount, styled: view.querySelectorAll(':scope > [style=""]').length };
  });
  expect(shown.blocks).toBeGreaterThan(500);
  expect(shown.styled).toBe(0);

  // Focus inside it shows the rest at once.
  await openWatched('contract.docx');
  await watchOffscreenShowing();
  await page.waitForFunction(() => (window as unknown as { seen: { hidden: number }[] }).seen.some((look) => look.hidden > 0), null, { timeout: 240_000 });
  const afterFocus = await page.evaluate(() => {
    document.querySelector<HTMLElement>('.presentation-editor__hidden-host-wrapper .ProseMirror')!.focus({ preventScroll: true });
    return document.querySelectorAll('.presentation-editor__hidden-host-wrapper .ProseMirror [style*="display: none !important"]').length;
  });
  expect(afterFocus).toBe(0);
});
