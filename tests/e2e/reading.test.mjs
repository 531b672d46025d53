// Reading a document with the keyboard and the mouse in the real program, as
// a user does it through the X server: the search's current match marked
// apart from the other matches, the context menu's copy and its dismissal
// restoring the selection without a false error, the keys that scroll the
// pages after a click in them, and the context menu from the keyboard.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { generatedDocument, SMALL_FIXTURE } from '../../bench/engine/documents.mjs';
import { mainWindowId, skipWithoutFixtures, sleep, startAll, startSession, waitFor, windowGeometry, x } from './harness.mjs';
import { openThroughDialog, waitForRenderedPage } from './workspace.mjs';

// The document is generated on a corpus document.
const skip = skipWithoutFixtures(SMALL_FIXTURE);
const NAME = 'reading.docx';
// Eight pages, each opened by a heading "Section N": eight matches of "Section", one a page.
const PAGES = 8;
const PANE = '.documentPane[data-active="true"]';

let env;
let session;
let dir;
let windowId;

before(async () => {
  if (skip) return;
  dir = mkdtempSync(join(tmpdir(), 'vrel-e2e-reading-'));
  writeFileSync(join(dir, NAME), generatedDocument(PAGES));
  env = await startAll({ withWindowManager: true });
  session = await startSession(env.driver);
  await openThroughDialog(session, env.display, '.openButton', join(dir, NAME));
  await waitForRenderedPage(session, NAME);
  windowId = await mainWindowId(env.display);
  await x(env.display, 'xdotool', ['windowactivate', '--sync', windowId]).catch(() => {});
});

after(async () => {
  await session?.close();
  await env?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const xdotool = (...args) => x(env.display, 'xdotool', args);

/** Real key presses through the X server, to the focused window. */
async function keys(...names) {
  for (const name of names) {
    await xdotool('key', name);
    await sleep(150);
  }
}

/** Moves the X pointer to a point of the page (window coordinates) and clicks `button`. */
async function clickAt(point, button = 1) {
  const origin = await windowGeometry(env.display, windowId);
  await xdotool('mousemove', '--sync', String(Math.round(origin.x + point.x)), String(Math.round(origin.y + point.y)));
  await sleep(150);
  await xdotool('click', String(button));
}

/** The centre of the first painted line whose text starts with `start`, scrolled into view. */
function linePoint(start) {
  return session.execute(
    `const line = [...document.querySelectorAll(arguments[1] + ' .superdoc-page .superdoc-line')].find((el) => el.textContent.trim().startsWith(arguments[0]));
     if (!line) return null;
     line.scrollIntoView({ block: 'center' });
     const box = line.getBoundingClientRect();
     return { x: box.left + Math.min(40, box.width / 2), y: box.top + box.height / 2 };`,
    start,
    PANE,
  );
}

/** The alerts on screen: the workspace's error bar and the document's notice. */
const alerts = () => session.execute(`return [...document.querySelectorAll('[role="alert"]')].map((element) => element.textContent.trim()).filter(Boolean);`);

/** The open context menu's label and items, or null. */
const openMenu = () =>
  session.execute(`
    const menu = document.querySelector('[role="menu"]');
    if (!menu) return null;
    const box = menu.getBoundingClientRect();
    return {
      label: menu.getAttribute('aria-label'),
      items: [...menu.querySelectorAll('[role="menuitem"]')].map((item) => {
        const r = item.getBoundingClientRect();
        return { label: item.textContent.trim(), x: r.left + r.width / 2, y: r.top + r.height / 2 };
      }),
      box: { left: box.left, top: box.top, right: box.right, bottom: box.bottom },
      focused: document.activeElement?.closest('[role="menu"]') === menu ? document.activeElement.textContent.trim() : null,
      entering: menu.getAnimations().some((animation) => animation.playState === 'running'),
    };`);

const settledMenu = (what) =>
  waitFor(async () => {
    const menu = await openMenu();
    return menu && !menu.entering ? menu : null;
  }, { timeout: 20000, what });

/** Selects the words of the first body paragraph that holds `words`, through the engine; the selection's end rectangle. */
function selectWords(words) {
  return session.execute(
    `const mount = document.querySelector(arguments[1] + ' .documentMount');
     const entry = [...window.__VREL_AUTOMATION__.engines].find(([element]) => mount.contains(element) || element === mount);
     const editor = entry[1].activeEditor;
     let from = null;
     editor.state.doc.descendants((node, pos) => {
       if (from !== null || !node.isText) return from === null;
       const at = node.text.indexOf(arguments[0]);
       if (at >= 0) from = pos + at;
       return false;
     });
     if (from === null) return null;
     editor.commands.setTextSelection({ from, to: from + arguments[0].length });
     return { from, to: from + arguments[0].length, text: editor.state.doc.textBetween(from, from + arguments[0].length) };`,
    words,
    PANE,
  );
}

/** The selected text as the document's controller reads it. */
const selectedText = () =>
  session.execute(
    `const mount = document.querySelector(arguments[0] + ' .documentMount');
     const entry = [...(window.__VREL_AUTOMATION__.controllers ?? new Map())].find(([element]) => mount.contains(element) || element === mount);
     return entry?.[1]?.state.selectionText ?? null;`,
    PANE,
  );

/** The rectangle of the painted selection's last line, in window coordinates. */
const selectionEnd = () =>
  session.execute(
    `const mount = document.querySelector(arguments[0] + ' .documentMount');
     const entry = [...(window.__VREL_AUTOMATION__.controllers ?? new Map())].find(([element]) => mount.contains(element) || element === mount);
     const ui = entry?.[1]?.ui;
     const rect = ui?.selection.getAnchorRect({ placement: 'end' });
     return rect ? { left: rect.left, top: rect.top, width: rect.width, height: rect.height } : null;`,
    PANE,
  );

/** The scroll position of the pages and what one view of them measures. */
const scrollState = () =>
  session.execute(
    `const mount = document.querySelector(arguments[0] + ' .documentMount');
     const entry = [...window.__VREL_AUTOMATION__.engines].find(([element]) => mount.contains(element) || element === mount);
     const scroller = entry?.[1]?.activeEditor?.presentationEditor?.scrollContainer;
     if (!scroller) return null;
     return { top: Math.round(scroller.scrollTop), height: scroller.clientHeight, max: scroller.scrollHeight - scroller.clientHeight };`,
    PANE,
  );

describe('the search', { skip }, () => {
  test('the current match is painted apart from the others, and moves with Enter', async () => {
    const box = await waitFor(
      () =>
        session.execute(
          `const input = document.querySelector(arguments[0] + ' input[type="search"]');
           if (!input || input.disabled) return null;
           const r = input.getBoundingClientRect();
           return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
          PANE,
        ),
      { what: 'the search box' },
    );
    await clickAt(box);
    await xdotool('type', '--delay', '40', 'Section');
    const count = () => session.execute(`return document.querySelector(arguments[0] + ' .toolbarSearchCount')?.textContent ?? null;`, PANE);
    await waitFor(async () => (await count()) === `${PAGES} 项`, { timeout: 20000, what: `"${PAGES} 项"` });
    await keys('Return', 'Return', 'Return');
    await waitFor(async () => (await count()) === `3 / ${PAGES}`, { timeout: 20000, what: `"3 / ${PAGES}"` });
    // The page with the third match is on screen; its match alone is the current one.
    const painted = () =>
      session.execute(`
        const ranges = (name) => [...(CSS.highlights.get(name) ?? [])].map((range) => ({
          text: range.toString(),
          line: range.startContainer.parentElement?.closest('.superdoc-line')?.textContent.trim() ?? '',
        }));
        return { current: ranges('superdoc-active-search-match'), other: ranges('superdoc-search-match'), focusInBox: document.activeElement?.type === 'search' };`);
    const seen = await waitFor(async () => {
      const state = await painted();
      return state.current.length === 1 && state.other.length > 0 ? state : null;
    }, { timeout: 20000, what: 'one current match painted' }).catch(async (error) => {
      throw new Error(`${error.message}: ${JSON.stringify(await painted())}`);
    });
    assert.deepEqual(seen.current, [{ text: 'Section', line: 'Section 3' }]);
    assert.ok(seen.other.every((range) => range.text === 'Section' && range.line !== 'Section 3'), JSON.stringify(seen.other));
    assert.equal(seen.focusInBox, true, 'the search box keeps the focus');
    await x(env.display, 'import', ['-window', 'root', join(tmpdir(), 'vrel-e2e-reading-search.png')]).catch(() => {});

    await keys('shift+Return');
    await waitFor(async () => {
      const state = await painted();
      return state.current.length === 1 && state.current[0].line === 'Section 2';
    }, { timeout: 20000, what: 'the second match as the current one' });
    await keys('Escape');
    await waitFor(async () => (await painted()).current.length + (await painted()).other.length === 0, { what: 'the highlights gone' });
  });
});

describe('the context menu of a selection', { skip }, () => {
  test('"复制" and a press elsewhere restore the selection and report nothing', async () => {
    for (const close of ['copy', 'dismiss']) {
      const selected = await selectWords('quarterly figures');
      assert.equal(selected?.text, 'quarterly figures');
      await waitFor(async () => (await selectedText()) === 'quarterly figures', { what: 'the selection' });
      // A right-click the window takes while it is busy drawing can be lost:
      // press again where the selection is drawn then, up to three times.
      let menu = null;
      for (let press = 1; !menu; press += 1) {
        const end = await waitFor(selectionEnd, { what: 'the selection drawn' });
        await clickAt({ x: end.left + end.width / 2, y: end.top + end.height / 2 }, 3);
        menu = await waitFor(async () => {
          const open = await openMenu();
          return open && !open.entering ? open : null;
        }, { timeout: press < 3 ? 6000 : 20000, what: 'the selection menu' }).catch((error) => {
          if (press >= 3) throw error;
          return null;
        });
      }
      assert.equal(menu.label, '已选文字操作');
      if (close === 'copy') {
        const copy = menu.items.find((item) => item.label === '复制');
        await clickAt(copy);
      } else {
        await clickAt({ x: Math.max(20, menu.box.left - 120), y: menu.box.top + 10 });
      }
      await waitFor(async () => (await openMenu()) === null, { what: 'the menu to close' });
      // The selection comes back after the closing press has been handled; a failure would show by then.
      await sleep(1000);
      assert.deepEqual(await alerts(), [], `after ${close}`);
      assert.equal(await selectedText(), 'quarterly figures', `the selection is back after ${close}`);
    }
    const clip = await x(env.display, 'xclip', ['-o', '-selection', 'clipboard', '-t', 'UTF8_STRING'], { timeout: 10000 }).catch(() => null);
    assert.equal(clip, 'quarterly figures');
  });
});

describe('the keys of a reader', { skip }, () => {
  test('after a click in a page, the keys scroll by line, by page and to either end', async () => {
    await clickAt(await waitFor(() => linePoint('The quick brown fox'), { what: 'a line of text' }));
    await sleep(300);
    const start = await scrollState();
    assert.ok(start && start.max > start.height * 2, `the pages scroll: ${JSON.stringify(start)}`);
    await keys('ctrl+Home');
    const moves = [
      ['Next', (s) => s.top === Math.min(s.max, s.height - 40)],
      ['Down', (s, was) => s.top === was.top + 40],
      ['Up', (s, was) => s.top === was.top - 40],
      ['space', (s, was) => s.top === Math.min(s.max, was.top + s.height - 40)],
      ['shift+space', (s, was) => s.top === Math.max(0, was.top - (s.height - 40))],
      ['Prior', (s) => s.top === 0],
      ['End', (s) => s.top >= s.max - 1],
      ['Home', (s) => s.top === 0],
      ['ctrl+End', (s) => s.top >= s.max - 1],
      ['ctrl+Home', (s) => s.top === 0],
    ];
    let was = await waitFor(async () => ((await scrollState()).top === 0 ? scrollState() : null), { what: 'the top after Ctrl+Home' });
    for (const [key, reached] of moves) {
      const before = was;
      await xdotool('key', key);
      was = await waitFor(async () => {
        const now = await scrollState();
        return reached(now, before) ? now : null;
      }, { timeout: 10000, what: `${key} from ${before.top}` }).catch(async (error) => {
        throw new Error(`${error.message}: now ${JSON.stringify(await scrollState())}`);
      });
    }
  });

  test('the Menu key and Shift+F10 open the selection\'s menu at the selection, with the focus on its first item', async () => {
    for (const key of ['Menu', 'shift+F10']) {
      await selectWords('committee reviews');
      await waitFor(async () => (await selectedText()) === 'committee reviews', { what: 'the selection' });
      await sleep(300);
      const end = await waitFor(selectionEnd, { what: 'the selection drawn' });
      await xdotool('key', key);
      const menu = await settledMenu(`the menu from ${key}`);
      assert.equal(menu.label, '已选文字操作');
      assert.equal(menu.items[0].label, '复制');
      assert.equal(menu.focused, '复制', 'the first item has the focus');
      // Placed just below the middle of the selection's last line, to the
      // whole pixel (the menu's box and the line's are rounded apart).
      const placed = { left: menu.box.left, top: menu.box.top };
      const wanted = { left: end.left + end.width / 2, top: end.top + end.height };
      for (const side of ['left', 'top']) {
        assert.ok(Math.abs(placed[side] - wanted[side]) <= 1, `the menu's ${side} at ${placed[side]}, not ${wanted[side]} (the selection ${JSON.stringify(end)})`);
      }
      await x(env.display, 'import', ['-window', 'root', join(tmpdir(), `vrel-e2e-reading-menu-${key}.png`)]).catch(() => {});
      // The focused item takes Enter like any button: "复制", and the selection comes back.
      await keys('Return');
      await waitFor(async () => (await openMenu()) === null, { what: 'the menu to close' });
      await sleep(800);
      assert.deepEqual(await alerts(), []);
      assert.equal(await selectedText(), 'committee reviews');
    }
  });
});
