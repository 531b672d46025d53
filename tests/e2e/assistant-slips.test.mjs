// A model's slips in the real program, against the fake cloud: a call under a
// name the host would refuse to echo gets its "unknown_tool" reply in a
// second chat request and the model's next answer is shown; a write whose
// target is not in the document is refused by the plan check, and when the
// model then claims it is done the panel adds the client's own line that
// nothing was written, with no tick on a change row.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { skipWithoutFixtures, waitFor } from './harness.mjs';
import { doneFrame, textFrame } from './fake_cloud.mjs';
import { assistantPanel, openSignedIn, withController as withPageController } from './workspace.mjs';

const NAME = 'txt-font-props.docx';
const skip = skipWithoutFixtures(NAME);
const replies = new URL('../assistant-replies/', import.meta.url);
const recorded = (name) => JSON.parse(readFileSync(new URL(`${name}.stream.json`, replies), 'utf8'));

let cloud;
let session;

const pane = '.documentPane[data-active="true"]';
const panel = `${pane} aside[aria-label="文档助手"]`;

let workspace;

before(async () => {
  if (skip) return;
  workspace = await openSignedIn(NAME);
  ({ cloud, session } = workspace);
});

after(async () => {
  await workspace?.stop();
});

const withController = (body, ...args) => withPageController(session, pane, body, ...args);
const blocks = () => withController('return controller.extractDocument().blocks.map((b) => ({ nodeId: b.nodeId, type: b.type, text: b.text }));');
const lastAnswer = () =>
  session.execute(
    `const article = [...document.querySelectorAll(arguments[0])].at(-1);
     if (!article) return null;
     return {
       state: article.getAttribute('data-state'),
       text: article.querySelector('[class*="markdown"]')?.textContent ?? '',
       rows: [...article.querySelectorAll('ul[aria-label="执行进度"] li')].map((li) => ({ kind: li.getAttribute('data-kind'), state: li.getAttribute('data-state'), label: li.textContent.trim() })),
     };`,
    `${panel} article[data-role="assistant"]`,
  );

const { press, ask, waitIdle } = assistantPanel(() => session);

test('a call under a dotted name: the second chat request carries the "unknown_tool" reply, then the answer', { skip }, async () => {
  const seenBefore = (await cloud.chatRequests()).length;
  await cloud.queue([recorded('malformed-tool-name'), { writes: [textFrame('这个工具不可用，我直接说明：交付期限是签约后 30 日内。'), doneFrame] }]);
  await press(`${pane} .toolbarAssistant`);
  await waitFor(async () => (await session.execute('return !!document.querySelector(arguments[0]);', panel)), { what: 'the panel' });
  await ask('Rewrite the deadline');
  await waitIdle();
  await waitFor(async () => (await lastAnswer())?.text.includes('交付期限是签约后 30 日内'), { timeout: 30000, what: 'the answer after the repair round' });

  const requests = (await cloud.chatRequests()).slice(seenBefore);
  assert.equal(requests.length, 2, 'the repair round reached the cloud');
  const repair = requests[1].messages;
  const echo = repair.find((message) => message.role === 'assistant' && Array.isArray(message.tool_calls));
  assert.ok(echo, 'the round is echoed');
  const [call] = echo.tool_calls;
  assert.match(call.function.name, /^[A-Za-z0-9_-]{1,64}$/);
  const reply = repair.find((message) => message.role === 'tool');
  assert.equal(reply.tool_call_id, call.id);
  const content = JSON.parse(reply.content);
  assert.equal(content.ok, false);
  assert.equal(content.error.code, 'unknown_tool');
  assert.match(content.error.message, /functions\.document_rewrite_text/);
  const panelError = await session.execute('return document.querySelector(arguments[0])?.textContent ?? "";', `${panel} [role="alert"]`);
  assert.equal(panelError, '', 'no error line');
});

test('a write whose target is not in the document, then "已完成修改": the no-change line, no tick on a change row', { skip }, async () => {
  const before = await blocks();
  await cloud.queue([recorded('missing-target-rewrite'), recorded('claimed-done')]);
  await ask('Rewrite the missing paragraph');
  await waitIdle();
  await waitFor(async () => (await lastAnswer())?.text.includes('本轮没有修改文档。'), { timeout: 30000, what: 'the no-change line' });
  const answer = await lastAnswer();
  assert.ok(answer.text.startsWith('已完成修改'), answer.text);
  assert.ok(answer.text.trim().endsWith('本轮没有修改文档。'), answer.text);
  assert.deepEqual(
    answer.rows.filter((row) => row.kind !== 'read' && row.state === 'complete'),
    [],
    `no tick on a change row: ${JSON.stringify(answer.rows)}`,
  );
  assert.deepEqual(await blocks(), before, 'the document is unchanged');
});
