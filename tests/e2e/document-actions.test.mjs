// A document action in the real program, as the assistant will apply one:
// through the document's controller (listed only in automation mode), the
// unsaved mark, Ctrl+S writing the change; then the action's undo, the mark
// again, a save without the change; and a second undo refused.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { KEY, skipWithoutFixtures, startAll, startSession, waitFor } from './harness.mjs';
import { copyFixtures, openThroughDialog, sha256, waitForRenderedPage, workspaceState, withController as withPageController } from './workspace.mjs';
import { zipEntry } from './zip.mjs';

const NAME = 'txt-font-props.docx';
// Skipped, with a line naming what is missing, without the shared corpus.
const skip = skipWithoutFixtures(NAME);
const WORD = 'Wagtailmarker';

let env;
let session;
let docs;
let path;
let applied;

before(async () => {
  if (skip) return;
  docs = copyFixtures(NAME);
  [path] = docs.paths;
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

const activePane = '.documentPane[data-active="true"]';
const activeTab = async () => (await workspaceState(session)).tabs.find((tab) => tab.active);

/** Runs `body` in the page with the active document's controller as `controller`; answers its value or {error}. */
const withController = (body, ...args) => withPageController(session, activePane, body, ...args);

const firstBlockText = () => withController('return controller.extractDocument().blocks[0].text;');

async function saveWithCtrlS() {
  await session.click(await session.find(`${activePane} .documentViewport`));
  await session.press(KEY.control, 's');
  await waitFor(async () => (await activeTab())?.dirty === false, { timeout: 20000, what: 'the unsaved mark to clear' });
}

const savedBody = () => zipEntry(readFileSync(path), 'word/document.xml')?.toString('utf8') ?? '';

test('an applied text.insert marks the document unsaved and Ctrl+S writes it', { skip }, async () => {
  const original = sha256(path);
  applied = await withController(
    `const extracted = controller.extractDocument();
     const action = {
       schemaVersion: 'vrel-document-actions/1.2',
       actionId: 'act_e2e_1',
       summary: '插入一个词',
       expectedRevision: extracted.revision,
       operations: [{ id: 'insert', op: 'text.insert', target: { kind: 'block', nodeType: 'paragraph', nodeId: extracted.blocks[0].nodeId }, args: { position: 'after', content: { text: arguments[0] } } }],
     };
     const preview = controller.previewDocumentActions(action);
     if (!preview.valid) return { error: 'preview invalid' };
     const result = controller.applyDocumentActions(action);
     return { actionId: result.actionId, after: result.receipt.revision.after, changed: result.changedOperationCount };`,
    ` ${WORD}`,
  );
  assert.equal(applied.error, undefined, applied.error);
  assert.equal(applied.changed, 1);
  assert.match(await firstBlockText(), new RegExp(`${WORD}$`));
  await waitFor(async () => (await activeTab())?.dirty, { what: 'the unsaved mark' });
  assert.equal(sha256(path), original, 'nothing written before the save');

  await saveWithCtrlS();
  assert.notEqual(sha256(path), original, 'the file has new contents');
  assert.match(savedBody(), new RegExp(WORD), 'the word is in the saved document');
});

test('its undo brings the text back, marks it unsaved, and the next save drops the word', { skip }, async () => {
  const undone = await withController('return controller.undoDocumentAction({ actionId: arguments[0], expectedRevision: arguments[1] });', applied.actionId, applied.after);
  assert.equal(undone.error, undefined, undone.error);
  assert.equal(undone.noop, false);
  assert.doesNotMatch(await firstBlockText(), new RegExp(WORD));
  await waitFor(async () => (await activeTab())?.dirty, { what: 'the unsaved mark after the undo' });

  const before = sha256(path);
  await saveWithCtrlS();
  assert.notEqual(sha256(path), before, 'the undo is saved');
  assert.doesNotMatch(savedBody(), new RegExp(WORD), 'the word is gone from the saved document');
});

test('a second undo of the same action is refused', { skip }, async () => {
  const again = await withController('return controller.undoDocumentAction({ actionId: arguments[0], expectedRevision: arguments[1] });', applied.actionId, applied.after);
  assert.equal(again.error, 'ui.document.undoAction: this action is no longer the latest applied action.');
});
