// A change proposed by the document assistant in the real program, as a user
// meets it: signed in with a private keyring, the model's replies scripted
// through the fake cloud. The proposal's card shows before and after, "应用修改"
// writes and verifies it, Ctrl+S puts it in the file, "撤销" brings the text
// back, and the next question is answered; then a proposal "放弃"ed
// leaves the document unchanged and not dirty.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { KEY, skipWithoutFixtures, waitFor } from './harness.mjs';
import { doneFrame, textFrame } from './fake_cloud.mjs';
import { assistantPanel, openSignedIn, workspaceState, withController as withPageController } from './workspace.mjs';
import { zipEntry } from './zip.mjs';

const NAME = 'txt-font-props.docx';
const skip = skipWithoutFixtures(NAME);
const NEW_TEXT = 'Rewritten by the assistant.';

let cloud;
let session;
let path;

const pane = '.documentPane[data-active="true"]';
const panel = `${pane} aside[aria-label="文档助手"]`;

let workspace;

before(async () => {
  if (skip) return;
  workspace = await openSignedIn(NAME);
  ({ cloud, session } = workspace);
  [path] = workspace.docs.paths;
});

after(async () => {
  await workspace?.stop();
});

const withController = (body, ...args) => withPageController(session, pane, body, ...args);

const blocks = () => withController('return controller.extractDocument().blocks.map((b) => ({ nodeId: b.nodeId, type: b.type, text: b.text }));');
const activeTab = async () => (await workspaceState(session)).tabs.find((tab) => tab.active);

/** The model's reply: a sentence, then one rewrite call of `block`, streamed in pieces. */
function rewriteScript(block, text) {
  const args = JSON.stringify({ summary: '改写第二段', target: { kind: 'block', nodeType: block.type, nodeId: block.nodeId }, args: { replacement: { text } } });
  const half = Math.floor(args.length / 2);
  const call = (fn, id) => `data: ${JSON.stringify({ choices: [{ index: 0, delta: { tool_calls: [{ index: 0, ...(id ? { id, type: 'function' } : {}), function: fn }] } }] })}\n\n`;
  return {
    headDelayMs: 0,
    gapMs: 5,
    writes: [textFrame('我来改写这一段。'), call({ name: 'document_rewrite_text', arguments: args.slice(0, half) }, 'call_rw_1'), call({ arguments: args.slice(half) }), doneFrame],
    ending: 'clean',
  };
}

const panelText = () => session.execute('return document.querySelector(arguments[0])?.textContent ?? "";', panel);

const { press, ask, waitIdle } = assistantPanel(() => session);

const savedBody = () => zipEntry(readFileSync(path), 'word/document.xml')?.toString('utf8') ?? '';

test('a proposed change: card, "应用修改", verified, saved with Ctrl+S, "撤销", then the next question', { skip }, async () => {
  const second = (await blocks()).find((block) => block.text.includes('Large Size'));
  assert.ok(second, 'the paragraph to rewrite');
  const textOf = async () => (await blocks()).find((block) => block.nodeId === second.nodeId)?.text;
  await cloud.queue(rewriteScript(second, NEW_TEXT));
  await press(`${pane} .toolbarAssistant`);
  await waitFor(async () => (await session.execute('return !!document.querySelector(arguments[0]);', panel)), { what: 'the panel' });
  await ask('请改写第二段');

  await waitFor(async () => (await panelText()).includes('应用修改'), { timeout: 60000, what: 'the change preview' });
  const card = await session.execute('return document.querySelector(arguments[0])?.textContent ?? "";', `${panel} section[aria-label="文档修改预览"]`);
  assert.ok(card.includes(second.text), `the card shows the text before: ${card}`);
  assert.ok(card.includes(NEW_TEXT), 'the card shows the text after');
  assert.equal(await textOf(), second.text, 'nothing written before the confirmation');

  await press(`${panel} button`, '应用修改');
  await waitFor(async () => (await panelText()).includes('已验证 1 项操作'), { timeout: 30000, what: 'the receipt' });
  assert.equal(await textOf(), NEW_TEXT);
  await waitFor(async () => (await activeTab())?.dirty, { what: 'the unsaved mark' });

  await session.click(await session.find(`${pane} .documentViewport`));
  await session.press(KEY.control, 's');
  await waitFor(async () => (await activeTab())?.dirty === false, { timeout: 20000, what: 'the save' });
  assert.match(savedBody(), new RegExp(NEW_TEXT), 'the change is in the file');

  await press(`${panel} button`, '撤销');
  await waitFor(async () => (await panelText()).includes('已撤销文档修改：改写第二段'), { timeout: 20000, what: 'the undo notice' });
  assert.equal(await textOf(), second.text);

  // The bridge object is frozen, so the request itself is not read here; the
  // controller's tests check the ledger block the next request carries.
  await cloud.queue({ writes: [textFrame('好的，已记录。'), doneFrame] });
  await ask('刚才做了什么？');
  await waitIdle();
  await waitFor(async () => (await panelText()).includes('好的，已记录。'), { timeout: 20000, what: 'the next answer' });
});

test('"放弃": its note, the document unchanged and not dirty', { skip }, async () => {
  // the undo left the document unsaved: save it first, so "not dirty" means the discard wrote nothing
  await session.click(await session.find(`${pane} .documentViewport`));
  await session.press(KEY.control, 's');
  await waitFor(async () => (await activeTab())?.dirty === false, { timeout: 20000, what: 'the save' });
  const before = await blocks();
  await cloud.queue(rewriteScript(before.find((block) => block.text.includes('Large Size')), 'Never applied.'));
  await ask('再改写第二段');
  await waitFor(async () => (await panelText()).includes('应用修改'), { timeout: 60000, what: 'the change preview' });
  await press(`${panel} button`, '放弃');
  await waitFor(async () => (await panelText()).includes('该修改方案已取消，文档没有变化。'), { timeout: 20000, what: 'the discard note' });
  assert.deepEqual(await blocks(), before);
  assert.equal((await activeTab())?.dirty, false);
});
