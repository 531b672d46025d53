// A table handed over by right-click in the real program, as a user does it
// with the mouse through the X server: the cell's menu, the whole table
// selected from it, the selected table's menu, its copy, and what another
// program then reads from the system clipboard.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { mainWindowId, skipWithoutFixtures, sleep, startAll, startSession, waitFor, windowGeometry, x } from './harness.mjs';
import { copyFixtures, openThroughDialog, waitForRenderedPage } from './workspace.mjs';

const NAME = 'tbl-cell-access.docx';
// Skipped, with a line naming what is missing, without the shared corpus.
const skip = skipWithoutFixtures(NAME);
// The first of the document's four tables: the digits 1 to 9, nothing merged.
const TSV = '1\t2\t3\n4\t5\t6\n7\t8\t9';

let env;
let session;
let docs;
let windowId;

before(async () => {
  if (skip) return;
  docs = copyFixtures(NAME);
  env = await startAll({ withWindowManager: true });
  session = await startSession(env.driver);
  await openThroughDialog(session, env.display, '.openButton', docs.paths[0]);
  await waitForRenderedPage(session, NAME);
  await waitFor(() => session.execute("return document.querySelector('.superdoc-table-fragment .superdoc-line') !== null"), {
    timeout: 60000,
    what: 'the tables to be drawn',
  });
  windowId = await mainWindowId(env.display);
  await x(env.display, 'xdotool', ['windowactivate', '--sync', windowId]).catch(() => {});
});

after(async () => {
  await session?.close();
  await env?.stop();
  docs?.remove();
});

const mouse = (...args) => x(env.display, 'xdotool', args);

const windowOrigin = () => windowGeometry(env.display, windowId);

/** Moves the X pointer to a point of the page (window coordinates) and clicks `button`. */
async function clickAt(point, button) {
  const origin = await windowOrigin();
  await mouse('mousemove', '--sync', String(Math.round(origin.x + point.x)), String(Math.round(origin.y + point.y)));
  await sleep(150);
  await mouse('click', String(button));
}

/** A point inside the text of the first table's cell that reads `text`, scrolled into view. */
function cellPoint(text) {
  return session.execute(
    `const line = [...document.querySelectorAll('.superdoc-table-fragment .superdoc-line')].find((el) => el.textContent.trim() === arguments[0]);
     if (!line) return null;
     line.scrollIntoView({ block: 'center' });
     const box = line.getBoundingClientRect();
     return { x: box.left + Math.min(4, box.width / 2), y: box.top + box.height / 2 };`,
    text,
  );
}

/**
 * The open context menu: its label, whether its entrance still runs, and its items as {label, disabled, x, y}
 * (where they are now: measured after the entrance they stay put).
 */
function openMenu() {
  return session.execute(`
    const menu = document.querySelector('[role="menu"]');
    if (!menu) return null;
    return {
      entering: menu.getAnimations().some((animation) => animation.playState === 'running'),
      label: menu.getAttribute('aria-label'),
      items: [...menu.querySelectorAll('[role="menuitem"]')].map((item) => {
        const box = item.getBoundingClientRect();
        return { label: item.textContent.trim(), disabled: item.disabled === true || item.getAttribute('aria-disabled') === 'true', x: box.left + box.width / 2, y: box.top + box.height / 2 };
      }),
    };`);
}

async function rightClickCell(text, label) {
  const point = await waitFor(() => cellPoint(text), { what: `the cell ${text}` });
  await sleep(300); // the scroll settles before the pointer goes there
  await clickAt(await cellPoint(text), 3);
  return waitFor(async () => {
    const menu = await openMenu();
    return menu?.label === label && !menu.entering ? menu : null;
  }, { timeout: 20000, what: `the menu "${label}" at ${JSON.stringify(point)}` });
}

async function clickItem(menu, label) {
  const item = menu.items.find((entry) => entry.label === label);
  assert.ok(item, `"${label}" among ${JSON.stringify(menu.items.map((entry) => entry.label))}`);
  assert.equal(item.disabled, false, `"${label}" is enabled`);
  await clickAt(item, 1);
  await waitFor(async () => (await openMenu()) === null, { what: 'the menu to close' });
}

const tableScope = () =>
  session.execute(`
    const entry = [...(window.__VREL_AUTOMATION__?.controllers ?? new Map())][0];
    const target = entry?.[1]?.captureCurrentDocumentTarget?.();
    return target?.kind === 'tableSelection' ? { scope: target.target.scope, cells: target.target.cells.length } : null;`);

/** What xclip reads from the display's clipboard as `target`, or null when the owner does not offer it. */
async function clipboard(target) {
  try {
    return await x(env.display, 'xclip', ['-o', '-selection', 'clipboard', '-t', target], { timeout: 10000 });
  } catch {
    return null;
  }
}

test('right-click a cell, select the table from the menu, copy it: the system clipboard holds its TSV', { skip }, async () => {
  const cellMenu = await rightClickCell('5', '单元格操作');
  assert.ok(cellMenu.items.some((item) => item.label === '选择整个表格'), 'the cell menu offers the whole table');
  await clickItem(cellMenu, '选择整个表格');
  const selected = await waitFor(tableScope, { what: 'a table selection' });
  assert.deepEqual(selected, { scope: 'table', cells: 9 });

  const tableMenu = await rightClickCell('5', '已选表格操作');
  assert.equal(tableMenu.items[0].label, '复制');
  await clickItem(tableMenu, '复制');

  // The GTK clipboard serves text/plain with CR LF line ends; UTF8_STRING keeps the page's LF.
  const plain = await waitFor(async () => {
    const value = await clipboard('text/plain');
    return value === TSV.replaceAll('\n', '\r\n') ? value : null;
  }, { timeout: 20000, what: 'the TSV on the clipboard' }).catch(async (error) => {
    throw new Error(`${error.message}; the clipboard holds ${JSON.stringify(await clipboard('text/plain'))}`);
  });
  assert.equal(plain.replaceAll('\r\n', '\n'), TSV);
  assert.equal(await clipboard('UTF8_STRING'), TSV);

  // The rich form, where the program offers one, is the same table (the web view's
  // sanitiser adds the computed style to the table element).
  const targets = (await clipboard('TARGETS')) ?? '';
  if (targets.split('\n').includes('text/html')) {
    const html = await clipboard('text/html');
    const row = (cells) => `<tr>${cells.map((cell) => `<td>${cell}</td>`).join('')}</tr>`;
    const body = `<tbody>${row(['1', '2', '3'])}${row(['4', '5', '6'])}${row(['7', '8', '9'])}</tbody></table>`;
    assert.match(html, /<table data-vrel-office-table="true"( style="[^"]*")?>/, `the HTML form is the program's table: ${html}`);
    assert.ok(html.includes(`>${body}`), `the HTML form holds the cells: ${html}`);
  } else {
    console.log(`the program offers no text/html on the clipboard (targets: ${targets.trim().split('\n').join(', ')})`);
  }
});
