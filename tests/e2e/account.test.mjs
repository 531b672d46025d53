// The account in the real program: sign-in through the page's invoke, the
// refresh token kept in a private Secret Service across restarts, offline
// when the cloud is gone, sign-out; and no secret in the program's output or
// in any file under its home.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { startAll, startSession } from './harness.mjs';

const PHONE = '13800138000';
const PASSWORD = 'vrel-test-password';

let env;
after(() => env?.stop());

/** Runs `invoke` in the page and times it there. */
async function timedInvoke(session, command, args = {}) {
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const start = performance.now();
     window.__VREL_IPC__.invoke(arguments[0], arguments[1]).then(
       (value) => done({ ok: true, value, ms: performance.now() - start }),
       (error) => done({ ok: false, error, ms: performance.now() - start }));`,
    command,
    args,
  );
}

/** One program run: starts it, runs `body` with its session, ends it. */
async function run(body) {
  const session = await startSession(env.driver);
  try {
    return await body(session);
  } finally {
    await session.close();
  }
}

function filesUnder(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    let info;
    try {
      info = statSync(path);
    } catch {
      continue;
    }
    if (info.isDirectory()) out.push(...filesUnder(path));
    else if (info.isFile()) out.push(path);
  }
  return out;
}

test('a sign-in survives restarts, goes offline without the cloud, and ends with sign-out', async () => {
  env = await startAll({ keyring: true, cloud: true });

  await run(async (session) => {
    const initial = await timedInvoke(session, 'auth_initialize');
    assert.equal(initial.ok, true, JSON.stringify(initial));
    assert.equal(initial.value.status, 'loggedOut');
    const signedIn = await timedInvoke(session, 'auth_login_password', { request: { phone: ` ${PHONE} `, password: PASSWORD } });
    assert.equal(signedIn.ok, true, JSON.stringify(signedIn));
    assert.equal(signedIn.value.status, 'authenticated');
    assert.equal(signedIn.value.user.phone, PHONE);
    assert.equal(signedIn.value.device.deviceName, 'Vrel Office');
  });
  const [, issuedRefresh] = env.cloud.issued();
  assert.ok(issuedRefresh?.startsWith('rt_'), 'the sign-in issued a refresh token');

  const restored = await run((session) => timedInvoke(session, 'auth_initialize'));
  assert.equal(restored.ok, true, JSON.stringify(restored));
  assert.equal(restored.value.status, 'authenticated');
  assert.equal(restored.value.device, null);
  assert.equal(restored.value.user.phone, PHONE);
  // The page restores the sign-in at load too, so this run holds two
  // restores: the first refresh sends the token issued at sign-in, a second
  // one the token that refresh issued.
  const refreshes = env.cloud.refreshes();
  assert.equal(refreshes[0], issuedRefresh, 'the first refresh sends the token issued at sign-in');
  assert.ok(refreshes.length <= 2, `one refresh per restore: ${refreshes.length}`);
  for (const token of refreshes) assert.ok(env.cloud.issued().includes(token), 'every refresh sends a token the cloud issued');
  console.log(`auth_initialize with a stored token: ${restored.ms.toFixed(1)} ms`);

  await env.cloud.stop();
  const offline = await run((session) => timedInvoke(session, 'auth_initialize'));
  assert.equal(offline.ok, true, JSON.stringify(offline));
  assert.equal(offline.value.status, 'offline');
  assert.equal(typeof offline.value.accountSyncError, 'string');

  await run(async (session) => {
    const out = await timedInvoke(session, 'auth_logout');
    assert.equal(out.ok, true, JSON.stringify(out));
    assert.equal(out.value.status, 'loggedOut');
  });
  const signedOut = await run((session) => timedInvoke(session, 'auth_initialize'));
  assert.equal(signedOut.ok, true, JSON.stringify(signedOut));
  assert.equal(signedOut.value.status, 'loggedOut');

  const secrets = [PASSWORD, ...env.cloud.issued()];
  assert.ok(secrets.length >= 5);
  for (const secret of secrets) {
    assert.ok(!env.driver.log.text.includes(secret), 'the program never prints a secret');
  }
  for (const file of filesUnder(env.home.dir)) {
    const bytes = readFileSync(file);
    for (const secret of secrets) assert.ok(!bytes.includes(secret), `${file} holds a secret in plain text`);
  }
});
