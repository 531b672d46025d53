// A document read, changed and saved in the real program: the toolbar's zoom
// buttons, search stepping through its matches, zoom and search kept across
// a switch to another document's tab and back, a change made through the
// engine (as the assistant will make one), the unsaved mark, Ctrl+S as real
// key events, the file on disk; then a change left unsaved, the window
// manager's close, the unsaved-changes dialog and its discard.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { KEY, childPids, mainWindowId, skipWithoutFixtures, startAll, startSession, waitFor, x } from './harness.mjs';
import { copyFixtures, insertThroughEngine, openThroughDialog, pressToEnd, sha256, waitForRenderedPage, workspaceState } from './workspace.mjs';
import { zipEntry } from './zip.mjs';

const NAME = 'txt-font-props.docx';
const OTHER = 'par-alignment.docx';

const skip = skipWithoutFixtures(NAME, OTHER);

let env;
let session;
let docs;
let path;
let otherPath;
let original;

before(async () => {
  if (skip) return;
  docs = copyFixtures(NAME, OTHER);
  [path, otherPath] = docs.paths;
  original = sha256(path);
  env = await startAll({ withWindowManager: true });
  session = await startSession(env.driver);
  await openThroughDialog(session, env.display, '.openButton', path);
  await waitForRenderedPage(session, NAME);
});

after(async () => {
  await session?.close();
  await env?.stop();
  docs?.remove();
});

const inPane = (css) => `.documentPane[data-active="true"] ${css}`;
const text = (css) => session.execute('return document.querySelector(arguments[0])?.textContent ?? null', inPane(css));
const until = (css, expected, what) =>
  waitFor(async () => {
    const now = await text(css);
    return (expected instanceof RegExp ? expected.test(now ?? '') : now === expected) && { now };
  }, { what: `${what} (${css})` }).then(({ now }) => now);
const zoomValue = '.toolbarZoomValue';
const searchCount = '.toolbarSearchCount';

const activeTab = async () => (await workspaceState(session)).tabs.find((tab) => tab.active);

test('the toolbar buttons zoom the document', { skip }, async () => {
  await until(zoomValue, '100%', 'the starting zoom');
  await session.click(await session.find(inPane('[aria-label="放大"]')));
  await until(zoomValue, '110%', 'one step in');
  const out = await session.find(inPane('[aria-label="缩小"]'));
  await session.click(out);
  await session.click(out);
  await until(zoomValue, '90%', 'two steps out');
});

test('a search counts its matches and steps through them with wrap-around', { skip }, async () => {
  const box = await session.find(inPane('[aria-label="在文档中查找"]'));
  await session.type(box, 'paragraph');
  const found = await until(searchCount, /^\d+ 项$/, 'the match count');
  const total = Number(found.split(' ')[0]);
  assert.ok(total >= 3, `at least three matches, got ${total}`);
  for (let i = 0; i < 3; i += 1) await session.type(box, KEY.enter);
  await until(searchCount, `3 / ${total}`, 'the third match');
  await session.press(KEY.shift, KEY.enter);
  await until(searchCount, `2 / ${total}`, 'one match back');
  await session.click(await session.find(inPane('[aria-label="下一个匹配项"]')));
  await until(searchCount, `3 / ${total}`, 'the next button');
  // Past the last match comes the first, and before the first the last.
  await session.type(box, KEY.enter.repeat(total - 3 + 1));
  await until(searchCount, `1 / ${total}`, 'wrap-around past the last match');
  await session.press(KEY.shift, KEY.enter);
  await until(searchCount, `${total} / ${total}`, 'wrap-around before the first match');
  await session.type(box, KEY.escape);
  await until(searchCount, '', 'the cleared search');
});

test('an expression search is checked off the page thread first, and a runaway one is stopped', { skip }, async () => {
  const box = await session.find(inPane('[aria-label="在文档中查找"]'));
  await session.type(box, '/par\\w+/i');
  await until(searchCount, /^\d+ 项$/, 'the expression\'s matches');
  await session.type(box, KEY.escape);
  await until(searchCount, '', 'the cleared search');

  await session.type(box, '/(\\w+\\s?)+$x/');
  await until(searchCount, '无结果', 'the stopped expression');
  const alert = await waitFor(() => text('.documentNotice'), { what: 'the notice' });
  assert.match(alert, /搜索表达式过于复杂/);
  const started = Date.now();
  await session.execute('return 1');
  assert.ok(Date.now() - started < 1000, 'the page still answers at once');
  await session.type(box, KEY.escape);
  await until(searchCount, '', 'the cleared search');
});

test('another document has its own zoom and search; switching back finds both kept', { skip }, async () => {
  const box = await session.find(inPane('[aria-label="在文档中查找"]'));
  await session.type(box, 'paragraph');
  await until(searchCount, /^\d+ 项$/, 'the match count');
  await session.type(box, KEY.enter);
  const stepped = await until(searchCount, /^1 \/ \d+$/, 'the first match');

  await openThroughDialog(session, env.display, '.tabs .add', otherPath);
  await waitForRenderedPage(session, OTHER);
  await until(zoomValue, '100%', "the other document's own zoom");
  await until(searchCount, '', "the other document's own search");

  await session.click(await session.find(`.tabs .tab .tabLabel[title="${path}"]`));
  await waitFor(async () => (await activeTab())?.name === NAME, { what: 'the first tab active again' });
  await until(zoomValue, '90%', 'the kept zoom');
  await until(searchCount, stepped, 'the kept search');
  await session.type(await session.find(inPane('[aria-label="在文档中查找"]')), KEY.escape);
  await until(searchCount, '', 'the cleared search');
});

test('a change shows the unsaved mark and Ctrl+S writes the file', { skip }, async () => {
  assert.equal(await insertThroughEngine(session, 'Zebrafinch '), 'changed');
  await waitFor(async () => (await activeTab())?.dirty, { what: 'the unsaved mark' });
  assert.equal(await session.execute('return document.querySelector(arguments[0]).getAttribute("aria-label")', inPane('.toolbarActions button:last-of-type')), '保存（有未保存的更改）');
  assert.equal(sha256(path), original, 'nothing written before the save');

  // Real key events to the page; the close guard listens on the window.
  await session.click(await session.find(inPane('.documentViewport')));
  await session.press(KEY.control, 's');
  await waitFor(async () => (await activeTab())?.dirty === false, { timeout: 20000, what: 'the unsaved mark to clear' });
  const toast = await waitFor(() => session.execute('return document.querySelector(".feedbackStack")?.textContent ?? null'), { what: 'the saved notice' });
  assert.match(toast, new RegExp(`“${NAME.replace('.', '\\.')}”已保存`));

  const saved = readFileSync(path);
  assert.notEqual(sha256(path), original, 'the file has new contents');
  assert.equal(saved.subarray(0, 2).toString(), 'PK');
  const body = zipEntry(saved, 'word/document.xml')?.toString('utf8') ?? '';
  assert.match(body, /Zebrafinch/, 'the change is in the saved document');
  assert.ok(zipEntry(saved, '[Content_Types].xml'), 'a DOCX package');
});

test('closing the window with an unsaved change asks, and discarding ends the program leaving the file as saved', { skip }, async () => {
  const saved = sha256(path);
  assert.equal(await insertThroughEngine(session, 'Kingfisher '), 'changed');
  await waitFor(async () => (await activeTab())?.dirty, { what: 'the unsaved mark' });

  const id = await mainWindowId(env.display);
  await x(env.display, 'xdotool', ['windowactivate', '--sync', id]).catch(() => {});
  await x(env.display, 'xdotool', ['key', 'alt+F4']);
  const dialog = await waitFor(
    () =>
      session.execute(`const d = document.querySelector('[role="dialog"]');
        return d && { title: d.querySelector('#unsaved-dialog-title')?.textContent, description: d.querySelector('#unsaved-dialog-description')?.textContent,
          buttons: [...d.querySelectorAll('button')].map((b) => b.textContent) };`),
    { what: 'the unsaved-changes dialog' },
  );
  assert.equal(dialog.title, '保存更改后再退出？');
  assert.equal(dialog.description, '1 个文档还有未保存的更改。');
  assert.ok(dialog.buttons.includes('不保存并退出'), `buttons: ${dialog.buttons}`);
  assert.equal(childPids(env.driver.child.pid).length, 1, 'the window stays while it asks');

  await pressToEnd(session, '[role="dialog"] button', '不保存并退出');
  await waitFor(() => childPids(env.driver.child.pid).length === 0, { what: 'the program to end' });
  assert.equal(sha256(path), saved, 'the discarded change is not written');
});
