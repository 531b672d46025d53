// A file whose name is not UTF-8 (written in another encoding) chosen in the
// open dialog, with a document already open and unsaved: the dialog's call
// fails with a message the user can act on, the program keeps running, and
// the earlier document stays open with its unsaved change.
import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { childPids, findWindow, fixturesDir, skipWithoutFixtures, sleep, startAll, startSession, waitFor, x } from './harness.mjs';
import { OPEN_DIALOG_TITLE, applyTextInsert, copyFixtures, openThroughDialog, waitForRenderedPage, withController, workspaceState } from './workspace.mjs';

const NAME = 'txt-font-props.docx';
const skip = skipWithoutFixtures(NAME);

let env;
let session;
let docs;
let odd;

before(async () => {
  if (skip) return;
  docs = copyFixtures(NAME);
  // "café.docx" in Latin-1, alone in its folder; GTK is told file names are
  // Latin-1, so it shows the name and hands the bytes back as they are.
  odd = mkdtempSync(join(tmpdir(), 'vrel-e2e-names-'));
  copyFileSync(join(fixturesDir, 'docx', NAME), Buffer.from(join(odd, 'caf\xE9.docx'), 'latin1'));
  env = await startAll({ withWindowManager: true, env: { G_FILENAME_ENCODING: 'ISO-8859-1' } });
  session = await startSession(env.driver);
  await openThroughDialog(session, env.display, '.openButton', docs.paths[0]);
  await waitForRenderedPage(session, NAME);
});

after(async () => {
  await session?.close();
  await env?.stop();
  docs?.remove();
  if (odd) rmSync(odd, { recursive: true, force: true });
});

const pane = '.documentPane[data-active="true"]';

test('a chosen file whose name is not UTF-8 is refused with a message, and nothing is lost', { skip, timeout: 240000 }, async () => {
  const applied = await applyTextInsert(session, 'Namesmarker', { actionId: 'act_names' });
  assert.equal(applied.error, undefined, applied.error);
  await waitFor(async () => (await workspaceState(session)).tabs[0]?.dirty, { what: 'the unsaved mark' });

  // The dialog, opened from the tab strip; the folder typed, then its one file chosen from the list.
  await session.execute(`setTimeout(() => document.querySelector('.tabs .add').click(), 0); return true;`);
  const dialog = await findWindow(env.display, OPEN_DIALOG_TITLE);
  await x(env.display, 'xdotool', ['windowfocus', '--sync', dialog]);
  await sleep(300);
  await x(env.display, 'xdotool', ['key', 'ctrl+l']);
  await sleep(200);
  await x(env.display, 'xdotool', ['type', '--delay', '5', `${odd}/`]);
  await sleep(300);
  await x(env.display, 'xdotool', ['key', 'Return']);
  // In the folder now: the location field is empty, the list holds one file.
  await sleep(800);
  await x(env.display, 'xdotool', ['type', '--delay', '20', 'caf']);
  await sleep(800);
  await x(env.display, 'xdotool', ['key', 'Return']);

  const state = await waitFor(
    async () => {
      const now = await workspaceState(session);
      return !now.opening && now;
    },
    { timeout: 30000, what: 'the open to end' },
  );
  assert.equal(childPids(env.driver.child.pid).length, 1, 'the program runs');
  assert.match(state.error ?? '', /无法打开所选文件：它的名称或所在文件夹的名称不是有效的 UTF-8 文本。/);
  assert.deepEqual(
    state.tabs.map(({ name, dirty }) => ({ name, dirty })),
    [{ name: NAME, dirty: true }],
  );
  assert.equal(state.status, 'ready');
  assert.match(await withController(session, pane, 'return controller.extractDocument().blocks.map((b) => b.text).join("\\n");'), /Namesmarker/);
});
