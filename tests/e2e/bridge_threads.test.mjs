// The transport across threads, on a test-only host built on the real window
// shell and a page of its own: replies from worker threads, channel messages
// sent from several threads at once, unanswered calls, replies that arrive
// after the page that asked has gone, and the close request with and without
// a page listener.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { bridgeProbe, childPids, mainWindowId, sleep, startAll, startSession, waitFor, x } from './harness.mjs';

let env;
let session;

before(async () => {
  env = await startAll({ withWindowManager: true });
  session = await startSession(env.driver, { program: bridgeProbe });
});
after(async () => {
  await session?.close();
  await env?.stop();
});

test('replies from worker threads reach the page, each to its own call', async () => {
  const result = await session.executeAsync(`const done = arguments[0];
    const ipc = window.__VREL_IPC__;
    Promise.all(Array.from({ length: 40 }, (_, n) => ipc.invoke('probe_worker_reply', { n, delayMs: (n * 7) % 30 })))
      .then((values) => done(values), (e) => done(String(e)));`);
  assert.deepEqual(result, Array.from({ length: 40 }, (_, n) => ({ from: 'worker', echo: n })));
});

test('bytes and error values from worker threads', async () => {
  const result = await session.executeAsync(`const done = arguments[0];
    const ipc = window.__VREL_IPC__;
    (async () => {
      const buffer = await ipc.invoke('probe_worker_bytes', { size: 70000 });
      const bytes = new Uint8Array(buffer);
      let ok = bytes.length === 70000;
      for (let i = 0; i < bytes.length; ++i) ok = ok && bytes[i] === ((i * 31) & 255);
      const error = await ipc.invoke('probe_worker_error').then(() => null, (e) => e);
      const never = await ipc.invoke('probe_never_answered').then(() => null, (e) => e);
      done({ isBuffer: buffer instanceof ArrayBuffer, ok, error, never });
    })().catch((e) => done(String(e)));`);
  assert.deepEqual(result, {
    isBuffer: true,
    ok: true,
    error: { code: 'probe', message: '失败' },
    never: 'command probe_never_answered was not answered',
  });
});

test('channel messages sent from several threads arrive in index order, then the channel closes', async () => {
  const result = await session.executeAsync(`const done = arguments[0];
    const ipc = window.__VREL_IPC__;
    const seen = [];
    const id = ipc.transformCallback((m) => seen.push(m.i));
    ipc.invoke('probe_channel', { onEvent: '__CHANNEL__:' + id, count: 400 })
      .then(() => setTimeout(() => {
        // After the end marker the channel is closed: a stray message is ignored.
        ipc.__channel(id, 400, { i: 400 });
        done(seen);
      }, 500), (e) => done(String(e)));`);
  assert.deepEqual(result, Array.from({ length: 400 }, (_, i) => i));
});

test('a close request reaches the page listener and leaves the window open', async () => {
  const registered = await session.executeAsync(`const done = arguments[0];
    window.__closeRequests = 0;
    window.__VREL_IPC__.listen('close-requested', () => { window.__closeRequests += 1; })
      .then((id) => { window.__closeId = id; done(true); }, (e) => done(String(e)));`);
  assert.equal(registered, true);
  assert.deepEqual(await session.invoke('window|close'), { ok: true, value: null });
  await waitFor(async () => (await session.execute('return window.__closeRequests')) === 1, { what: 'the listener' });

  // The window manager's close goes to the listener too.
  await x(env.display, 'xdotool', ['windowactivate', '--sync', await mainWindowId(env.display, 'Bridge Probe')]).catch(() => {});
  await x(env.display, 'xdotool', ['key', 'alt+F4']);
  await waitFor(async () => (await session.execute('return window.__closeRequests')) === 2, { what: 'the WM close' });
});

test('without a listener a close request destroys the window and ends the program', async () => {
  await session.executeAsync(`const done = arguments[0];
    window.__VREL_IPC__.unlisten('close-requested', window.__closeId).then(() => done(true), (e) => done(String(e)));`);
  const programs = childPids(env.driver.child.pid);
  assert.equal(programs.length, 1);
  // The program may end before the driver has its answer.
  await session.execute("setTimeout(() => window.__VREL_IPC__.invoke('window|close'), 50); return true").catch(() => {});
  await waitFor(() => childPids(env.driver.child.pid).length === 0, { what: 'the program to end' });
  // The driver still counts the session: end it, so that another can start.
  await session.close();
  session = null;
});

test('a reply for a page that has gone is dropped, and the window shell loads the page again', async () => {
  // A page can no longer replace itself: it goes only with its web process,
  // which also ends the driver's session. A program of its own for this.
  session = await startSession(env.driver, { program: bridgeProbe });
  await session.execute("window.__VREL_IPC__.invoke('probe_worker_reply', { n: 1, delayMs: 800 }).then(() => {}, () => {}); return true");
  const program = childPids(env.driver.child.pid)[0];
  const web = childPids(program).find((pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim().startsWith('WebKitWebProces'));
  const loads = () => env.driver.log.text.split('\n').filter((line) => line.includes('page loaded at')).length;
  const before = loads();
  process.kill(web, 'SIGKILL');
  await waitFor(() => loads() > before, { timeout: 30000, what: 'the page loaded again' });
  // The reply came after its page had gone: the program is still there.
  await sleep(1500);
  assert.equal(childPids(env.driver.child.pid).length, 1);
  assert.ok(env.driver.log.text.includes("loading the application's page again"));
  session = null;
});
