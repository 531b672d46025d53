// Updates in the real program (its test build, whose update channel comes
// from the environment): a check finds v0.2.0 on a loopback https host, the
// install shows progress, starts the signed installer and the program ends as
// a closed window does, keeping what the page stored; a tampered package is
// refused and the program runs on. The account dialog's update section is not
// in the page yet, so the page's own `invoke` drives the same commands.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { descendants, skipWithoutFixtures, startAll, startSession, waitFor } from './harness.mjs';
import { copyFixtures, openThroughDialog, waitForRenderedPage } from './workspace.mjs';

const program = resolve(
  process.env.VREL_UPDATE_E2E_BINARY ?? new URL('../../build/tests/vrel-office-update-e2e', import.meta.url).pathname,
);
const FEED_PATH = '/downloads/vrel-office/stable/win-x64/latest.json';
const PACKAGE_PATH = '/downloads/vrel-office/0.2.0/vrel-office-0.2.0.run';
const REQUEST_FAILED = '检查或下载更新失败，请确认网络后重试。';

let work;
let server;
let env;
let serveTampered = false;
let docs;
const DOCUMENT = 'txt-font-props.docx';
// Skipped, with a line naming what is missing, without the shared corpus.
const skip = skipWithoutFixtures(DOCUMENT);

const b64 = (text) => Buffer.from(text).toString('base64');

before(async () => {
  if (skip) return;
  docs = copyFixtures(DOCUMENT);
  work = mkdtempSync(join(tmpdir(), 'vrel-e2e-update-'));
  // A key pair and a certificate made now; nothing of them outlives the test.
  execFileSync('minisign', ['-G', '-W', '-p', join(work, 'key.pub'), '-s', join(work, 'key.sec')], { stdio: 'ignore' });
  execFileSync(
    'openssl',
    ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '2', '-subj', '/CN=localhost',
     '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1', '-keyout', join(work, 'tls.key'), '-out', join(work, 'tls.crt')],
    { stdio: 'ignore' },
  );
  const marker = join(work, 'marker.txt');
  const installer = `#!/bin/sh\nprintf '%s\\n' "$@" > '${marker}.part'\nmv '${marker}.part' '${marker}'\n`;
  writeFileSync(join(work, 'installer.run'), installer);
  execFileSync('minisign', ['-S', '-s', join(work, 'key.sec'), '-m', join(work, 'installer.run')], { stdio: 'ignore' });
  const signature = b64(readFileSync(join(work, 'installer.run.minisig')));

  server = createServer({ key: readFileSync(join(work, 'tls.key')), cert: readFileSync(join(work, 'tls.crt')) }, (req, res) => {
    const origin = `https://127.0.0.1:${server.address().port}`;
    if (req.url === FEED_PATH) {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({
        version: 'v0.2.0',
        notes: '修复若干问题。',
        pub_date: '2026-07-14T09:05:00Z',
        platforms: { 'linux-x86_64-run': { url: origin + PACKAGE_PATH, signature } },
      }));
    } else if (req.url === PACKAGE_PATH) {
      const body = Buffer.from(serveTampered ? installer.replace('printf', 'echo') : installer);
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': body.length });
      res.end(body);
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  env = await startAll({
    env: {
      VREL_E2E_UPDATE_FEED_URL: `https://127.0.0.1:${server.address().port}${FEED_PATH}`,
      VREL_E2E_UPDATE_PUBLIC_KEY: b64(readFileSync(join(work, 'key.pub'))),
      VREL_E2E_UPDATE_CA_FILE: join(work, 'tls.crt'),
    },
  });
  env.marker = marker;
});

after(async () => {
  await env?.stop();
  server?.close();
  if (work) rmSync(work, { recursive: true, force: true });
  docs?.remove();
});

/** Starts the install from the page; its progress events collect in window.__updateEvents. */
const START_INSTALL = `
  const ipc = window.__VREL_IPC__;
  window.__updateEvents = [];
  window.__updateError = null;
  // Kept in the page's storage too: the program ends right after the last.
  const id = ipc.transformCallback((message) => {
    window.__updateEvents.push(message);
    localStorage.setItem('vrel-e2e-update-events', JSON.stringify(window.__updateEvents.map((e) => e.event)));
  });
  ipc.invoke('app_update_install', { onEvent: '__CHANNEL__:' + id })
    .catch((error) => { window.__updateError = error; });
  return true;`;

const programRuns = () =>
  descendants(env.driver.child.pid).some((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] === program;
    } catch {
      return false;
    }
  });

test('a signed update is installed: progress, the installer starts, the program ends and keeps its storage', { skip }, async () => {
  let session = await startSession(env.driver, { program });
  // Where a user meets the update section: with a document open.
  await openThroughDialog(session, env.display, '.openButton', docs.paths[0]);
  await waitForRenderedPage(session, DOCUMENT);
  const state = await session.invoke('app_update_get_state');
  assert.deepEqual(state, { ok: true, value: { currentVersion: '0.1.0', configured: true, pending: null } });
  const checked = await session.invoke('app_update_check');
  assert.deepEqual(checked.value.pending, {
    version: '0.2.0', currentVersion: '0.1.0', date: '2026-07-14 9:05:00.0 +00:00:00', notes: '修复若干问题。',
  });
  const kept = `kept-${Date.now()}`;
  await session.execute('localStorage.setItem("vrel-e2e-update", arguments[0]); return true', kept);
  await session.execute(START_INSTALL);

  await waitFor(() => existsSync(env.marker), { timeout: 30000, what: 'the installer to run' });
  const args = readFileSync(env.marker, 'utf8').split('\n');
  assert.deepEqual(args.slice(0, 2), ['--update', '--args']);
  assert.ok(args.includes('--automation'), args.join(' '));
  await waitFor(() => !programRuns(), { timeout: 30000, what: 'the program to end' });
  await session.close();

  session = await startSession(env.driver, { program });
  assert.equal(await session.execute('return localStorage.getItem("vrel-e2e-update")'), kept);
  const events = JSON.parse(await session.execute('return localStorage.getItem("vrel-e2e-update-events")'));
  assert.equal(events[0], 'started');
  assert.deepEqual(events.slice(-2), ['finished', 'installing']);
  assert.ok(events.length >= 3 && events.slice(1, -2).every((e) => e === 'progress'), events.join(' '));
  await session.close();
});

test('a tampered package is refused, nothing is started and the program runs on', { skip }, async () => {
  rmSync(env.marker, { force: true });
  serveTampered = true;
  const session = await startSession(env.driver, { program });
  const checked = await session.invoke('app_update_check');
  assert.equal(checked.value.pending.version, '0.2.0');
  await session.execute(START_INSTALL);
  const error = await waitFor(() => session.execute('return window.__updateError'), { timeout: 30000, what: 'the refusal' });
  assert.deepEqual(error, { code: 'update_request_failed', message: REQUEST_FAILED, retryable: true });
  const events = await session.execute('return window.__updateEvents.map((e) => e.event)');
  assert.equal(events[0], 'started');
  assert.ok(!events.includes('finished'), events.join(' '));
  assert.equal(existsSync(env.marker), false);
  // Still running, and the update still waits.
  const state = await session.invoke('app_update_get_state');
  assert.equal(state.value.pending.version, '0.2.0');
  const cache = join(env.home.env.XDG_CACHE_HOME, 'com.vrel.office', 'updates');
  const left = existsSync(cache) ? readdirSync(cache) : [];
  assert.equal(left.length, 1, `only the first install's folder is left: ${left}`);
  await session.close();
});
