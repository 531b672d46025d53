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

const OFFSCREEN_VIEW = '.presentation-editor__hidden-host-wrapper .ProseMirror';

/**
 * Clicks into the `nth` line of text on painted page `index`, scrolled to by
 * the wheel (pages far from the view are not in the DOM); with `shift`, the
 * click extends the selection.
 */
async function clickIntoPage(index: number, nth: number, { shift = false } = {}) {
  const { page } = engine.session;
  const first = (await page.locator('[data-page-index]').first().boundingBox())!;
  await page.mouse.move(first.x + first.width / 2, Math.max(first.y, 0) + 100);
  for (let step = 0; step < 300; step++) {
    const where = await page.evaluate(
      ([index, nth]) => {
        const pages = [...document.querySelectorAll<HTMLElement>('[data-page-index]')];
        const shown = pages.find((p) => Number(p.dataset.pageIndex) === index);
        if (!shown) return { scroll: Number(pages[0]?.dataset.pageIndex ?? 0) < index ? 600 : -600 };
        const line = [...shown.querySelectorAll('.superdoc-line')].filter((el) => /[A-Za-z]{4}/.test(el.textContent ?? ''))[nth];
        if (!line) return { scroll: 0 };
        const box = line.getBoundingClientRect();
        if (box.top < 100 || box.bottom > innerHeight - 100) return { scroll: box.top - innerHeight / 2 };
        return { x: box.left + Math.min(box.width / 2, 40), y: box.top + box.height / 2 };
      },
      [index, nth] as const,
    );
    if ('x' in where) {
      if (shift) await page.keyboard.down('Shift');
      await page.mouse.click(where.x!, where.y!);
      if (shift) await page.keyboard.up('Shift');
      return;
    }
    if (where.scroll) await page.mouse.wheel(0, where.scroll);
    await page.waitForTimeout(100);
  }
  throw new Error(`line ${nth} of page ${index} never came into view`);
}

/**
 * How many of the off-screen view's elements keep their content undrawn and
 * how many are out of the rendering, whether its wrapper is shown and whether
 * it has the focus.
 */
async function offscreenView() {
  return engine.session.page.evaluate((selector) => {
    const view = document.querySelector(selector)!;
    const undrawn = [...view.querySelectorAll<HTMLElement>('[style*="content-visibility"]')].filter((el) => el.style.getPropertyValue('content-visibility') === 'hidden');
    return {
      undrawn: undrawn.length,
      outOfRendering: view.querySelectorAll('[style*="display: none"]').length,
      wrapperShown: getComputedStyle(view.closest('.presentation-editor__hidden-host-wrapper')!).display !== 'none',
      focused: Boolean(document.activeElement?.closest(selector)),
      // A node deep in an undrawn block is laid out when asked where it is.
      askedBox: (() => {
        const block = undrawn.slice(Math.floor(undrawn.length / 2)).find((el) => /[A-Za-z]{4}/.test(el.textContent ?? ''));
        if (!block) return null;
        const texts = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
        while (texts.nextNode() && !/[A-Za-z]{4}/.test(texts.currentNode.textContent ?? ''));
        const range = document.createRange();
        range.selectNodeContents(texts.currentNode);
        const box = range.getBoundingClientRect();
        return Math.round(box.width) > 0 && Math.round(box.height) > 0;
      })(),
    };
  }, OFFSCREEN_VIEW);
}

test("a long document's off-screen editor keeps its blocks' content undrawn, through focus and selection, without a change to the document", async () => {
  const page = await openWatched('contract.docx');
  await page.waitForFunction(() => window.engineTest.state?.status === 'ready' && window.engineTest.state.totalPages > 10, null, { timeout: 240_000 });
  const atReady = await offscreenView();
  expect(atReady.undrawn).toBeGreaterThan(500);
  expect(atReady).toMatchObject({ outOfRendering: 0, wrapperShown: true, askedBox: true });

  // A selection made in the pages, from page 9 back to page 1: the view takes
  // the focus and the selection, and its blocks stay undrawn (focus used to
  // draw them all).
  await clickIntoPage(8, 2);
  await expect.poll(async () => (await offscreenView()).focused).toBe(true);
  await clickIntoPage(0, 8, { shift: true });
  await expect.poll(() => page.evaluate(() => window.engineTest.state?.selectionText?.length ?? 0)).toBeGreaterThan(2000);
  expect(await offscreenView()).toMatchObject({ undrawn: atReady.undrawn, outOfRendering: 0, focused: true });
  expect(await page.evaluate(() => window.engineTest.state?.dirty)).toBe(false);

  // A short one is drawn whole.
  await openWatched('short.docx');
  await page.waitForFunction(() => window.engineTest.state?.status === 'ready' && window.engineTest.state.totalPages > 0, null, { timeout: 120_000 });
  expect(await offscreenView()).toMatchObject({ undrawn: 0, outOfRendering: 0, wrapperShown: true });
}, 360_000);
