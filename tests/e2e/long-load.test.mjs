// A long document's load in the real program while the user keeps pressing a
// key: WebKit times the page's answer to each key, and a page that has not
// answered for a while brings the host's question whether to wait, whose
// "强制关闭" loses every tab's unsaved work. A load must never bring it.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { generatedContractDocument, SMALL_FIXTURE } from '../../bench/engine/documents.mjs';
import { mainWindowId, skipWithoutFixtures, sleep, startAll, startSession, x } from './harness.mjs';
import { openThroughDialog, waitForRenderedPage } from './workspace.mjs';

// The contract is generated on a corpus document.
const skip = skipWithoutFixtures(SMALL_FIXTURE);
const QUESTION = 'Vrel Office 没有响应';
const NAME = 'contract.docx';
// Its load takes seconds on a quiet machine and minutes on a busy one.
const LOAD_TIMEOUT = 360000;

let env;
let dir;
before(async () => {
  if (skip) return;
  dir = mkdtempSync(join(tmpdir(), 'vrel-e2e-long-load-'));
  writeFileSync(join(dir, NAME), generatedContractDocument());
  env = await startAll({ withWindowManager: true });
});
after(async () => {
  await env?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('a key pressed every second while a 180-page contract loads never brings the question whether to wait', { skip }, async (t) => {
  const session = await startSession(env.driver);
  const window = await mainWindowId(env.display);
  const logFrom = env.driver.log.text.length;
  await openThroughDialog(session, env.display, '.openButton', join(dir, NAME));
  await x(env.display, 'xdotool', ['windowactivate', '--sync', window]).catch(() => {});

  // The keys and the look for the question go through the X server only, so
  // they keep their pace however long the page is held; the wait for the
  // first page asks the page and so waits with it.
  let loading = true;
  let presses = 0;
  let asked = false;
  const pressing = (async () => {
    while (loading && !asked) {
      await x(env.display, 'xdotool', ['key', 'Down']);
      presses += 1;
      const shown = await x(env.display, 'xdotool', ['search', '--onlyvisible', '--name', QUESTION]).catch(() => '');
      if (shown.trim()) asked = true;
      else await sleep(1000);
    }
  })();
  try {
    await waitForRenderedPage(session, NAME, { timeout: LOAD_TIMEOUT });
  } finally {
    loading = false;
    await pressing;
  }
  const log = env.driver.log.text.slice(logFrom);
  const stops = log.split('\n').filter((line) => line.includes('the page stopped answering')).length;
  t.diagnostic(`${presses} key presses during the load; the page stopped answering a key ${stops} time(s)`);
  assert.ok(presses >= 1, 'a key was pressed during the load');
  assert.equal(asked, false, 'the question whether to wait was shown');
  assert.doesNotMatch(log, /asked whether to wait for the page/);
});
