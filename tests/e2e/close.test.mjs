// A close from the window manager: without a page to ask the window goes at
// once; a page that is alive but does not answer keeps it, and the user decides.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, test } from 'node:test';
import { childPids, mainWindowId, skipWithoutFixtures, sleep, startAll, startSession, waitFor, x } from './harness.mjs';
import { copyFixtures, insertThroughEngine, openThroughDialog, waitForRenderedPage, workspaceState } from './workspace.mjs';

const NAME = 'txt-font-props.docx';
// The tests with a document are skipped, with a line naming what is
// missing, without the shared corpus.
const skip = skipWithoutFixtures(NAME);

// Each test ends the program; a fresh display and driver for each.
let env;
beforeEach(async () => {
  env = await startAll({ withWindowManager: true });
});
afterEach(() => env?.stop());

const programPid = () => childPids(env.driver.child.pid)[0];
const webProcessPid = (pid) =>
  childPids(pid).find((child) => readFileSync(`/proc/${child}/comm`, 'utf8').trim().startsWith('WebKitWebProces'));

async function openGuarded() {
  const session = await startSession(env.driver);
  const ok = await session.executeAsync(`const done = arguments[0];
    window.__VREL_IPC__.listen('close-requested', () => {}).then(() => done(true), (e) => done(String(e)));`);
  assert.equal(ok, true);
  return session;
}

const QUESTION = 'Vrel Office 没有响应';

/** The native question shown when the page does not answer a close. */
async function findQuestion() {
  const out = await waitFor(() => x(env.display, 'xdotool', ['search', '--onlyvisible', '--name', QUESTION]).catch(() => ''), {
    timeout: 30000,
    what: 'the question whether to wait',
  });
  return out.trim().split('\n')[0];
}

/** Presses one of its buttons from the keyboard: "等待" holds the focus, "强制关闭" is the next. */
async function answerQuestion(id, button) {
  await x(env.display, 'xdotool', ['windowactivate', '--sync', id]).catch(() => {});
  await x(env.display, 'xdotool', ['windowfocus', '--sync', id]).catch(() => {});
  await sleep(200);
  if (button === '强制关闭') await x(env.display, 'xdotool', ['key', 'Tab']);
  await x(env.display, 'xdotool', ['key', 'Return']);
}

async function windowManagerClose() {
  const id = await mainWindowId(env.display);
  await x(env.display, 'xdotool', ['windowactivate', '--sync', id]).catch(() => {});
  await x(env.display, 'xdotool', ['key', 'alt+F4']);
}

test('after the web process ended, the window manager closes the window', async () => {
  await openGuarded();
  const app = programPid();
  const web = webProcessPid(app);
  assert.ok(web, 'a web process');
  process.kill(web, 'SIGKILL');
  await sleep(500);
  await windowManagerClose();
  await waitFor(() => childPids(env.driver.child.pid).length === 0, { what: 'the program to end' });
});

test('a page that does not answer is closed only when the user chooses to close it anyway', async () => {
  await openGuarded();
  const app = programPid();
  const web = webProcessPid(app);
  process.kill(web, 'SIGSTOP');
  try {
    await windowManagerClose();
    await sleep(1000);
    assert.equal(childPids(env.driver.child.pid).length, 1, 'the first close waits for the page');
    await sleep(3000);
    await windowManagerClose();
    const question = await findQuestion();
    await sleep(500);
    assert.equal(childPids(env.driver.child.pid).length, 1, 'the second close only asks');
    await answerQuestion(question, '强制关闭');
    await waitFor(() => childPids(env.driver.child.pid).length === 0, { what: 'the program to end' });
  } finally {
    try {
      process.kill(web, 'SIGCONT');
      process.kill(web, 'SIGKILL');
    } catch {
      // gone with the program
    }
  }
});

test('a page busy for a few seconds with unsaved work keeps the window; after waiting, its own dialog asks', { skip }, async () => {
  const docs = copyFixtures(NAME);
  try {
    const session = await startSession(env.driver);
    await openThroughDialog(session, env.display, '.openButton', docs.paths[0]);
    await waitForRenderedPage(session, NAME);
    assert.equal(await insertThroughEngine(session, 'Unsaved words. '), 'changed');
    await waitFor(async () => (await workspaceState(session)).tabs[0]?.dirty, { what: 'the unsaved mark' });

    // Busy as during a long document load, long enough that the test's own
    // steps fit inside it on a busy machine; the second close comes well
    // after the host's 3 s wait for an answer to the first.
    // Not awaited: the script itself is the busy page, and returns when done.
    const busy = session.execute('const end = Date.now() + 15000; while (Date.now() < end); return true');
    await sleep(500);
    await windowManagerClose();
    await sleep(6000);
    await windowManagerClose();
    const question = await findQuestion();
    assert.equal(childPids(env.driver.child.pid).length, 1, 'two closes leave the window');
    await answerQuestion(question, '等待');
    assert.equal(await busy, true);
    await waitFor(async () => (await x(env.display, 'xdotool', ['search', '--onlyvisible', '--name', QUESTION]).catch(() => '')) === '', {
      what: 'the question to go',
    });
    const title = await waitFor(
      () => session.execute("return document.getElementById('unsaved-dialog-title')?.textContent ?? null"),
      { timeout: 20000, what: 'the unsaved-changes dialog' },
    );
    assert.equal(title, '保存更改后再退出？');
    assert.equal(childPids(env.driver.child.pid).length, 1, 'the program still runs');
    assert.equal((await workspaceState(session)).tabs[0]?.dirty, true);
  } finally {
    docs.remove();
  }
});

test('with unsaved work and the web process killed, one close ends the program', { skip }, async () => {
  const docs = copyFixtures(NAME);
  try {
    const session = await startSession(env.driver);
    await openThroughDialog(session, env.display, '.openButton', docs.paths[0]);
    await waitForRenderedPage(session, NAME);
    assert.equal(await insertThroughEngine(session, 'Unsaved words. '), 'changed');
    await waitFor(async () => (await workspaceState(session)).tabs[0]?.dirty, { what: 'the unsaved mark' });
    process.kill(webProcessPid(programPid()), 'SIGKILL');
    // Time for the host to learn that the web process ended.
    await sleep(2000);
    await windowManagerClose();
    await waitFor(() => childPids(env.driver.child.pid).length === 0, { timeout: 30000, what: 'the program to end' });
  } finally {
    docs.remove();
  }
});
