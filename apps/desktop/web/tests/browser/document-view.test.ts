// The document view in Debian's chromium over real fixture documents: the
// host double serves the .docx bytes through file_session_open/read, the real
// engine renders them. The page is a bare tab strip with one mounted view per
// document, built here from tests/browser/view-page.
import { mkdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, expect, test } from 'vitest';
import { buildTestPage, docxCorpus, launchPage, serveDirectory, settledBox, type BrowserSession, type Served } from './harness';
import { installHostDouble } from './host-double';

const pageDir = resolve(__dirname, 'view-page');
// Built next to the packages (never into the shipped dist); screenshots in a git-ignored folder.
const builtDir = resolve(__dirname, '../../node_modules/.vrel-view-page');
const outDir = resolve(__dirname, '__screenshots__');

const corpus = docxCorpus();
const docxFixtures = corpus ?? '';

const FIRST = '/文档/txt-font-props.docx';
const SECOND = '/文档/sct-section-props.docx';

let served: Served;
let session: BrowserSession;
let page: Page;

beforeAll(async () => {
  if (corpus === null) return;
  await buildTestPage(pageDir, 'view-page');
  mkdirSync(outDir, { recursive: true });
  served = await serveDirectory(builtDir);
  session = await launchPage({ width: 1280, height: 800 });
  page = session.page;
  await page.addInitScript({ content: `(${installHostDouble.toString()})();` });
  // The mark the host sets under WebDriver: the live engines and controllers are listed in it.
  await page.addInitScript({
    content: `Object.defineProperty(window, '__VREL_AUTOMATION__', { value: Object.freeze({ engines: new Map(), controllers: new Map() }) });`,
  });
  await page.goto(`${served.origin}/index.html`);
  await page.waitForFunction(() => typeof window.__openDocument === 'function');
  const files = {
    [FIRST]: readFileSync(join(docxFixtures, 'txt-font-props.docx')).toString('base64'),
    [SECOND]: readFileSync(join(docxFixtures, 'sct-section-props.docx')).toString('base64'),
  };
  await page.evaluate((contents) => {
    Object.assign(window.__hostDouble!.files, contents);
    window.__hostDouble!.systemFonts = [{ family: 'DejaVu Sans', weight: 400, style: 'normal' }];
  }, files);
});

beforeEach(({ skip }) => {
  if (corpus === null) skip();
});

afterAll(async () => {
  await session?.close();
  await served?.close();
});

const activePane = () => page.locator('.documentPane[data-active="true"]');
// A tab's click renders its pane a moment later; what follows reads the active pane, so it waits for it.
async function activateTab(name: string): Promise<void> {
  await page.getByRole('tab', { name }).click();
  await activePane().locator(`[aria-label="${name} 文档视图"]`).waitFor();
}
const toolbar = () => activePane().getByRole('toolbar', { name: '文档工具栏' });
const zoomValue = () => toolbar().getByTitle('适合页面宽度');
const searchCount = () => toolbar().locator('.toolbarSearchCount');

async function openDocument(path: string): Promise<void> {
  await page.evaluate((p) => window.__openDocument!(p), path);
  await activePane().locator('.documentView[data-status="ready"]').waitFor({ timeout: 90_000 });
}

async function ctrlWheel(target: Locator, deltaY: number): Promise<void> {
  const box = await target.boundingBox();
  if (!box) throw new Error('no page area');
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.keyboard.down('Control');
  await page.mouse.wheel(0, deltaY);
  await page.keyboard.up('Control');
}

test('zoom, search and tab switches keep each document as it was', async () => {
  await openDocument(FIRST);
  const calls = await page.evaluate(() => window.__hostDouble!.calls.map((c) => c.command));
  expect(calls).toEqual(expect.arrayContaining(['file_session_open', 'file_session_read', 'system_fonts_list']));
  await expect.poll(() => activePane().locator('.documentMount').evaluate((m) => m.childElementCount)).toBeGreaterThan(0);
  await expect.poll(() => toolbar().locator('.toolbarPages').textContent()).toMatch(/^\d+ 页$/);

  await expect.poll(() => zoomValue().textContent()).toBe('100%');
  await toolbar().getByLabel('放大').click();
  await expect.poll(() => zoomValue().textContent()).toBe('110%');
  await toolbar().getByLabel('缩小').click();
  await toolbar().getByLabel('缩小').click();
  await expect.poll(() => zoomValue().textContent()).toBe('90%');

  const viewport = activePane().locator('.documentViewport');
  const pageZoom = () => page.evaluate(() => [window.devicePixelRatio, window.visualViewport?.scale ?? 1]);
  const pageZoomBefore = await pageZoom();
  await ctrlWheel(viewport, -100);
  await expect.poll(() => zoomValue().textContent()).toBe('100%');
  await ctrlWheel(viewport, -100);
  await expect.poll(() => zoomValue().textContent()).toBe('110%');
  // The web view's own zoom never moved.
  expect(await pageZoom()).toEqual(pageZoomBefore);

  const box = toolbar().getByLabel('在文档中查找');
  await box.fill('paragraph');
  await expect.poll(() => searchCount().textContent()).toMatch(/^\d+ 项$/);
  const total = Number((await searchCount().textContent())!.split(' ')[0]);
  expect(total).toBeGreaterThanOrEqual(3);
  for (let i = 0; i < 3; i += 1) await box.press('Enter');
  await expect.poll(() => searchCount().textContent()).toBe(`3 / ${total}`);
  await box.press('Shift+Enter');
  await expect.poll(() => searchCount().textContent()).toBe(`2 / ${total}`);
  await toolbar().getByLabel('下一个匹配项').click();
  await expect.poll(() => searchCount().textContent()).toBe(`3 / ${total}`);
  await expect(box.evaluate((input) => input === document.activeElement)).resolves.toBe(true);

  await page.screenshot({ path: join(outDir, 'document-view-1280.png') });
  await toolbar().screenshot({ path: join(outDir, 'document-toolbar-1280.png') });

  await openDocument(SECOND);
  await expect.poll(() => page.getByRole('tab').count()).toBe(2);
  await expect.poll(() => zoomValue().textContent()).toBe('100%');
  expect(await toolbar().getByLabel('在文档中查找').inputValue()).toBe('');
  await toolbar().getByLabel('放大').click();
  await expect.poll(() => zoomValue().textContent()).toBe('110%');
  await toolbar().getByLabel('放大').click();

  await activateTab('txt-font-props.docx');
  await expect.poll(() => zoomValue().textContent()).toBe('110%');
  expect(await toolbar().getByLabel('在文档中查找').inputValue()).toBe('paragraph');
  await expect.poll(() => searchCount().textContent()).toBe(`3 / ${total}`);

  await activateTab('sct-section-props.docx');
  await expect.poll(() => zoomValue().textContent()).toBe('120%');
  expect(await toolbar().getByLabel('在文档中查找').inputValue()).toBe('');

  const events = await page.evaluate(() => window.__viewEvents ?? []);
  expect(events.filter((e) => e.startsWith('error:'))).toEqual([]);
  // Each document ends with one registered handle (strict mode registers, drops and registers again).
  const handles = new Map<string, string>();
  for (const event of events.filter((e) => e.startsWith('lifecycle:'))) {
    const [, id, state] = event.split(':');
    handles.set(id, state);
  }
  expect([...handles.values()]).toEqual(['on', 'on']);
  expect(session.outsideRequests).toEqual([]);
});

test('a typed expression that would run away is refused without freezing the page', async () => {
  await activateTab('txt-font-props.docx');
  const box = toolbar().getByLabel('在文档中查找');
  await box.fill('/(\\w+\\s?)+$x/');
  await expect.poll(() => searchCount().textContent(), { timeout: 5_000 }).toBe('无结果');
  await expect.poll(() => activePane().getByRole('alert').textContent()).toContain('搜索表达式过于复杂');
  // The page still answers at once.
  const started = Date.now();
  await page.evaluate(() => 1);
  expect(Date.now() - started).toBeLessThan(1000);
  await box.fill('/par\\w+/i');
  await expect.poll(() => searchCount().textContent()).toMatch(/^\d+ 项$/);
  await box.press('Escape');
  await expect.poll(() => searchCount().textContent()).toBe('');
});

test('an engine exception after the document is ready leaves it on screen, saveable, with the notice', async () => {
  await activateTab('sct-section-props.docx');
  const changed = await page.evaluate(() => {
    const mount = document.querySelector('.documentPane[data-active="true"] .documentMount');
    const automation = (window as unknown as { __VREL_AUTOMATION__: { engines: Map<Element, unknown> } }).__VREL_AUTOMATION__;
    const entry = [...automation.engines].find(([element]) => mount?.contains(element) || element === mount);
    if (!entry) return 'no engine';
    type Editor = {
      state: { doc: { descendants(fn: (node: { isTextblock: boolean }, pos: number) => boolean): void }; tr: { insertText(text: string, at: number): unknown } };
      dispatch(tr: unknown): void;
    };
    const editor = (entry[1] as { activeEditor: Editor }).activeEditor;
    let at: number | null = null;
    editor.state.doc.descendants((node, pos) => {
      if (at === null && node.isTextblock) at = pos + 1;
      return at === null;
    });
    editor.dispatch(editor.state.tr.insertText('Sandpiper ', at!));
    return 'changed';
  });
  expect(changed).toBe('changed');
  // The change has reached the view; from here on the engine sends no new document state.
  await toolbar().getByLabel('保存（有未保存的更改）').waitFor();
  const raised = await page.evaluate(() => {
    const mount = document.querySelector('.documentPane[data-active="true"] .documentMount');
    const automation = (window as unknown as { __VREL_AUTOMATION__: { engines: Map<Element, unknown> } }).__VREL_AUTOMATION__;
    const entry = [...automation.engines].find(([element]) => mount?.contains(element) || element === mount);
    const editor = (entry?.[1] as { activeEditor: { emit(event: string, payload: unknown): void } } | undefined)?.activeEditor;
    if (!editor) return 'no engine';
    // The engine's own way to report a fault after its load: the editor's exception event.
    editor.emit('exception', { error: new Error('a fault raised by the test'), editor });
    return 'raised';
  });
  expect(raised).toBe('raised');
  await expect.poll(() => activePane().locator('.documentNotice').textContent()).toBe('SuperDoc 处理文档时发生错误。');
  expect(await activePane().locator('.documentView').getAttribute('data-status')).toBe('ready');
  expect(await activePane().locator('.documentOverlay').count()).toBe(0);
  const save = toolbar().getByLabel('保存（有未保存的更改）');
  expect(await save.isEnabled()).toBe(true);

  // Saved as the close guard saves it: through the document's controller.
  const saved = await page.evaluate(async () => {
    const mount = document.querySelector('.documentPane[data-active="true"] .documentMount');
    const automation = (window as unknown as { __VREL_AUTOMATION__: { controllers: Map<Element, unknown> } }).__VREL_AUTOMATION__;
    const entry = [...automation.controllers].find(([element]) => mount?.contains(element) || element === mount);
    const controller = entry?.[1] as { save(): Promise<{ fingerprint: string }>; state: { status: string; dirty: boolean } } | undefined;
    if (!controller) return null;
    const result = await controller.save();
    return { fingerprint: result.fingerprint, status: controller.state.status, dirty: controller.state.dirty };
  });
  expect(saved).toMatchObject({ status: 'ready', dirty: false });
  const writes = await page.evaluate(() => window.__hostDouble!.calls.filter((call) => call.command === 'file_session_save').length);
  expect(writes).toBe(1);
});

test('the toolbar at 700 px wide', async () => {
  await page.setViewportSize({ width: 700, height: 800 });
  await activateTab('txt-font-props.docx');
  await toolbar().getByLabel('在文档中查找').fill('paragraph');
  await expect.poll(() => searchCount().textContent()).toMatch(/项$/);
  await expect(toolbar().locator('.toolbarPages').isVisible()).resolves.toBe(false);
  const bar = await settledBox(toolbar());
  for (const label of ['缩小', '放大', '打开文档助手', '登录 Vrel 账号', '保存', '下一个匹配项']) {
    const control = await settledBox(toolbar().getByLabel(label, { exact: true }));
    expect(control.right, label).toBeLessThanOrEqual(bar.right);
  }
  await page.screenshot({ path: join(outDir, 'document-view-700.png') });
  await toolbar().screenshot({ path: join(outDir, 'document-toolbar-700.png') });

  // Fit to width in a narrow pane, then one step out: back in manual mode, 10 below the fitted zoom.
  await zoomValue().click();
  await expect.poll(() => zoomValue().textContent()).toBe('适宽');
  await toolbar().getByLabel('缩小').click();
  await expect.poll(() => zoomValue().textContent()).toMatch(/^\d+%$/);
  const zoomed = Number((await zoomValue().textContent())!.replace('%', ''));
  expect(zoomed).toBeGreaterThanOrEqual(25);
  expect(zoomed).toBeLessThan(100);
});
