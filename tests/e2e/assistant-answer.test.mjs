// Answers of the document assistant in the real program, as a user meets
// them: signed in with a private keyring, the model's replies scripted
// through the fake cloud. A streamed answer shows its cursor, then its
// markdown (heading, list, table, math with its fonts), never an element from
// raw HTML, and never fetches a link or an image; "停止生成" keeps the text,
// closes the stream and leaves the panel ready; an error after some text shows
// the cloud's message and leaves the document as it was.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { skipWithoutFixtures, sleep, waitFor } from './harness.mjs';
import { doneFrame, textFrame } from './fake_cloud.mjs';
import { assistantPanel, openSignedIn, workspaceState, withController as withPageController } from './workspace.mjs';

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

/** What the fake cloud has seen: its requests and its connection counts. */
async function seen() {
  const response = await fetch(`${cloud.origin}/__control/seen`);
  assert.equal(response.status, 200);
  return response.json();
}

const withController = (body, ...args) => withPageController(session, pane, body, ...args);

const blocks = () => withController('return controller.extractDocument().blocks.map((b) => ({ nodeId: b.nodeId, type: b.type, text: b.text }));');
const activeTab = async () => (await workspaceState(session)).tabs.find((tab) => tab.active);
const inPanel = (css) => session.execute('return !!document.querySelector(arguments[0]);', `${panel} ${css}`);
const panelText = () => session.execute('return document.querySelector(arguments[0])?.textContent ?? "";', panel);
const lastAnswer = () =>
  session.execute('return [...document.querySelectorAll(arguments[0])].at(-1)?.textContent ?? "";', `${panel} article[data-role="assistant"]`);

const { press, ask, waitIdle } = assistantPanel(() => session);

async function openPanel() {
  if (await session.execute('return !!document.querySelector(arguments[0]);', panel)) return;
  await press(`${pane} .toolbarAssistant`);
  await waitFor(async () => (await session.execute('return !!document.querySelector(arguments[0]);', panel)), { what: 'the panel' });
}

test('a streamed answer: the cursor while it streams, then heading, list, table, math; raw HTML and remote links inert', { skip }, async () => {
  const link = `${cloud.origin}/e2e-answer-link`;
  const image = `${cloud.origin}/e2e-answer-image.png`;
  const pieces = [
    '## 维护要点\n\n',
    '- 每月检查\n- 每年更换\n\n',
    '| 部件 | 周期 |\n|---|---|\n| 滤网 | 30 天 |\n\n',
    '$$E = mc^2$$\n\n',
    '<b id="raw-html-probe">原样</b><img id="raw-img-probe" src="' + image + '?raw">\n\n',
    `[说明书](${link}) ![示意图](${image})\n\n`,
    '以上。',
  ];
  await cloud.queue({ headDelayMs: 0, gapMs: 700, writes: [...pieces.map(textFrame), doneFrame], ending: 'clean' });
  await openPanel();
  await ask('如何维护？');

  await waitFor(() => inPanel('[data-agent-stream-cursor]'), { timeout: 30000, what: 'the streaming cursor' });
  await waitIdle();
  await waitFor(async () => (await lastAnswer()).includes('以上。'), { timeout: 30000, what: 'the whole answer' });
  assert.equal(await inPanel('[data-agent-stream-cursor]'), false, 'no cursor once the answer is done');

  const shape = await session.execute(
    `const answer = [...document.querySelectorAll(arguments[0])].at(-1);
     return {
       heading: answer.querySelector('h1, h2, h3, h4')?.textContent ?? null,
       items: [...answer.querySelectorAll('li')].map((li) => li.textContent.trim()),
       cells: [...answer.querySelectorAll('table td, table th')].map((cell) => cell.textContent.trim()),
       katex: !!answer.querySelector('.katex'),
       rawHtml: !!document.getElementById('raw-html-probe') || !!document.getElementById('raw-img-probe') || !!answer.querySelector('b'),
       remote: [...answer.querySelectorAll('[src], [href], [srcset]')].map((e) => e.getAttribute('src') ?? e.getAttribute('srcset') ?? e.getAttribute('href')).filter((v) => v.includes(arguments[1])),
     };`,
    `${panel} article[data-role="assistant"]`,
    cloud.origin,
  );
  assert.equal(shape.heading, '维护要点');
  assert.deepEqual(shape.items, ['每月检查', '每年更换']);
  assert.deepEqual(shape.cells, ['部件', '周期', '滤网', '30 天']);
  assert.equal(shape.katex, true, 'the formula is typeset');
  assert.equal(shape.rawHtml, false, 'no element comes from raw HTML');

  const fonts = await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     document.fonts.ready.then(() => done([...document.fonts].filter((f) => f.family.replace(/["']/g, '').startsWith('KaTeX')).map((f) => f.family.replace(/["']/g, '') + ':' + f.status)));`,
  );
  assert.ok(fonts.includes('KaTeX_Main:loaded'), `the formula's fonts load: ${fonts.join(', ')}`);

  // Whatever the answer names, nothing is fetched from that address.
  await sleep(1000);
  const fetched = (await seen()).requests.filter((request) => request.target.startsWith('/e2e-answer'));
  assert.deepEqual(fetched, [], `the cloud saw requests for the answer's link or image (elements: ${shape.remote.join(', ')})`);
});

test('"停止生成" mid-answer: the text stays, the stream is closed, the next question is answered', { skip }, async () => {
  await cloud.queue(recorded('held-open'));
  await openPanel();
  await ask('请整理要点');
  await waitFor(async () => (await lastAnswer()).includes('正在整理'), { timeout: 30000, what: 'the first words' });
  const { connectionsClosed } = await seen();
  await press(`${panel} [data-composer-button="stop"]`);
  await waitIdle();
  await waitFor(async () => (await seen()).connectionsClosed > connectionsClosed, { timeout: 20000, what: 'the cloud to see the stream closed' });
  assert.ok((await lastAnswer()).includes('正在整理'), 'the text so far is kept');

  await cloud.queue({ writes: [textFrame('新的回答。'), doneFrame] });
  await ask('换个问题');
  await waitIdle();
  await waitFor(async () => (await lastAnswer()).includes('新的回答。'), { timeout: 20000, what: 'the next answer' });
});

test('an error after some text: the cloud\'s message in the error line, nothing pending, the document unchanged', { skip }, async () => {
  const before = await blocks();
  const dirty = (await activeTab())?.dirty;
  await cloud.queue(recorded('error-after-text'));
  await openPanel();
  await ask('总结文档');
  await waitFor(
    async () => (await session.execute('return document.querySelector(arguments[0])?.textContent ?? "";', `${panel} [role="alert"]`)).includes('模型当前繁忙，请稍后重试。'),
    { timeout: 30000, what: "the cloud's message in the error line" },
  );
  await waitIdle();
  assert.ok((await lastAnswer()).includes('根据文档，'), 'the text before the error stays');
  const text = await panelText();
  assert.ok(!text.includes('应用修改'), 'no change is pending');
  assert.equal(await inPanel('[data-agent-stream-cursor]'), false);
  assert.equal(await inPanel('section[aria-label="文档修改预览"]'), false);
  assert.deepEqual(await blocks(), before);
  assert.equal((await activeTab())?.dirty, dirty);
});
