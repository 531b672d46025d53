// The command bridge seen from the page: what reaches the host, what is
// dropped or refused, and the window layer's own commands.
import assert from 'node:assert/strict';
import { mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { answerOpenDialog, childPids, findWindow, mainWindowId, sleep, startAll, startSession, waitFor, windowGeometry, x } from './harness.mjs';

let env;
let session;

before(async () => {
  env = await startAll({ withWindowManager: true });
  session = await startSession(env.driver);
});

after(async () => {
  await session?.close();
  await env?.stop();
});

const geometry = async () => {
  const { width, height } = await windowGeometry(env.display, await mainWindowId(env.display));
  return { width, height };
};

test('a call without the key is dropped and logged by name only', async () => {
  const result = await session.executeAsync(`const done = arguments[0];
    fetch('app://localhost/ipc/file_session_open', {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: '{"path":"/secret/arg.docx"}',
    }).then((r) => done('answered ' + r.status), (e) => done('failed ' + e.name));`);
  assert.equal(result, 'failed TypeError');
  const wrongKey = await session.executeAsync(`const done = arguments[0];
    fetch('app://localhost/ipc/file_session_close', {
      method: 'POST', headers: { 'content-type': 'application/json', 'x-vrel-ipc-key': 'guess' }, body: '{}',
    }).then((r) => done('answered ' + r.status), (e) => done('failed ' + e.name));`);
  assert.equal(wrongKey, 'failed TypeError');
  await waitFor(() => env.driver.log.text.includes('dropped a call to file_session_close'), { what: 'the log line' });
  assert.match(env.driver.log.text, /dropped a call to file_session_open \(without the page's key\)/);
  assert.doesNotMatch(env.driver.log.text, /secret\/arg/);
});

test('unknown and refused names are answered with texts naming them', async () => {
  const cases = [
    ['no_such_command', 'command no_such_command not found'],
    ['file_session_open ', 'command file_session_open  not found'],
    ['window|set_title', 'command window|set_title is not allowed'],
    ['dialog|save', 'command dialog|save is not allowed'],
    ['updater|check', 'command updater|check is not allowed'],
    ['tray|new', 'command tray|new is not available'],
  ];
  for (const [name, text] of cases) assert.deepEqual(await session.invoke(name), { ok: false, error: text }, name);
});

test('the window is minimised and maximised from the page', async () => {
  const before = await geometry();
  assert.deepEqual(await session.invoke('window|toggle_maximize'), { ok: true, value: null });
  await waitFor(async () => (await geometry()).width > before.width, { what: 'the maximised window' });
  assert.deepEqual(await session.invoke('window|is_maximized'), { ok: true, value: true });
  await session.invoke('window|internal_toggle_maximize');
  await waitFor(async () => (await geometry()).width === before.width, { what: 'the restored window' });

  const id = await mainWindowId(env.display);
  assert.deepEqual(await session.invoke('window|minimize'), { ok: true, value: null });
  await waitFor(async () => /window state: Iconic/.test(await x(env.display, 'xprop', ['-id', id, 'WM_STATE'])), {
    what: 'the minimised window',
  });
  await x(env.display, 'xdotool', ['windowactivate', '--sync', id]).catch(() => {});
});

test('pressing the drag strip moves the window; a double press maximises it', async () => {
  await session.execute(`const strip = document.createElement('div');
    strip.id = 'e2e-strip';
    strip.setAttribute('data-vrel-drag-region', '');
    strip.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:40px;z-index:99;background:#ddd';
    document.body.appendChild(strip);
    return true;`);
  const id = await mainWindowId(env.display);
  await x(env.display, 'xdotool', ['windowactivate', '--sync', id]).catch(() => {});
  const position = () => windowGeometry(env.display, id);
  const start = await position();
  await x(env.display, 'xdotool', ['mousemove', String(start.x + 200), String(start.y + 20)]);
  await x(env.display, 'xdotool', ['mousedown', '1']);
  await sleep(300);
  for (let step = 1; step <= 10; ++step) {
    await x(env.display, 'xdotool', ['mousemove', String(start.x + 200 + step * 15), String(start.y + 20 + step * 8)]);
    await sleep(30);
  }
  await x(env.display, 'xdotool', ['mouseup', '1']);
  const moved = await waitFor(async () => {
    const now = await position();
    return now.x !== start.x || now.y !== start.y ? now : null;
  }, { what: 'the window to move' });
  assert.ok(moved.x > start.x && moved.y > start.y, JSON.stringify({ start, moved }));

  const before = await geometry();
  await sleep(600);
  await x(env.display, 'xdotool', ['mousemove', String(moved.x + 100), String(moved.y + 20)]);
  await x(env.display, 'xdotool', ['click', '--repeat', '2', '--delay', '80', '1']);
  await waitFor(async () => (await geometry()).width > before.width, { what: 'the maximised window' });
  await session.invoke('window|toggle_maximize');
  await waitFor(async () => (await geometry()).width === before.width, { what: 'the restored window' });
  await session.execute("document.getElementById('e2e-strip').remove(); return true");
});

test('the bridge is in the top frame only, and a frame inside the page loads nothing', async () => {
  // The host refuses every navigation it did not start, a frame's too: the
  // frame keeps its first empty document, without the bridge.
  const frames = await session.executeAsync(`const done = arguments[0];
    const frame = document.createElement('iframe');
    document.body.appendChild(frame);
    frame.srcdoc = '<p>inner</p>';
    setTimeout(() => {
      const seen = { top: typeof window.__VREL_IPC__, inner: typeof frame.contentWindow.__VREL_IPC__, text: frame.contentDocument?.body?.textContent ?? '' };
      frame.remove();
      done(seen);
    }, 1500);`);
  assert.deepEqual(frames, { top: 'object', inner: 'undefined', text: '' });
});

test('the open dialog returns the chosen path, or null when cancelled', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vrel-e2e-dialog-'));
  const file = join(dir, 'Sample Report.docx');
  writeFileSync(file, 'not really a document');
  const start = (title) =>
    session.execute(
      `window.__dialog = undefined;
       setTimeout(() => window.__VREL_IPC__.invoke('dialog|open', {
         title: arguments[0], filters: [{ name: 'Word', extensions: ['docx'] }], multiple: false, directory: false,
       }).then((v) => (window.__dialog = { v }), (e) => (window.__dialog = { e: String(e) })), 0);
       return true;`,
      title,
    );
  await start('Open E2E Document');
  await answerOpenDialog(env.display, 'Open E2E Document', file);
  const chosen = await waitFor(() => session.execute('return window.__dialog'), { what: 'the dialog answer' });
  assert.deepEqual(chosen, { v: realpathSync(file) });

  await start('Cancel E2E Document');
  await x(env.display, 'xdotool', ['windowfocus', '--sync', await findWindow(env.display, 'Cancel E2E Document')]);
  await sleep(200);
  await x(env.display, 'xdotool', ['key', 'Escape']);
  assert.deepEqual(await waitFor(() => session.execute('return window.__dialog'), { what: 'the cancel' }), { v: null });
  rmSync(dir, { recursive: true, force: true });
});

test('a close request reaches the close guard, which ends the program when nothing is unsaved', async () => {
  const programs = childPids(env.driver.child.pid);
  assert.equal(programs.length, 1);
  // The program may end before the driver has its answer.
  await session.execute("setTimeout(() => window.__VREL_IPC__.invoke('window|close'), 50); return true").catch(() => {});
  await waitFor(() => childPids(env.driver.child.pid).length === 0, { what: 'the program to end' });
  session = null;
});
