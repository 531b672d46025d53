// scripts/run.sh without a desktop session: it stops at once with one line
// saying why, before installing or building anything. The build's tools are
// stand-ins here that only note that they were called, so the test builds
// nothing either way. Run: node --test scripts/run.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const script = join(dirname(fileURLToPath(import.meta.url)), 'run.sh');
// Everything run.sh reaches on its way to the build, directly or through
// build.sh and install-deps.sh.
const BUILD_TOOLS = ['dpkg-query', 'apt-get', 'sudo', 'npm', 'npx', 'cmake', 'ninja'];

// run.sh with `session` as its only display variables; what it printed and
// which build tools it called.
function runWith(session) {
  const dir = mkdtempSync(join(tmpdir(), 'vrel-run-'));
  try {
    const calls = join(dir, 'calls');
    for (const tool of BUILD_TOOLS) {
      const path = join(dir, tool);
      // The first call also ends the script that made it: one call tells enough.
      writeFileSync(path, `#!/bin/sh\necho ${tool} >> '${calls}'\nkill -TERM $PPID\nexit 1\n`);
      chmodSync(path, 0o755);
    }
    const env = { ...process.env, PATH: `${dir}:${process.env.PATH}` };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const run = spawnSync('bash', [script], { env: { ...env, ...session }, encoding: 'utf8', timeout: 60000 });
    return {
      status: run.status,
      stdout: run.stdout,
      stderr: run.stderr,
      calls: existsSync(calls) ? readFileSync(calls, 'utf8').trim().split('\n') : [],
    };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('without a display it stops before building, with one line naming what is missing', () => {
  for (const session of [{}, { DISPLAY: '' }, { DISPLAY: '', WAYLAND_DISPLAY: '' }]) {
    const run = runWith(session);
    const what = JSON.stringify(session);
    assert.notEqual(run.status, 0, what);
    assert.deepEqual(run.calls, [], `${what}: nothing of the build starts`);
    assert.equal(run.stdout, '', what);
    const lines = run.stderr.trimEnd().split('\n');
    assert.equal(lines.length, 1, `${what}: ${run.stderr}`);
    assert.match(lines[0], /no desktop session/, what);
    assert.match(lines[0], /DISPLAY/, what);
  }
});

test('with a display it goes on to the build', () => {
  for (const session of [{ DISPLAY: ':99' }, { WAYLAND_DISPLAY: 'wayland-0' }]) {
    const run = runWith(session);
    assert.ok(run.calls.length > 0, `${JSON.stringify(session)}: the build's first step was reached`);
    assert.doesNotMatch(run.stderr, /no desktop session/);
  }
});
