// The document view's context menu in chromium over a real table: a
// right-click on a cell, selecting the whole table from the menu, and the
// table copy read back from the clipboard; and over a table nested in a
// cell, whose own cell and table the menu names and acts on.
import { mkdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, expect, test } from 'vitest';
import { buildTestPage, docxCorpus, launchPage, serveDirectory, type BrowserSession, type Served } from './harness';
import { installHostDouble } from './host-double';
import { docxPackage } from '../docxPackage';

const pageDir = resolve(__dirname, 'view-page');
const builtDir = resolve(__dirname, '../../node_modules/.vrel-view-page');
const outDir = resolve(__dirname, '__screenshots__');
const corpus = docxCorpus();
const PATH = '/文档/tbl-cell-access.docx';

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
  await session.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: served.origin });
  await page.addInitScript({ content: `(${installHostDouble.toString()})();` });
  await page.goto(`${served.origin}/index.html`);
  await page.waitForFunction(() => typeof window.__openDocument === 'function');
  const bytes = readFileSync(join(corpus, 'tbl-cell-access.docx')).toString('base64');
  await page.evaluate(([path, contents]) => {
    window.__hostDouble!.files[path] = contents;
    window.__hostDouble!.systemFonts = [{ family: 'DejaVu Sans', weight: 400, style: 'normal' }];
  }, [PATH, bytes] as const);
  await page.evaluate((path) => window.__openDocument!(path), PATH);
  await page.waitForSelector('.superdoc-table-fragment .superdoc-line', { timeout: 60_000 });
});

beforeEach(({ skip }) => {
  if (corpus === null) skip();
});

afterAll(async () => {
  await session?.close();
  await served?.close();
});

async function rightClickCell(text: string) {
  const point = await page.evaluate((wanted) => {
    const line = [...document.querySelectorAll('.superdoc-table-fragment .superdoc-line')].find((el) => el.textContent?.trim() === wanted)!;
    const box = line.getBoundingClientRect();
    return { x: box.left + Math.min(4, box.width / 2), y: box.top + box.height / 2 };
  }, text);
  await page.mouse.click(point.x, point.y, { button: 'right' });
  return page.getByRole('menu');
}

test('a cell, then the whole table from the menu, then its copy', async () => {
  let menu = await rightClickCell('5');
  await expect.poll(() => menu.getAttribute('aria-label')).toBe('单元格操作');
  const ai = page.getByRole('menuitem', { name: '总结单元格' });
  // the view hands assistant items to its assistant
  expect(await ai.isDisabled()).toBe(false);
  expect(await ai.getAttribute('title')).toBeNull();
  await page.screenshot({ path: join(outDir, 'context-menu-cell.png') });
  await page.getByRole('menuitem', { name: '选择整个表格' }).click();
  expect(await page.getByRole('menu').count()).toBe(0);

  menu = await rightClickCell('5');
  await expect.poll(() => menu.getAttribute('aria-label')).toBe('已选表格操作');
  const labels = await page.getByRole('menuitem').allTextContents();
  expect(labels[0]).toBe('复制');
  expect(labels).not.toContain('选择整个表格');
  await page.getByRole('menuitem', { name: '复制' }).click();
  await expect
    .poll(() => page.evaluate(() => navigator.clipboard.readText()))
    .toBe('1\t2\t3\n4\t5\t6\n7\t8\t9');
  const html = await page.evaluate(async () => {
    const [item] = await navigator.clipboard.read();
    return item.types.includes('text/html') ? (await item.getType('text/html')).text() : null;
  });
  const cells = (row: string[]) => `<tr>${row.map((t) => `<td>${t}</td>`).join('')}</tr>`;
  expect(html).toContain(`<table data-vrel-office-table="true"><tbody>${cells(['1', '2', '3'])}${cells(['4', '5', '6'])}${cells(['7', '8', '9'])}</tbody></table>`);
  const events = await page.evaluate(() => window.__viewEvents!.filter((e) => e.startsWith('error:')));
  expect(events).toEqual([]);
});

test('dismissing the menu of a text selection keeps that selection', async () => {
  await page.keyboard.press('Escape');
  const point = await page.evaluate(() => {
    const line = [...document.querySelectorAll('.superdoc-table-fragment .superdoc-line')].find((el) => el.textContent?.trim() === '9')!;
    const box = line.getBoundingClientRect();
    return { x: box.left + 1, y: box.top + box.height / 2, right: box.right };
  });
  // A double-click selects the digit as text.
  await page.mouse.dblclick(point.x + 2, point.y);
  const menu = await rightClickCell('9');
  await expect.poll(() => menu.getAttribute('aria-label')).toBe('已选文字操作');
  await page.mouse.click(5, 790);
  expect(await page.getByRole('menu').count()).toBe(0);
  const again = await rightClickCell('9');
  await expect.poll(() => again.getAttribute('aria-label')).toBe('已选文字操作');
  await page.mouse.click(5, 790);
});

// A table in the first cell of another, after a line of the outer cell's own text.
function nestedTableDocument(): Uint8Array {
  const p = (text: string) => `<w:p><w:r><w:t xml:space="preserve">${text}</w:t></w:r></w:p>`;
  const border = (side: string) => `<w:${side} w:val="single" w:sz="4" w:space="0" w:color="000000"/>`;
  const table = (widths: number[], rows: string[][]) =>
    `<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/><w:tblBorders>${['top', 'left', 'bottom', 'right', 'insideH', 'insideV'].map(border).join('')}</w:tblBorders></w:tblPr>` +
    `<w:tblGrid>${widths.map((w) => `<w:gridCol w:w="${w}"/>`).join('')}</w:tblGrid>` +
    rows.map((row) => `<w:tr>${row.map((content, i) => `<w:tc><w:tcPr><w:tcW w:w="${widths[i]}" w:type="dxa"/></w:tcPr>${content}</w:tc>`).join('')}</w:tr>`).join('') +
    '</w:tbl>';
  const inner = table([2200, 2200], [[p('Inner A'), p('Inner B')], [p('Inner C'), p('Inner D')]]);
  return docxPackage(table([5600, 3000], [[`${p('Outer cell text')}${inner}${p('')}`, p('Outer right')]]) + p(''));
}

test('a right-click in a table nested in a cell names that cell, and its actions act on it', async () => {
  await page.keyboard.press('Escape');
  const eventsBefore = await page.evaluate(() => window.__viewEvents!.length);
  const path = '/文档/nested-table.docx';
  await page.evaluate(([target, contents]) => {
    window.__hostDouble!.files[target] = contents;
  }, [path, Buffer.from(nestedTableDocument()).toString('base64')] as const);
  await page.evaluate((target) => window.__openDocument!(target), path);
  await page.waitForFunction(() => [...document.querySelectorAll('.superdoc-table-fragment .superdoc-line')].some((el) => el.textContent?.trim() === 'Inner D'), null, {
    timeout: 60_000,
  });
  // Right-click on a cell's text, choose `select` from the cell's menu, then
  // copy from the menu of what is now selected (its label, when given).
  const selectAndCopy = async (cell: string, select: string, selectedLabel?: string, shot?: string) => {
    let menu = await rightClickCell(cell);
    await expect.poll(() => menu.getAttribute('aria-label')).toBe('单元格操作');
    if (shot) await page.screenshot({ path: join(outDir, shot) });
    await page.getByRole('menuitem', { name: select }).click();
    menu = await rightClickCell(cell);
    if (selectedLabel) await expect.poll(() => menu.getAttribute('aria-label')).toBe(selectedLabel);
    await page.getByRole('menuitem', { name: '复制' }).click();
  };

  await selectAndCopy('Inner D', '选择单元格', '已选单元格操作', 'context-menu-nested-cell.png');
  await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe('Inner D');

  // The whole nested table, not the outer one.
  await selectAndCopy('Inner B', '选择整个表格', '已选表格操作');
  await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe('Inner A\tInner B\nInner C\tInner D');

  // The outer cell's own text still names the outer cell.
  // The copy is written to the clipboard after the click returns: wait for it.
  await selectAndCopy('Outer right', '选择整个表格', '已选表格操作');
  await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toMatch(/^Outer cell text/);
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  expect(copied.endsWith('\tOuter right')).toBe(true);
  const events = await page.evaluate((from) => window.__viewEvents!.slice(from).filter((e) => e.startsWith('error:')), eventsBefore);
  expect(events).toEqual([]);
});
