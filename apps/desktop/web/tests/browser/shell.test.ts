import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { animationsSettled, buildTestPage, launchPage, serveDirectory, settledBox, settledBoxes, type BrowserSession, type Served } from './harness';
import { installHostDouble } from './host-double';

const screenshotDir = resolve(__dirname, '__screenshots__');
mkdirSync(screenshotDir, { recursive: true });

let served: Served;
let session: BrowserSession | null = null;

beforeAll(async () => {
  served = await serveDirectory(await buildTestPage(resolve(__dirname, 'shell-page'), 'shell-page'));
});
afterEach(async () => {
  await session?.close();
  session = null;
});
afterAll(async () => {
  await served?.close();
});

async function openApp(width: number, height = 800): Promise<Page> {
  session = await launchPage({ width, height });
  await session.page.addInitScript(installHostDouble);
  await session.page.goto(`${served.origin}/index.html`);
  await session.page.waitForSelector('main.emptyWindow .openButton');
  return session.page;
}

async function openDocuments(page: Page, names: string[]) {
  for (const name of names) {
    await page.evaluate((path) => window.__hostDouble!.dialogAnswers.push(path), `/home/user/文档/${name}`);
    const add = page.locator('.tabs .add');
    if (await add.count()) await add.click();
    else await page.locator('.openButton').click();
    await page.locator('.tabs .tab', { hasText: name }).waitFor();
  }
  await page.waitForFunction(() => document.querySelectorAll('.documentPlaceholder:not([data-status="ready"])').length === 0);
}

// A tab's click renders its pane a moment later; what follows acts on the active pane, so it waits for it.
async function activateTab(page: Page, name: string) {
  await page.locator('.tabs .tab', { hasText: name }).locator('.tabLabel').click();
  await page.waitForFunction((label) => document.querySelector(`.documentPane[data-active="true"] [aria-label="${label} 文档视图"]`) !== null, name);
}

async function markDirty(page: Page, name: string) {
  await page.evaluate((label) => {
    const pane = document.querySelector(`.documentPlaceholder[aria-label="${label} 文档视图"]`)!;
    pane.dispatchEvent(new CustomEvent('vrel-placeholder-dirty', { detail: true }));
  }, name);
}

// Measured once entrances have ended, in whole pixels.
function box(page: Page, selector: string) {
  return settledBox(page.locator(selector));
}

async function widths(page: Page, selector: string) {
  return (await settledBoxes(page.locator(selector))).map((found) => found.width);
}

async function shot(page: Page, name: string) {
  await animationsSettled(page);
  await page.screenshot({ path: resolve(screenshotDir, `${name}.png`) });
}

const names = ['季度经营分析报告（终稿）.docx', 'notes.docx', '合同草案.docx'];

describe.each([
  { width: 1280, control: 42, contentLimit: 200, minTab: 110 },
  { width: 700, control: 38, contentLimit: 168, minTab: 108 },
])('at $width px wide', ({ width, control, contentLimit, minTab }) => {
  test('the empty window shows the title bar with its three buttons and the open button', async () => {
    const page = await openApp(width);
    const bar = await box(page, 'header.titleBar');
    expect(bar.height).toBe(36);
    expect(bar.width).toBe(width);
    expect(await page.locator('.tabs').count()).toBe(0);
    const controls = await settledBoxes(page.locator('.titleBar .control'));
    expect(controls.map((c) => [c.width, c.height])).toEqual([
      [control, 36],
      [control, 36],
      [control, 36],
    ]);
    expect(controls[2].right).toBe(width);
    const open = await box(page, '.openButton');
    expect([open.width, open.height]).toEqual([44, 44]);
    // Centred in the area under the title bar.
    expect(Math.abs(open.x + open.width / 2 - width / 2)).toBeLessThanOrEqual(1);
    expect(Math.abs(open.y + open.height / 2 - (36 + (800 - 36) / 2))).toBeLessThanOrEqual(1);
    await shot(page, `empty-${width}`);
    expect(session!.outsideRequests).toEqual([]);
  });

  test('an open failure shows its line 32 px above the bottom edge', async () => {
    const page = await openApp(width);
    await page.evaluate(() => window.__hostDouble!.dialogAnswers.push({ error: { code: 'invalid_docx', message: '所选文件不是有效的 DOCX 文档。' } }));
    await page.locator('.openButton').click();
    const line = await box(page, '.page > .error');
    expect(line.bottom).toBe(800 - 32);
    expect(await page.locator('.page > .error').textContent()).toBe('所选文件不是有效的 DOCX 文档。');
    await shot(page, `empty-error-${width}`);
  });

  test('tabs are 190 px, shrink to their minimum as they multiply, and the strip leaves room to drag', async () => {
    const page = await openApp(width);
    await openDocuments(page, names);
    await markDirty(page, 'notes.docx');
    await page.locator('.tabs .tab').first().locator('.tabLabel').click();
    const tabWidths = await widths(page, '.tabs .tab');
    const content = await box(page, '.titleBar > .content');
    if (width === 1280) {
      expect(tabWidths).toEqual([190, 190, 190]);
      expect(content.width).toBeLessThan(width - contentLimit);
    } else {
      // 3 x 190 px do not fit beside the window buttons: the tabs give way.
      expect(content.width).toBe(width - contentLimit);
      expect(new Set(tabWidths).size).toBe(1);
      expect(tabWidths[0]).toBeLessThan(190);
      expect(tabWidths[0]).toBeGreaterThan(minTab);
    }
    const tab = await box(page, '.tabs .tab');
    expect(tab.height).toBe(36);
    const close = await box(page, '.tabs .tab .close');
    expect([close.width, close.height]).toEqual([22, 22]);
    const add = await box(page, '.tabs .add');
    expect([add.width, add.height]).toEqual([28, 28]);
    expect(add.y).toBe(4);
    const drag = await box(page, '.titleBar > .dragRegion');
    expect(drag.width).toBeGreaterThanOrEqual(44);
    await shot(page, `tabs-${width}`);

    await openDocuments(page, ['一.docx', '二.docx', '三.docx', '四.docx', '五.docx', '六.docx', '七.docx']);
    const many = await widths(page, '.tabs .tab');
    expect(many).toHaveLength(10);
    for (const w of many) {
      expect(w).toBeGreaterThanOrEqual(minTab);
      expect(w).toBeLessThan(190);
    }
    const strip = await box(page, '.titleBar > .content');
    expect(strip.width).toBeLessThanOrEqual(width - contentLimit);
    expect((await box(page, '.titleBar > .dragRegion')).width).toBeGreaterThanOrEqual(44);
    if (width === 700) expect(many.every((w) => w === 108)).toBe(true);
    await shot(page, `tabs-many-${width}`);
  });

  test('the unsaved-changes dialog in the window scope', async () => {
    const page = await openApp(width);
    await openDocuments(page, [...names, '一.docx', '二.docx', '三.docx', '四.docx']);
    for (const name of [...names, '一.docx', '二.docx', '三.docx']) await markDirty(page, name);
    await page.locator('.titleBar .control.close').click();
    const dialog = page.getByRole('dialog', { name: '保存更改后再退出？' });
    await dialog.waitFor();
    await page.waitForFunction(() => document.activeElement?.textContent === '取消');
    const rect = await box(page, '.unsavedDialog');
    expect(rect.width).toBe(Math.min(420, width - 40));
    expect(Math.abs(rect.x + rect.width / 2 - width / 2)).toBeLessThanOrEqual(1);
    expect(await page.locator('.unsavedDialog .documentRow').count()).toBe(6);
    await shot(page, `dialog-window-${width}`);

    await page.evaluate(() => {
      window.__hostDouble!.hold('file_session_save');
    });
    await page.getByRole('button', { name: '全部保存并退出' }).click();
    await page.getByRole('button', { name: /正在保存 1\/6/ }).waitFor();
    await shot(page, `dialog-saving-${width}`);
    await page.evaluate(() => window.__hostDouble!.failNext('file_session_save', { code: 'fingerprint_mismatch', message: '文档已被其他程序修改，请重新打开后再保存。' }));
    await page.evaluate(() => window.__hostDouble!.release('file_session_save'));
    await page.locator('.unsavedDialog [role="alert"]').waitFor();
    expect(await page.locator('.unsavedDialog [role="alert"]').textContent()).toBe('文档已被其他程序修改，请重新打开后再保存。');
    expect(await page.evaluate(() => window.__hostDouble!.destroyed)).toBe(false);
    await shot(page, `dialog-error-${width}`);

    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('关闭');
  });

  test('the unsaved-changes dialog in the document scope, with a notice and an error', async () => {
    const page = await openApp(width);
    await openDocuments(page, names);
    await markDirty(page, 'notes.docx');
    await page.keyboard.press('Control+s');
    await page.locator('.toast').waitFor();
    await page.locator('.tabs .tab', { hasText: 'notes.docx' }).locator('.close').click();
    await page.getByRole('dialog', { name: '保存更改后再关闭？' }).waitFor();
    await shot(page, `dialog-document-${width}`);
    await page.getByRole('button', { name: '取消' }).click();
    await page.evaluate(() => window.__hostDouble!.failNext('file_session_save', { code: 'io_error', message: '写入 DOCX 失败：设备上没有空间' }));
    await activateTab(page, 'notes.docx');
    await page.keyboard.press('Control+s');
    await page.locator('.errorBar').waitFor();
    const bar = await box(page, '.errorBar');
    expect(800 - bar.bottom).toBeGreaterThanOrEqual(20);
    await shot(page, `error-bar-${width}`);
  });
});

test('the unsaved mark is a dot until the tab is hovered', async () => {
  const page = await openApp(1280);
  await openDocuments(page, ['a.docx', 'b.docx']);
  await markDirty(page, 'a.docx');
  await page.mouse.move(640, 400);
  const shown = () =>
    page.locator('.tabs .tab').first().locator('.close').evaluate((button) => ({
      opacity: getComputedStyle(button).opacity,
      dot: getComputedStyle(button.querySelector('.dirtyDot')!).display,
      x: getComputedStyle(button.querySelector('.closeIcon')!).display,
    }));
  expect(await shown()).toEqual({ opacity: '1', dot: 'block', x: 'none' });
  await page.locator('.tabs .tab').first().hover();
  expect(await shown()).toEqual({ opacity: '1', dot: 'none', x: 'block' });
  // The clean, inactive, unhovered tab hides its close button.
  await page.mouse.move(640, 400);
  expect(await page.locator('.tabs .tab').nth(1).locator('.close').evaluate((b) => getComputedStyle(b).opacity)).toBe('1');
  await page.locator('.tabs .tab').first().locator('.tabLabel').click();
  await page.mouse.move(640, 400);
  await expect.poll(() => page.locator('.tabs .tab').nth(1).locator('.close').evaluate((b) => getComputedStyle(b).opacity)).toBe('0');
});

test('closing the window with nothing unsaved destroys it at once', async () => {
  const page = await openApp(1280);
  await openDocuments(page, ['a.docx']);
  await page.locator('.titleBar .control.close').click();
  await page.waitForFunction(() => window.__hostDouble!.destroyed);
  expect(await page.locator('[role="dialog"]').count()).toBe(0);
});

test('shared buttons: icon-only regular is 28 x 30, icon-only compact 28 x 28, icon-only large 34 x 34', async () => {
  const page = await openApp(1280);
  const sizes = await page.evaluate(() =>
    (['regular', 'compact', 'large'] as const).map((size) => {
      const button = document.createElement('button');
      button.className = 'button';
      button.dataset.size = size;
      button.dataset.variant = 'ghost';
      button.dataset.iconOnly = 'true';
      document.body.append(button);
      const rect = button.getBoundingClientRect();
      button.remove();
      return [Math.round(rect.width), Math.round(rect.height)];
    }),
  );
  expect(sizes).toEqual([
    [28, 30],
    [28, 28],
    [34, 34],
  ]);
});

test('switching tabs keeps every document view with its scroll position', async () => {
  const page = await openApp(1280);
  await openDocuments(page, ['a.docx', 'b.docx']);
  const scrollOf = (name: string) =>
    page.evaluate((label) => document.querySelector(`.documentPlaceholder[aria-label="${label} 文档视图"]`)!.scrollTop, name);
  await activateTab(page, 'a.docx');
  await page.mouse.move(640, 400);
  await page.mouse.wheel(0, 300);
  await page.waitForFunction(() => document.querySelector('.documentPane[data-active="true"] .documentPlaceholder')!.scrollTop > 0);
  const before = await scrollOf('a.docx');
  await activateTab(page, 'b.docx');
  expect(
    await page.evaluate(() => getComputedStyle(document.querySelector('[aria-label="a.docx 文档视图"]')!.closest('.documentPane')!).visibility),
  ).toBe('hidden');
  await activateTab(page, 'a.docx');
  expect(await scrollOf('a.docx')).toBe(before);
  expect(await page.evaluate(() => window.__hostDouble!.calls.filter((call) => call.command === 'file_session_read').length)).toBe(2);
});

test('with reduced motion a style change holds at once, with no transition waiting for a frame', async () => {
  const page = await openApp(1280);
  const seen = await page.evaluate(() => {
    const pane = document.createElement('div');
    pane.style.visibility = 'visible';
    pane.style.opacity = '1';
    document.body.append(pane);
    void getComputedStyle(pane).visibility;
    pane.style.visibility = 'hidden';
    pane.style.opacity = '0';
    const style = getComputedStyle(pane);
    const after = { visibility: style.visibility, opacity: style.opacity, running: pane.getAnimations().length };
    pane.remove();
    return after;
  });
  expect(seen).toEqual({ visibility: 'hidden', opacity: '0', running: 0 });
});
