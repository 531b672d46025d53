// A close from the window manager still closes when the page cannot answer.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, test } from 'node:test';
import { childPids, mainWindowId, sleep, startAll, startSession, waitFor, x } from './harness.mjs';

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

test('a page that does not answer is closed by a second close after a few seconds', async () => {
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
