// How many jobs scripts/build.sh compiles with and how scripts/test.sh runs
// the tests: the machine's cores unless VREL_JOBS says otherwise, with the
// end-to-end runs bounded on their own. The scripts run from a copy of the
// scripts folder with stand-ins for every tool they reach, which note how
// they were called; nothing is installed or built.
// Run: node --test scripts/build.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const scripts = dirname(fileURLToPath(import.meta.url));
const CORES = 7; // what the stand-in nproc says
const TOOLS = ['dpkg-query', 'apt-get', 'sudo', 'npm', 'npx', 'cmake', 'ninja', 'ctest', 'nproc'];

/** Runs scripts/<script> in a copy of the checkout's scripts with `env`; the tools' calls as argument lists. */
function runScript(script, env = {}) {
  const root = mkdtempSync(join(tmpdir(), 'vrel-jobs-'));
  try {
    cpSync(scripts, join(root, 'scripts'), { recursive: true });
    mkdirSync(join(root, 'apps/desktop/web/node_modules'), { recursive: true });
    mkdirSync(join(root, 'build'));
    const bin = join(root, 'bin');
    mkdirSync(bin);
    const calls = join(root, 'calls');
    for (const tool of TOOLS) {
      const answer = {
        'dpkg-query': "printf 'install ok installed'",
        nproc: `echo ${CORES}`,
        // ctest notes the bound the resource file gives the end-to-end runs.
        ctest: `for a in "$@"; do [ -f "$a" ] && tr -d '\\n' < "$a" >> '${calls}.resources'; done; true`,
      }[tool] ?? 'true';
      writeFileSync(join(bin, tool), `#!/bin/sh\nprintf '%s' '${tool}' >> '${calls}'\nfor a in "$@"; do printf ' %s' "$a" >> '${calls}'; done\necho >> '${calls}'\n${answer}\n`);
      chmodSync(join(bin, tool), 0o755);
    }
    const base = { ...process.env };
    delete base.VREL_JOBS;
    delete base.VREL_E2E_JOBS;
    const run = spawnSync('bash', [join(root, 'scripts', script)], {
      env: { ...base, PATH: `${bin}:${process.env.PATH}`, ...env },
      encoding: 'utf8',
      timeout: 60000,
    });
    const lines = existsSync(calls) ? readFileSync(calls, 'utf8').trim().split('\n') : [];
    const resources = existsSync(`${calls}.resources`) ? JSON.parse(readFileSync(`${calls}.resources`, 'utf8')) : null;
    return { status: run.status, stderr: run.stderr, calls: lines.filter(Boolean).map((line) => line.split(' ')), resources };
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

const jobsOf = (call) => Number(call[call.indexOf('-j') + 1]);
const builds = (run) => run.calls.filter((call) => call[0] === 'cmake' && call[1] === '--build');
const ctests = (run) => run.calls.filter((call) => call[0] === 'ctest');

test('the build compiles with one job per core unless VREL_JOBS says how many', () => {
  for (const [env, jobs] of [
    [{}, CORES],
    [{ VREL_JOBS: '3' }, 3],
    [{ VREL_JOBS: '32' }, 32],
  ]) {
    const run = runScript('build.sh', env);
    assert.equal(run.status, 0, run.stderr);
    assert.deepEqual(builds(run).map(jobsOf), [jobs], JSON.stringify(env));
  }
});

test('a VREL_JOBS that is no number of jobs stops the build before it starts, saying why', () => {
  for (const value of ['0', 'four', '-2', '4x', '']) {
    const run = runScript('build.sh', { VREL_JOBS: value });
    if (value === '') {
      // Set but empty counts as not set.
      assert.equal(run.status, 0, run.stderr);
      assert.deepEqual(builds(run).map(jobsOf), [CORES]);
      continue;
    }
    assert.notEqual(run.status, 0, value);
    assert.deepEqual(run.calls.filter((call) => call[0] !== 'nproc'), [], `${value}: nothing ran`);
    assert.match(run.stderr, /VREL_JOBS must be a number of jobs/, value);
  }
});

test('the tests run with one job per core, at most four end-to-end runs at once unless told otherwise', () => {
  for (const [env, jobs, e2e] of [
    [{}, CORES, 4],
    [{ VREL_JOBS: '2' }, 2, 4],
    [{ VREL_E2E_JOBS: '1' }, CORES, 1],
    [{ VREL_JOBS: '15', VREL_E2E_JOBS: '6' }, 15, 6],
  ]) {
    const run = runScript('test.sh', env);
    const what = JSON.stringify(env);
    assert.equal(run.status, 0, `${what}: ${run.stderr}`);
    assert.deepEqual(builds(run).map(jobsOf), [jobs], `${what}: the build`);
    const [ctest, ...more] = ctests(run);
    assert.deepEqual(more, [], what);
    assert.equal(jobsOf(ctest), jobs, `${what}: ctest`);
    assert.ok(ctest.includes('--resource-spec-file'), what);
    assert.deepEqual(run.resources, { version: { major: 1, minor: 0 }, local: [{ e2e: [{ id: 'runs', slots: e2e }] }] }, what);
  }
  const refused = runScript('test.sh', { VREL_E2E_JOBS: 'all' });
  assert.notEqual(refused.status, 0);
  assert.match(refused.stderr, /VREL_E2E_JOBS must be a number of jobs/);
  assert.deepEqual(builds(refused), []);
});

// The bound only holds for tests that ask for the resource: every end-to-end
// test of the build does.
test('every end-to-end test takes one slot of the end-to-end resource', { skip: !process.env.VREL_BUILD_DIR && 'no build (VREL_BUILD_DIR)' }, () => {
  const listed = spawnSync('ctest', ['--show-only=json-v1'], { cwd: process.env.VREL_BUILD_DIR, encoding: 'utf8' });
  assert.equal(listed.status, 0, listed.stderr);
  const tests = JSON.parse(listed.stdout).tests;
  const e2e = tests.filter((t) => t.name.startsWith('e2e.'));
  assert.ok(e2e.length > 10, `${e2e.length} end-to-end tests`);
  for (const t of e2e) {
    const groups = t.properties?.find((p) => p.name === 'RESOURCE_GROUPS')?.value;
    assert.deepEqual(groups, [{ requirements: [{ '.type': 'e2e', slots: 1 }] }], t.name);
  }
  const others = tests.filter((t) => !t.name.startsWith('e2e.') && t.properties?.some((p) => p.name === 'RESOURCE_GROUPS'));
  assert.deepEqual(others.map((t) => t.name), []);
});
