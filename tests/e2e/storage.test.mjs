// Local storage lives in the per-user data folder and survives a restart.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { startAll, startSession } from './harness.mjs';

let env;
after(() => env?.stop());

test('localStorage is kept across a restart', async () => {
  env = await startAll();
  const value = `kept-${Date.now()}`;
  let session = await startSession(env.driver);
  await session.execute('localStorage.setItem("vrel-e2e", arguments[0]); return true', value);
  await session.close();

  session = await startSession(env.driver);
  assert.equal(await session.execute('return localStorage.getItem("vrel-e2e")'), value);
  await session.close();
  assert.ok(existsSync(join(env.home.env.XDG_DATA_HOME, 'com.vrel.office')));
});
