// The GTK file chooser opened and closed as a user does it, on a bare session
// (no session bus) under a locale without translations: a path begun and
// given up with Escape, then an answer with a document. Neither leaves a GTK
// critical or a settings warning in the program's output.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { findWindow, sleep, skipWithoutFixtures, startAll, startSession, waitFor, x } from './harness.mjs';
import { OPEN_DIALOG_TITLE, copyFixtures, openThroughDialog, waitForRenderedPage, workspaceState } from './workspace.mjs';

const NAME = 'txt-font-props.docx';
const skipAnswer = skipWithoutFixtures(NAME);

let env;
let session;
let docs;

before(async () => {
  if (!skipAnswer) docs = copyFixtures(NAME);
  // No bus to reach (an undefined value leaves the variable out), and a
  // locale of no language. (Under plain C, GTK cannot give the dialog's X
  // window its Chinese name in the locale's charset, and xdotool finds it
  // by that name.)
  env = await startAll({ env: { DBUS_SESSION_BUS_ADDRESS: undefined, LANGUAGE: undefined, LC_ALL: 'C.UTF-8' } });
  session = await startSession(env.driver);
});

after(async () => {
  await session?.close();
  await env?.stop();
  docs?.remove();
});

/** The program's lines that say GTK or its settings went wrong, from `from` on. */
function complaints(from) {
  return env.driver.log.text
    .slice(from)
    .split('\n')
    .filter((line) => /Gtk-CRITICAL|dconf|dbus-launch/.test(line));
}

/** Whether the open dialog is on the screen. */
async function dialogShown() {
  for (let attempt = 0; ; attempt += 1) {
    try {
      return (await x(env.display, 'xdotool', ['search', '--onlyvisible', '--name', OPEN_DIALOG_TITLE])).trim() !== '';
    } catch (error) {
      // No match ends xdotool with status 1 and no text; a window that
      // vanished under its search (a popup closing) is BadWindow: ask again.
      if (!/BadWindow/.test(String(error.stderr ?? '')) || attempt >= 20) return false;
      await sleep(100);
    }
  }
}

test('the file chooser cancelled with Escape closes cleanly and opens nothing', async () => {
  const from = env.driver.log.text.length;
  await waitFor(
    () => session.execute(`const b = document.querySelector('.openButton'); if (!b || b.disabled) return false; setTimeout(() => b.click(), 0); return true;`),
    { what: 'the open button' },
  );
  await x(env.display, 'xdotool', ['windowfocus', '--sync', await findWindow(env.display, OPEN_DIALOG_TITLE)]);
  await sleep(300);
  // A path begun (the location field opens on the "/"), then given up.
  await x(env.display, 'xdotool', ['type', '--delay', '12', '/tm']);
  await sleep(300);
  // The first Escape may only close the field's completion list.
  await waitFor(
    async () => {
      await x(env.display, 'xdotool', ['key', 'Escape']);
      await sleep(1500);
      return !(await dialogShown());
    },
    { timeout: 30000, what: 'the dialog to close' },
  );
  const state = await waitFor(async () => {
    const now = await workspaceState(session);
    return !now.opening && now;
  }, { timeout: 30000, what: 'the page to take the cancel' });
  assert.deepEqual(state.tabs, []);
  assert.equal(state.error, null);
  // What GTK says on closing comes out as it closes; give the pipe a moment.
  await sleep(1000);
  assert.deepEqual(complaints(from), []);
});

test('the file chooser answered with a document closes cleanly and the document opens', { skip: skipAnswer }, async () => {
  const from = env.driver.log.text.length;
  await openThroughDialog(session, env.display, '.openButton', docs.paths[0]);
  await waitForRenderedPage(session, NAME);
  assert.equal(await dialogShown(), false);
  await sleep(1000);
  assert.deepEqual(complaints(from), []);
});
