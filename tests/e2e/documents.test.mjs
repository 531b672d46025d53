// Documents opened as a user opens them: the page's button, the real GTK open
// dialog typed into with xdotool, the tab and the engine's rendered page; the
// same file opened again comes back to its tab; a window with nothing unsaved
// closes and the program ends.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { childPids, skipWithoutFixtures, startAll, startSession, waitFor } from './harness.mjs';
import { copyFixtures, openThroughDialog, pressToEnd, waitForRenderedPage, workspaceState } from './workspace.mjs';

const FIRST = 'txt-font-props.docx';
const SECOND = 'tbl-2x2-table.docx';
// Its diagram and its only-linked picture are drawings the engine keeps whole
// inside their runs, which its load passes cannot change.
const DRAWINGS = 'shp-inline-shape-access.docx';

const skip = skipWithoutFixtures(FIRST, SECOND, DRAWINGS);

let env;
let session;
let docs;

before(async () => {
  if (skip) return;
  docs = copyFixtures(FIRST, SECOND, DRAWINGS);
  env = await startAll();
  session = await startSession(env.driver);
});

after(async () => {
  await session?.close();
  await env?.stop();
  docs?.remove();
});

const [firstPath, secondPath, drawingsPath] = [0, 1, 2].map((i) => () => docs.paths[i]);

async function settled() {
  return waitFor(async () => {
    const state = await workspaceState(session);
    return !state.opening && state;
  }, { what: 'the open to finish' });
}

test('a document opened through the dialog gets its tab and a rendered page', { skip }, async () => {
  const empty = await workspaceState(session);
  assert.deepEqual(empty.tabs, []);
  await openThroughDialog(session, env.display, '.openButton', firstPath());
  const state = await waitForRenderedPage(session, FIRST);
  assert.deepEqual(state.tabs, [{ name: FIRST, path: firstPath(), active: true, dirty: false }]);
  assert.equal(state.panes, 1);
  // The engine's substitute faces come through the app scheme; none fails to load.
  const faces = await waitFor(
    async () => {
      const now = await session.execute('return [...document.fonts].map((f) => ({ family: f.family, status: f.status }))');
      return now.some((face) => face.status === 'loaded') && now;
    },
    { what: 'a font face to load' },
  );
  assert.deepEqual(faces.filter((face) => face.status === 'error'), []);

  // The same file once more: still its one tab, and no error.
  await openThroughDialog(session, env.display, '.tabs .add', firstPath());
  const again = await settled();
  assert.deepEqual(again.tabs, state.tabs);
  assert.equal(again.panes, 1);
  assert.equal(again.error, null);
});

test('opening the same file again activates its tab instead of adding one', { skip }, async () => {
  await openThroughDialog(session, env.display, '.tabs .add', secondPath());
  await waitForRenderedPage(session, SECOND);
  // The first document's view must survive the round trip, not be built again.
  await session.execute(`document.querySelector('.documentPane[data-active="false"] .documentMount').dataset.e2eMark = 'kept';
    return true;`);

  await openThroughDialog(session, env.display, '.tabs .add', firstPath());
  await waitFor(async () => (await workspaceState(session)).tabs.find((tab) => tab.active)?.name === FIRST, {
    what: 'the first tab to be active again',
  });
  const state = await settled();
  assert.deepEqual(
    state.tabs.map(({ name, active }) => ({ name, active })),
    [
      { name: FIRST, active: true },
      { name: SECOND, active: false },
    ],
  );
  assert.equal(state.panes, 2);
  assert.equal(state.status, 'ready');
  assert.equal(await session.execute(`return document.querySelector('.documentPane[data-active="true"] .documentMount').dataset.e2eMark ?? null`), 'kept');
  assert.equal(state.dialog, null);
});

test('a document with drawings its load passes cannot change opens with its pictures', { skip }, async () => {
  await openThroughDialog(session, env.display, '.tabs .add', drawingsPath());
  const state = await waitForRenderedPage(session, DRAWINGS);
  assert.equal(state.error, null);
  assert.equal(state.pageCount, '1 页');
  // its embedded pictures are drawn
  const images = await session.execute(`return [...document.querySelectorAll('.superdoc img')].filter((img) => img.complete && img.naturalWidth > 0).length`);
  assert.ok(images >= 2, `pictures drawn: ${images}`);
  if (process.env.VREL_E2E_SCREENSHOTS) await session.screenshot(`${process.env.VREL_E2E_SCREENSHOTS}/drawings.png`);
});

test('closing the window with nothing unsaved ends the program', { skip }, async () => {
  assert.equal(childPids(env.driver.child.pid).length, 1, 'the program runs');
  await pressToEnd(session, '.titleBar .control.close');
  await waitFor(() => childPids(env.driver.child.pid).length === 0, { what: 'the program to end' });
});
