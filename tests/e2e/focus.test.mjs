// The keyboard focus with real key presses through the X server, as a user's
// keyboard gives them (Shift+Tab arrives as ISO_Left_Tab): with no dialog
// open, Tab and Shift+Tab go round the window without ever landing in the
// document engine's off-screen editor; the account dialog and the
// unsaved-changes dialog each keep the focus inside themselves.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { after, before, test } from 'node:test';
import { mainWindowId, skipWithoutFixtures, sleep, startAll, startSession, waitFor, x } from './harness.mjs';
import { applyTextInsert, copyFixtures, openThroughDialog, waitForRenderedPage, workspaceState } from './workspace.mjs';

// A document with links: in the off-screen editor they would be Tab stops.
const NAME = 'par-hlink-frags.docx';
// Skipped, with a line naming what is missing, without the shared corpus.
const skip = skipWithoutFixtures(NAME);
const PRESSES = 7;
const HIDDEN_EDITOR = '.presentation-editor__hidden-host';
// Where the screenshots go, for a person to look at.
const SHOTS = process.env.VREL_E2E_SHOTS ?? join(tmpdir(), 'vrel-e2e-focus');

let env;
let session;
let docs;
let windowId;

/** The focused element, told in a few words. */
const focused = () =>
  session.execute(`const e = document.activeElement;
    if (!e || e === document.body) return 'body';
    return e.tagName.toLowerCase() + (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\\s+/).join('.') : '') +
      (e.getAttribute('aria-label') ? '[' + e.getAttribute('aria-label') + ']' : '') + (e.textContent ? ' ' + e.textContent.trim().slice(0, 20) : '');`);

/** Whether the keyboard focus is inside `css`: the page holds it (not the window around it) on an element there. */
const inside = (css) =>
  session.execute('return document.hasFocus() && (document.querySelector(arguments[0])?.contains(document.activeElement) ?? false)', css);

/** Presses `key` on the window through the X server. */
async function press(key) {
  await x(env.display, 'xdotool', ['windowactivate', '--sync', windowId]).catch(() => {});
  await x(env.display, 'xdotool', ['key', '--clearmodifiers', key]);
  // The page takes the key in its own time.
  await sleep(150);
}

/** Presses `key` `PRESSES` times; after each the focus is still inside `css`. */
async function staysInside(css, key) {
  await session.execute('window.__keys = []; return true');
  for (let i = 1; i <= PRESSES; i += 1) {
    await press(key);
    assert.ok(
      await inside(css),
      `after ${key} number ${i} the focus is on ${await focused()} (the page ${(await session.execute('return document.hasFocus()')) ? 'holds' : 'does not hold'} it), outside ${css} (keys: ${await session.execute('return window.__keys.join(" ")')})`,
    );
  }
}

before(async () => {
  if (skip) return;
  docs = copyFixtures(NAME);
  env = await startAll({ withWindowManager: true });
  session = await startSession(env.driver);
  windowId = await mainWindowId(env.display);
  await openThroughDialog(session, env.display, '.openButton', docs.paths[0]);
  await waitForRenderedPage(session, NAME);
  const applied = await applyTextInsert(session, 'Words of an unsaved change');
  assert.ok(applied.changed > 0, JSON.stringify(applied));
  await waitFor(async () => (await workspaceState(session)).tabs[0]?.dirty, { what: 'the unsaved mark' });
  assert.ok(await session.execute('return document.querySelector(arguments[0] + " .ProseMirror") !== null', HIDDEN_EDITOR), 'the off-screen editor');
  // Every element the focus reaches from now on, and the keys as the page gets them.
  await session.execute(`window.__focusPath = [];
    window.__keys = [];
    const tell = (e) => e.tagName.toLowerCase() + (typeof e.className === 'string' && e.className ? '.' + e.className.trim().split(/\\s+/).join('.') : '');
    document.addEventListener('focusin', (event) => window.__focusPath.push(event.target.closest(arguments[0]) ? 'hidden editor ' + tell(event.target) : tell(event.target)), true);
    window.addEventListener('keydown', (event) => window.__keys.push(event.key + '/' + event.code + (event.shiftKey ? '/shift' : '')), true);`, HIDDEN_EDITOR);
});

after(async () => {
  await session?.close();
  await env?.stop();
  docs?.remove();
});

test('with no dialog open, Tab and Shift+Tab never reach the off-screen editor', { skip }, async () => {
  // More presses than the window has places to go: the focus comes round.
  const places = await session.execute(`return [...document.querySelectorAll('button, input, select, textarea, a[href], [tabindex], [contenteditable]')]
    .filter((e) => !e.disabled).length;`);
  await session.execute('document.activeElement?.blur?.(); return true');
  const presses = Math.min(places + 5, 150);
  for (const key of ['Tab', 'shift+Tab']) {
    await x(env.display, 'xdotool', ['windowactivate', '--sync', windowId]).catch(() => {});
    await x(env.display, 'xdotool', ['key', '--clearmodifiers', '--delay', '40', ...Array(presses).fill(key)]);
    await sleep(500);
    assert.ok(
      !(await inside(HIDDEN_EDITOR)),
      `after ${presses} of ${key} the focus is in the off-screen editor, on ${await focused()}: ${(await session.execute('return window.__focusPath')).join(' > ')}`,
    );
  }
  const path = await session.execute('return window.__focusPath');
  assert.ok(path.length > 10, `the focus moved (${path.length} times)`);
  assert.ok(!path.some((step) => step.startsWith('hidden editor')), `the focus never entered the off-screen editor: ${path.join(' > ')}`);
});

test('the account dialog keeps the focus through seven Shift+Tabs and seven Tabs from its first field', { skip }, async () => {
  await session.execute(`const button = document.querySelector('.documentPane[data-active="true"] .toolbarAccount');
    setTimeout(() => button.click(), 0); return true;`);
  const dialog = '[role="dialog"][aria-labelledby="vrel-account-title"]';
  const first = `const field = document.querySelector('input[placeholder="请输入手机号"]');
    if (!field || field.disabled) return false;
    field.focus();
    return document.activeElement === field;`;
  await waitFor(() => session.execute(first), { timeout: 30000, what: 'the phone field' });
  await staysInside(dialog, 'shift+Tab');
  mkdirSync(SHOTS, { recursive: true });
  await x(env.display, 'import', ['-window', 'root', join(SHOTS, 'account-dialog-after-shift-tabs.png')]);
  assert.ok(await session.execute(first));
  await staysInside(dialog, 'Tab');
  await press('Escape');
  await waitFor(() => session.execute('return document.querySelector(arguments[0]) === null', dialog), { what: 'the account dialog to close' });
});

test('the unsaved-changes dialog keeps the focus through seven Shift+Tabs and seven Tabs from its first button', { skip }, async () => {
  await session.execute(`const button = document.querySelector('.tabs .tab .close');
    setTimeout(() => button.click(), 0); return true;`);
  const dialog = '.unsavedDialog';
  await session.execute('window.__focusPath = []; return true');
  await waitFor(() => session.execute('return document.activeElement?.textContent === "取消"'), { timeout: 20000, what: 'the dialog focused' });
  const first = 'document.querySelector(".unsavedDialog button:not(:disabled)").focus(); return true';
  await session.execute(first);
  await staysInside(dialog, 'shift+Tab');
  mkdirSync(SHOTS, { recursive: true });
  await x(env.display, 'import', ['-window', 'root', join(SHOTS, 'unsaved-dialog-after-shift-tabs.png')]);
  await session.execute(first);
  await staysInside(dialog, 'Tab');
  const path = await session.execute('return window.__focusPath');
  assert.ok(!path.some((step) => step.startsWith('hidden editor')), `the focus never entered the off-screen editor: ${path.join(' > ')}`);
  await press('Escape');
  await waitFor(() => session.execute('return document.querySelector(arguments[0]) === null', dialog), { what: 'the dialog to close' });
  assert.equal((await workspaceState(session)).tabs[0]?.dirty, true);
});
