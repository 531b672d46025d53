// Unsaved work in the real program when something goes wrong after the
// document is on screen: an exception of the engine leaves the document
// ready, with the fault in its notice, and it saves by Ctrl+S and through the
// close dialog; a save whose export or host write never answers gives the
// close dialog back once its time bound has passed, with the save failure
// shown, the document still unsaved and the file untouched.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, test } from 'node:test';
import { KEY, childPids, mainWindowId, skipWithoutFixtures, sleep, startAll, startSession, waitFor, x } from './harness.mjs';
import { copyFixtures, insertThroughEngine, openThroughDialog, pressToEnd, sha256, waitForRenderedPage, withController, withEngine, workspaceState } from './workspace.mjs';
import { zipEntry } from './zip.mjs';

const NAME = 'txt-font-props.docx';
const skip = skipWithoutFixtures(NAME);

const PANE = '.documentPane[data-active="true"]';
// Short enough to wait for, long enough for the checks made while the save is held on a busy machine.
const TEST_BOUND_MS = 15000;

// Each test ends the program; a fresh display, driver and document for each.
let env;
let docs;
beforeEach(async () => {
  if (skip) return;
  docs = copyFixtures(NAME);
  env = await startAll({ withWindowManager: true });
});
afterEach(async () => {
  await env?.stop();
  docs?.remove();
});

async function openDocument() {
  const session = await startSession(env.driver);
  await openThroughDialog(session, env.display, '.openButton', docs.paths[0]);
  await waitForRenderedPage(session, NAME);
  return session;
}

/** Inserts `words` at the start of the first paragraph, as the assistant's change would. */
async function changeDocument(session, words) {
  const result = await insertThroughEngine(session, words, PANE);
  assert.equal(result, 'changed');
  await waitFor(async () => (await workspaceState(session)).tabs[0]?.dirty, { what: 'the unsaved mark' });
}

async function windowManagerClose() {
  const id = await mainWindowId(env.display);
  await x(env.display, 'xdotool', ['windowactivate', '--sync', id]).catch(() => {});
  await x(env.display, 'xdotool', ['key', 'alt+F4']);
}

/** The unsaved-changes dialog as drawn, or null. */
function dialogState(session) {
  return session.execute(`const d = document.querySelector('[role="dialog"]');
    return d && {
      title: d.querySelector('#unsaved-dialog-title')?.textContent ?? null,
      busy: d.getAttribute('aria-busy') === 'true',
      error: d.querySelector('[role="alert"]')?.textContent ?? null,
      buttons: Object.fromEntries([...d.querySelectorAll('button')].map((b) => [b.textContent, !b.disabled])),
    };`);
}

const documentText = (path) => zipEntry(readFileSync(path), 'word/document.xml')?.toString('utf8') ?? '';
const programRuns = () => childPids(env.driver.child.pid).length === 1;

test('an engine exception after the document is ready leaves it on screen, with the notice, and it still saves', { skip }, async () => {
  const session = await openDocument();
  const path = docs.paths[0];
  const original = sha256(path);
  await changeDocument(session, 'Heron ');

  // The engine's own way to report a fault: its editor's exception event.
  const raised = await withEngine(
    session,
    PANE,
    `const editor = superdoc.activeEditor;
     editor.emit('exception', { error: new Error('a fault raised by the test'), editor });
     return true;`,
  );
  assert.equal(raised, true);
  const notice = await waitFor(() => session.execute('return document.querySelector(arguments[0])?.textContent ?? null', `${PANE} .documentNotice`), {
    what: 'the notice',
  });
  assert.equal(notice, 'SuperDoc 处理文档时发生错误。');
  const view = await session.execute(
    `const pane = document.querySelector(arguments[0]);
     const save = pane.querySelector('.toolbarActions button:last-of-type');
     return { status: pane.querySelector('.documentView')?.dataset.status, failure: pane.querySelector('.documentOverlay')?.textContent ?? null,
       save: save?.getAttribute('aria-label'), saveEnabled: save ? !save.disabled : false };`,
    PANE,
  );
  assert.deepEqual(view, { status: 'ready', failure: null, save: '保存（有未保存的更改）', saveEnabled: true });

  await session.click(await session.find(`${PANE} .documentViewport`));
  await session.press(KEY.control, 's');
  await waitFor(async () => (await workspaceState(session)).tabs[0]?.dirty === false, { timeout: 30000, what: 'the unsaved mark to clear' });
  assert.notEqual(sha256(path), original, 'Ctrl+S wrote the file');
  assert.match(documentText(path), /Heron/);

  // And the close guard saves it too.
  await changeDocument(session, 'Egret ');
  await windowManagerClose();
  await waitFor(async () => (await dialogState(session))?.title === '保存更改后再退出？', { what: 'the unsaved-changes dialog' });
  await pressToEnd(session, '[role="dialog"] button', '全部保存并退出');
  await waitFor(() => childPids(env.driver.child.pid).length === 0, { timeout: 30000, what: 'the program to end' });
  assert.match(documentText(path), /Egret/, 'the close dialog saved the second change');
});

// The two stages a save waits for, each held for good in the live program:
// the engine's export (its instance's export never answers) and the host's
// write (the controller's file_session_save never answers).
const HOLDS = [
  ['the export', `superdoc.export = () => new Promise(() => {}); return true;`, null],
  ['the host write', null, `controller.services.saveFileSession = () => new Promise(() => {}); return true;`],
];

test('a save that never answers gives the close dialog back once its bound has passed', { skip }, async () => {
  const session = await openDocument();
  const path = docs.paths[0];
  const original = sha256(path);
  await changeDocument(session, 'Plover ');
  const bounded = await withController(session, PANE, `controller.services.saveTimeBounds = { exportMs: arguments[0], writeMs: arguments[0] }; return true;`, TEST_BOUND_MS);
  assert.equal(bounded, true);

  for (const [index, [stage, engineHold, controllerHold]] of HOLDS.entries()) {
    if (engineHold) assert.equal(await withEngine(session, PANE, engineHold), true, stage);
    if (controllerHold) assert.equal(await withController(session, PANE, controllerHold), true, stage);

    await windowManagerClose();
    await waitFor(async () => (await dialogState(session))?.title === '保存更改后再退出？', { what: `the dialog (${stage})` });
    await pressToEnd(session, '[role="dialog"] button', '全部保存并退出');
    const busy = await waitFor(async () => {
      const now = await dialogState(session);
      return now?.busy && now;
    }, { what: `the held save (${stage})` });
    assert.deepEqual(busy.buttons, { 不保存并退出: false, 取消: false, '正在保存…': false }, stage);

    // While it is held: Escape and a further close change nothing.
    await session.press(KEY.escape);
    await windowManagerClose();
    await sleep(1000);
    assert.ok(programRuns(), `the window stays while the save is held (${stage})`);
    assert.ok(await dialogState(session), `the dialog stays while the save is held (${stage})`);

    const after = await waitFor(async () => {
      const now = await dialogState(session);
      return now && !now.busy && now;
    }, { timeout: TEST_BOUND_MS + 30000, what: `the dialog to work again (${stage})` });
    assert.equal(after.error, '部分文档保存失败，应用仍保持打开。', stage);
    assert.deepEqual(after.buttons, { 不保存并退出: true, 取消: true, 全部保存并退出: true }, stage);
    assert.equal((await workspaceState(session)).tabs[0]?.dirty, true, `still unsaved (${stage})`);
    assert.equal(sha256(path), original, `nothing written (${stage})`);

    if (index < HOLDS.length - 1) {
      await pressToEnd(session, '[role="dialog"] button', '取消');
      await waitFor(async () => (await dialogState(session)) === null, { what: `the dialog to close (${stage})` });
      assert.ok(programRuns(), `cancelling keeps the program (${stage})`);
      // Only this stage stays held.
      if (engineHold) assert.equal(await withEngine(session, PANE, 'delete superdoc.export; return true;'), true);
    } else {
      await pressToEnd(session, '[role="dialog"] button', '不保存并退出');
      await waitFor(() => childPids(env.driver.child.pid).length === 0, { timeout: 30000, what: 'the program to end' });
    }
  }
  assert.equal(sha256(path), original, 'the discarded change is not written');
});
