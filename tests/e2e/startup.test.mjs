// The fatal start-up paths, run on the real program without a driver.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, test } from 'node:test';
import { binary, makeHome, startDisplay } from './harness.mjs';

let screen;
let home;
before(async () => {
  screen = await startDisplay();
  home = makeHome();
});
after(async () => {
  await screen?.stop();
  home?.remove();
});

function launch(env, args = ['--automation'], timeout = 20000) {
  return new Promise((ok, fail) => {
    const child = spawn(binary, args, { env: { ...process.env, ...home.env, ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (c) => (stderr += c));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      fail(new Error(`still running after ${timeout} ms:\n${stderr}`));
    }, timeout);
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      ok({ code, signal, stderr });
    });
  });
}

test('a failed context build ends start-up with status 101 before any window', async () => {
  const run = await launch({ DISPLAY: screen.display, VREL_TEST_STARTUP_FAULT: 'context' });
  assert.equal(run.code, 101);
  assert.match(run.stderr, /failed to create the application context/);
  assert.doesNotMatch(run.stderr, /window main created/);
});

test('a failed cloud client ends the process after the window was created', async () => {
  const run = await launch({ DISPLAY: screen.display, VREL_TEST_STARTUP_FAULT: 'cloud-client' });
  assert.notEqual(run.code, 0);
  const created = run.stderr.indexOf('window main created');
  const failed = run.stderr.indexOf('failed to set up Vrel Office: 无法初始化 Vrel Cloud 网络客户端。');
  assert.ok(created >= 0, run.stderr);
  assert.ok(failed > created, run.stderr);
});

test('the test faults are ignored without --automation', async () => {
  // Without a display the program cannot start at all: the build step fails.
  const env = { DISPLAY: '', WAYLAND_DISPLAY: '', VREL_TEST_STARTUP_FAULT: 'context' };
  const run = await launch(env, []);
  assert.equal(run.code, 101);
  assert.match(run.stderr, /failed to run Vrel Office/);
  assert.doesNotMatch(run.stderr, /application context/);
});
