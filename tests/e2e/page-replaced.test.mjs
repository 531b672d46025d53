// A page script that puts another document in the page's place without a
// navigation the host could refuse: document.open() and write(), and a
// javascript: address given to location.href or to window.open(…, '_self').
// The page's policy keeps script to the application's own files, so the two
// javascript: ways do nothing; document.open() is no script the policy
// covers, and the host, told by the page half that runs again in the new
// document, loads the application again, which takes back its documents with
// their unsaved changes. Without the policy (a test-only switch) the
// javascript: ways replace the page too, and the host brings it back the same
// way. The application's own scripts, its search worker among them, still
// run under the policy. After each, a close from the window manager still reaches the page:
// with unsaved work its own dialog asks; it ends the window once the user
// lets it.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { childPids, mainWindowId, skipWithoutFixtures, startAll, startSession, waitFor, x } from './harness.mjs';
import { applyTextInsert, copyFixtures, openThroughDialog, pressToEnd, waitForRenderedPage, workspaceState } from './workspace.mjs';

const NAME = 'txt-font-props.docx';
const skip = skipWithoutFixtures(NAME);
const WORDS = ' Inserted before the page was replaced.';
const REPLACED = /the page was replaced without a load; loading the application again/g;

const WAYS = {
  'document.open() and write()': `document.open(); document.write('<p id="replaced">replaced</p>'); document.close();`,
  'location.href = "javascript:…"': `location.href = "javascript:'<p id=replaced>replaced</p>'";`,
  'window.open("javascript:…", "_self")': `window.open("javascript:'<p id=replaced>replaced</p>'", '_self');`,
};

/** One program with a document holding an unsaved change; `env` for the program's environment. */
function program(programEnv = {}) {
  const state = {};
  before(async () => {
    if (skip) return;
    state.docs = copyFixtures(NAME);
    state.env = await startAll({ withWindowManager: true, env: programEnv });
    state.session = await startSession(state.env.driver);
    await openThroughDialog(state.session, state.env.display, '.openButton', state.docs.paths[0]);
    await waitForRenderedPage(state.session, NAME);
    assert.deepEqual(await applyTextInsert(state.session, WORDS), { changed: 1 });
    await waitFor(async () => (await workspaceState(state.session)).tabs[0]?.dirty, { what: 'the unsaved mark' });
  });
  after(async () => {
    await state.session?.close();
    await state.env?.stop();
    state.docs?.remove();
  });
  return state;
}

const replacements = (state) => state.env.driver.log.text.match(REPLACED)?.length ?? 0;

/** Runs `way` from a timer (the script must return first), after marking the page. */
async function replaceWith(state, way) {
  await state.session.execute(`window.__beforeReplacement = true; setTimeout(() => { ${WAYS[way]} }, 0); return true;`);
}

const documentText = (state) =>
  state.session.execute(`
    const entry = [...(window.__VREL_AUTOMATION__?.controllers ?? new Map())][0];
    if (!entry || entry[1].state.status !== 'ready') return null;
    return entry[1].extractDocument().blocks.map((b) => b.text).join('\\n');`);

/** The application back (a page without the mark), the document open again with its change, unsaved. */
async function applicationBack(state) {
  await waitFor(
    async () =>
      (await state.session.execute('return !window.__beforeReplacement && !document.getElementById("replaced") && !!document.querySelector(".tabs .tab");')) &&
      (await documentText(state))?.includes(WORDS.trim()),
    { timeout: 180000, interval: 500, what: 'the application back with the document and its change' },
  );
  await waitFor(async () => (await workspaceState(state.session)).tabs[0]?.dirty, { what: 'the unsaved mark' });
  assert.deepEqual((await workspaceState(state.session)).tabs.map((tab) => [tab.name, tab.dirty]), [[NAME, true]]);
}

async function windowManagerClose(state) {
  const id = await mainWindowId(state.env.display);
  await x(state.env.display, 'xdotool', ['windowactivate', '--sync', id]).catch(() => {});
  await x(state.env.display, 'xdotool', ['key', 'alt+F4']);
}

/** A close from the window manager reaches the page: its dialog about the unsaved change asks; cancelled, the window stays. */
async function closeAsks(state) {
  await windowManagerClose(state);
  const title = await waitFor(() => state.session.execute("return document.getElementById('unsaved-dialog-title')?.textContent ?? null"), {
    timeout: 20000,
    what: 'the unsaved-changes dialog',
  });
  assert.equal(title, '保存更改后再退出？');
  assert.doesNotMatch(state.env.driver.log.text, /no listener of the page took the close request/);
  await state.session.execute(`[...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.trim() === '取消')?.click(); return true;`);
  await waitFor(async () => (await workspaceState(state.session)).dialog === null, { what: 'the dialog to go' });
  assert.equal(childPids(state.env.driver.child.pid).length, 1, 'the program still runs');
}

/** The last close: the dialog asks, "不保存并退出" lets the window go. */
async function closeEnds(state) {
  await windowManagerClose(state);
  await waitFor(() => state.session.execute("return !!document.getElementById('unsaved-dialog-title')"), { timeout: 20000, what: 'the unsaved-changes dialog' });
  await pressToEnd(state.session, '[role="dialog"] button', '不保存并退出');
  await waitFor(() => childPids(state.env.driver.child.pid).length === 0, { timeout: 30000, what: 'the program to end' });
}

describe('with the page policy', { skip }, () => {
  const state = program();

  // The application's own files still run in full: the search worker, which
  // checks a query written as a pattern before the engine runs it, among them.
  test('a search written as a pattern is checked in its worker and finds its matches', async () => {
    await state.session.execute(`
      const entry = [...window.__VREL_AUTOMATION__.controllers][0];
      entry[1].search('/Paragraph in/');
      return true;`);
    const found = await waitFor(
      () =>
        state.session.execute(`
          const controller = [...window.__VREL_AUTOMATION__.controllers][0][1];
          const { searchPending, searchTotal, error } = controller.state;
          return searchPending ? null : { searchTotal, error };`),
      { timeout: 20000, what: 'the search to finish' },
    );
    assert.equal(found.error, null);
    assert.ok(found.searchTotal >= 2, JSON.stringify(found));
    await state.session.execute('[...window.__VREL_AUTOMATION__.controllers][0][1].clearSearch(); return true;');
  });

  for (const way of ['location.href = "javascript:…"', 'window.open("javascript:…", "_self")']) {
    test(`${way} runs no script: the page stays as it is`, async () => {
      const before = replacements(state);
      await replaceWith(state, way);
      // Time for a replacement to happen, were it to.
      await new Promise((ok) => setTimeout(ok, 3000));
      assert.equal(await state.session.execute('return window.__beforeReplacement === true && !document.getElementById("replaced");'), true);
      assert.equal(replacements(state), before);
      assert.deepEqual((await workspaceState(state.session)).tabs.map((tab) => [tab.name, tab.dirty]), [[NAME, true]]);
      await closeAsks(state);
    });
  }

  test('document.open() and write(): the host loads the application again, with the document and its change', async () => {
    const before = replacements(state);
    await replaceWith(state, 'document.open() and write()');
    await applicationBack(state);
    assert.equal(replacements(state), before + 1);
    await closeAsks(state);
    await closeEnds(state);
  });
});

describe('without the page policy', { skip }, () => {
  const state = program({ VREL_TEST_WITHOUT_PAGE_POLICY: '1' });

  for (const way of ['location.href = "javascript:…"', 'window.open("javascript:…", "_self")']) {
    test(`${way}: the host loads the application again, with the document and its change`, async () => {
      const before = replacements(state);
      await replaceWith(state, way);
      await applicationBack(state);
      assert.equal(replacements(state), before + 1);
      await closeAsks(state);
    });
  }

  test('then a close from the window manager ends the window once the user lets it', async () => {
    await closeEnds(state);
  });
});
