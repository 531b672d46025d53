// The page's web process ends (killed here) while two documents are open, one
// with a change the assistant applied and the user has not saved: the page
// comes back with both tabs in their order, says so, and the changed document
// holds the change again, still unsaved. An assistant run under way when the
// page ended is cancelled. A second end soon after stops the reloading: the
// window gets its frame back and a native message offers 关闭 and 重新加载.
import assert from 'node:assert/strict';
import { copyFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { childPids, fixturesDir, frameExtents, mainWindowId, skipWithoutFixtures, sleep, waitFor, x } from './harness.mjs';
import { doneFrame, textFrame } from './fake_cloud.mjs';
import { zipEntry } from './zip.mjs';
import {
  assistantPanel,
  openSignedIn,
  openThroughDialog,
  waitForRenderedPage,
  withController as withPageController,
  workspaceState,
} from './workspace.mjs';

const FIRST = 'par-known-paragraphs.docx';
const CHANGED = 'txt-font-props.docx';
const skip = skipWithoutFixtures(FIRST, CHANGED);
const NEW_TEXT = 'Rewritten by the assistant.';
const NOTICE = '页面意外中断，已重新载入并重新打开之前的文档。';
const MESSAGE_TITLE = 'Vrel Office 页面意外结束';

const pane = '.documentPane[data-active="true"]';
const panel = `${pane} aside[aria-label="文档助手"]`;

let workspace;
let session;
let cloud;
let env;

const log = () => env.driver.log.text;
const programPid = () => childPids(env.driver.child.pid)[0];
const webProcessPid = () =>
  childPids(programPid()).find((child) => readFileSync(`/proc/${child}/comm`, 'utf8').trim().startsWith('WebKitWebProces'));

async function killWebProcess() {
  const web = webProcessPid();
  assert.ok(web, 'a web process');
  process.kill(web, 'SIGKILL');
  await waitFor(() => webProcessPid() !== web, { timeout: 30000, what: 'the killed web process to be gone' });
}

const shownMessage = async () => (await x(env.display, 'xdotool', ['search', '--onlyvisible', '--name', MESSAGE_TITLE]).catch(() => '')).trim().split('\n')[0];

/**
 * Ends the web process twice, the second time as soon as the host started
 * another for the page loaded again; gives the id of the native message.
 */
async function endTwice() {
  await killWebProcess();
  const next = await waitFor(async () => (await shownMessage()) || (webProcessPid() ? 'restarted' : ''), {
    timeout: 30000,
    what: 'the message or a new web process',
  });
  if (next === 'restarted') await killWebProcess();
  return waitFor(shownMessage, { timeout: 30000, what: 'the native message' });
}

/** Presses the message's button from the keyboard: "重新加载" has the focus, "关闭" is before it. */
async function answerMessage(id, button) {
  await x(env.display, 'xdotool', ['windowactivate', '--sync', id]).catch(() => {});
  await x(env.display, 'xdotool', ['windowfocus', '--sync', id]).catch(() => {});
  await sleep(300);
  if (button === '关闭') await x(env.display, 'xdotool', ['key', 'shift+Tab']);
  await x(env.display, 'xdotool', ['key', 'Return']);
}

before(async () => {
  if (skip) return;
  workspace = await openSignedIn(FIRST);
  ({ cloud, session, env } = workspace);
  const second = join(workspace.docs.dir, CHANGED);
  copyFileSync(join(fixturesDir, 'docx', CHANGED), second);
  workspace.docs.paths.push(second);
  await openThroughDialog(session, env.display, '.tabs .add', second);
  await waitForRenderedPage(session, CHANGED);
});

after(async () => {
  await workspace?.stop();
});

const withController = (body, ...args) => withPageController(session, pane, body, ...args);
const blocks = () => withController('return controller.extractDocument().blocks.map((b) => ({ nodeId: b.nodeId, type: b.type, text: b.text }));');
const panelText = () => session.execute('return document.querySelector(arguments[0])?.textContent ?? "";', panel);
const { press, ask } = assistantPanel(() => session);

/** The model's reply: one rewrite call of `block`. */
function rewriteScript(block, text) {
  const args = JSON.stringify({ summary: '改写第二段', target: { kind: 'block', nodeType: block.type, nodeId: block.nodeId }, args: { replacement: { text } } });
  const call = `data: ${JSON.stringify({ choices: [{ index: 0, delta: { tool_calls: [{ index: 0, id: 'call_rw_1', type: 'function', function: { name: 'document_rewrite_text', arguments: args } }] } }] })}\n\n`;
  return { headDelayMs: 0, gapMs: 5, writes: [textFrame('我来改写这一段。'), call, doneFrame], ending: 'clean' };
}

// The page that came back is no longer WebDriver's: the driver ends its
// session with the web process. What the page does then is read from its
// log (driven by WebDriver, its console goes to the program's output), from
// the screen, and from the file a save writes.
const count = (pattern) => log().match(new RegExp(pattern.source, 'g'))?.length ?? 0;
const CAME_BACK = new RegExp(`\\[vrel\\] the page came back; its documents opened again: ${FIRST}, ${CHANGED}`);
const APPLIED_AGAIN = new RegExp(`\\[vrel\\] ${CHANGED.replace('.', '\\.')}: 1 of 1 kept changes applied again`);
const NOTICE_LOGGED = new RegExp(`\\[vrel\\] notice: ${NOTICE}`);

/** Waits until the page came back once more than `before` times, with the change applied again. */
async function pageBack(before) {
  await waitFor(() => count(CAME_BACK) > before.cameBack, { timeout: 180000, interval: 500, what: 'the page to come back with both documents in order' });
  await waitFor(() => count(APPLIED_AGAIN) > before.applied, { timeout: 180000, interval: 500, what: 'the change applied again' });
}
const counts = () => ({ cameBack: count(CAME_BACK), applied: count(APPLIED_AGAIN) });

const changedOnDisk = () => (zipEntry(readFileSync(workspace.docs.paths[1]), 'word/document.xml')?.toString('utf8') ?? '').includes(NEW_TEXT);

test('the web process killed: the assistant run is cancelled; both tabs come back in order with the notice and the change applied again', { skip }, async () => {
  const target = (await blocks()).find((block) => block.text.includes('Large Size'));
  assert.ok(target, 'the paragraph to rewrite');
  await cloud.queue(rewriteScript(target, NEW_TEXT));
  await press(`${pane} .toolbarAssistant`);
  await ask('请改写第二段');
  await waitFor(async () => (await panelText()).includes('应用修改'), { timeout: 60000, what: 'the change preview' });
  await press(`${panel} button`, '应用修改');
  await waitFor(async () => (await panelText()).includes('已验证 1 项操作'), { timeout: 30000, what: 'the receipt' });
  assert.equal((await blocks()).some((block) => block.text === NEW_TEXT), true);
  await waitFor(async () => (await workspaceState(session)).tabs[1]?.dirty, { what: 'the unsaved mark' });
  assert.deepEqual((await workspaceState(session)).tabs.map((tab) => [tab.name, tab.dirty]), [[FIRST, false], [CHANGED, true]]);

  // A reply that takes its time: the run is under way when the page goes.
  await cloud.queue({ headDelayMs: 120000, gapMs: 5, writes: [textFrame('迟到的回答。'), doneFrame], ending: 'clean' });
  await ask('慢慢回答');
  await waitFor(
    async () => (await session.execute('return document.querySelector(arguments[0])?.getAttribute("data-busy") === "true";', `${pane} .toolbarAssistant`)),
    { timeout: 30000, what: 'the assistant to be busy' },
  );

  const before = counts();
  await killWebProcess();
  await waitFor(() => /the page is gone; cancelled 1 assistant runs/.test(log()), { timeout: 30000, what: 'the run cancelled' });
  await pageBack(before);
  assert.match(log(), NOTICE_LOGGED);
  assert.doesNotMatch(log(), /kept change was not applied again/);
  assert.match(log(), /loading the application's page again/);
  assert.equal(changedOnDisk(), false, 'nothing written');
  await sleep(1000);
  await x(env.display, 'import', ['-window', 'root', '/tmp/vrel-e2e-recovery-notice.png']).catch(() => {});

  // The change is in the document again: a save puts it in the file.
  const id = await mainWindowId(env.display);
  await x(env.display, 'xdotool', ['windowactivate', '--sync', id]).catch(() => {});
  await x(env.display, 'xdotool', ['mousemove', '--window', id, '700', '500', 'click', '1']);
  await sleep(300);
  await x(env.display, 'xdotool', ['key', 'ctrl+s']);
  await waitFor(changedOnDisk, { timeout: 30000, what: 'the change saved to the file' });
});

test('a second end soon after: no more reloading, the frame back, and a native message with 关闭 and 重新加载', { skip }, async () => {
  const message = await endTwice();
  assert.match(log(), /the web process ended again soon after the page was loaded again; leaving it ended/);
  const id = await mainWindowId(env.display);
  await waitFor(async () => (await frameExtents(env.display, id)).some((side) => side > 0), { what: 'the window manager frame' });
  await x(env.display, 'import', ['-window', 'root', '/tmp/vrel-e2e-recovery-message.png']).catch(() => {});
  const before = count(CAME_BACK);
  await answerMessage(message, '重新加载');
  await waitFor(() => count(CAME_BACK) > before, { timeout: 180000, interval: 500, what: 'the page to come back with both documents in order' });
  await waitFor(async () => (await frameExtents(env.display, id)).every((side) => side === 0), { what: "the page's own title bar again" });

  // Once more: this time "关闭" ends the program, unsaved work and all, as the message says.
  await answerMessage(await endTwice(), '关闭');
  await waitFor(() => childPids(env.driver.child.pid).length === 0, { timeout: 30000, what: 'the program to end' });
  assert.match(log(), /closing after the page's ends at the user's request/);
});
