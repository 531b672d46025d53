// Documents that cannot be shown, opened as a user opens them: each ends with
// a clear error in its pane within seconds instead of a spinner or an empty
// page, and the failure stays. A long table-heavy document opens (or ends with
// a clear error) while the window keeps answering: the page's title bar, or
// the window manager's frame while the page is held.
import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { after, before, test } from 'node:test';
import { generatedTableHeavyDocument } from '../../bench/engine/documents.mjs';
import { fixturesDir, frameExtents, mainWindowId, skipWithoutFixtures, sleep, startAll, startSession, waitFor, windowGeometry, x } from './harness.mjs';
import { ENGINE_READY_TIMEOUT, openThroughDialog, workspaceState } from './workspace.mjs';

const ENTITY = '../docx-poi/ExternalEntityInText.docx';
const FUZZED = '../docx-poi/clusterfuzz-testcase-minimized-POIXWPFFuzzer-5313273089884160.docx';
// The small fixture the generated document is built on.
const BASE = 'par-known-paragraphs.docx';
// Seconds on an idle machine; the bound leaves room for a busy one.
const FAILS_WITHIN = 45_000;

const skip = skipWithoutFixtures(ENTITY, FUZZED, BASE);
// The long table-heavy document takes about a minute to open on a busy
// machine; building its editor is still one task of some tens of seconds.
const heavySkip = skip;

let env;
let session;
let docs;
let heavyPath;

before(async () => {
  if (skip) return;
  const dir = mkdtempSync(join(tmpdir(), 'vrel-e2e-docs-'));
  const paths = [ENTITY, FUZZED].map((name) => {
    const path = join(dir, basename(name));
    copyFileSync(join(fixturesDir, 'docx', name), path);
    return path;
  });
  docs = { dir, paths, remove: () => rmSync(dir, { recursive: true, force: true }) };
  heavyPath = join(docs.dir, 'table-heavy.docx');
  if (!heavySkip) writeFileSync(heavyPath, generatedTableHeavyDocument());
  env = await startAll({ withWindowManager: true });
  session = await startSession(env.driver);
});

after(async () => {
  await session?.close();
  await env?.stop();
  docs?.remove();
});

const activeFailure = (name) =>
  waitFor(
    async () => {
      const state = await workspaceState(session);
      const active = state.tabs.find((tab) => tab.active);
      return active?.name === name && state.status === 'error' && state;
    },
    { timeout: FAILS_WITHIN, interval: 200, what: `${name} to fail` },
  );

test('a document whose XML declares an external entity ends with the damaged-file text, and stays failed', { skip }, async () => {
  const started = Date.now();
  await openThroughDialog(session, env.display, '.openButton', docs.paths[0]);
  const state = await activeFailure('ExternalEntityInText.docx');
  assert.match(state.error, /无法打开这个文档：文件已损坏，找不到可读取的正文内容。/);
  assert.doesNotMatch(state.error, /SuperDoc/);
  console.log(`ExternalEntityInText.docx failed after ${((Date.now() - started) / 1000).toFixed(1)} s`);
  await sleep(5000);
  const later = await workspaceState(session);
  assert.equal(later.status, 'error');
});

test('a package whose main part cannot be read ends with the open error, not an empty page', { skip }, async () => {
  await openThroughDialog(session, env.display, '.tabs .add', docs.paths[1]);
  const state = await activeFailure('clusterfuzz-testcase-minimized-POIXWPFFuzzer-5313273089884160.docx');
  assert.match(state.error, /无法打开这个文档：文件已损坏，找不到可读取的正文内容。/);
  await sleep(5000);
  const later = await workspaceState(session);
  assert.equal(later.status, 'error');
  assert.equal(later.pages, 0);
});

/** The window's place and size, and the window manager's frame around it (left, right, top, bottom). */
async function windowOnScreen(id) {
  return { ...(await windowGeometry(env.display, id)), frame: await frameExtents(env.display, id) };
}

/**
 * Presses the title bar's strip once a second, as a user waiting on a busy
 * window would. Once the window manager's frame stands in for the page's
 * title bar, a double click on the frame's title must maximise the window.
 */
function pressWhileLoading(id, before) {
  const seen = { framed: false, maximised: false };
  let stopped = false;
  const done = (async () => {
    while (!stopped) {
      const now = await windowOnScreen(id);
      const top = now.frame[2];
      if (top > 0 && !seen.framed) {
        seen.framed = true;
        // The frame's title is pressed where it is once the window manager has
        // placed the framed window (its position moves as the frame comes);
        // a double click the busy display lost is given once more.
        for (let attempt = 0; attempt < 2 && !seen.maximised; attempt += 1) {
          await sleep(500);
          const framed = await windowOnScreen(id);
          const title = framed.frame[2];
          // Gone before it could be pressed: the page answers again; go on pressing the strip.
          if (title === 0) {
            seen.framed = false;
            break;
          }
          await x(env.display, 'xdotool', ['mousemove', String(framed.x + Math.round(framed.width / 2)), String(framed.y - Math.round(title / 2))]);
          await x(env.display, 'xdotool', ['click', '--repeat', '2', '--delay', '80', '1']);
          seen.maximised = await waitFor(async () => (await windowOnScreen(id)).width > before.width, { timeout: 5000, what: 'the maximised window' }).catch(() => false);
        }
      } else if (!seen.framed) {
        // The strip lies between the tabs (at most the width less 200 px) and the three window buttons.
        await x(env.display, 'xdotool', ['mousemove', String(now.x + now.width - 160), String(now.y + 12)]);
        await x(env.display, 'xdotool', ['click', '1']);
      }
      await sleep(1000);
    }
  })();
  return { seen, stop: () => ((stopped = true), done) };
}

test('a long table-heavy document opens or fails clearly while the window answers', { skip: heavySkip }, async () => {
  // Run on its own, no tab is open yet and only the open button is there.
  const opener = (await session.execute("return document.querySelector('.tabs .add') !== null")) ? '.tabs .add' : '.openButton';
  const id = await mainWindowId(env.display);
  const before = await windowOnScreen(id);
  assert.equal(before.frame[2], 0, 'no frame while the page answers');
  await openThroughDialog(session, env.display, opener, heavyPath);
  const started = Date.now();
  const presses = pressWhileLoading(id, before);
  let longest = 0;
  let state;
  for (;;) {
    const asked = Date.now();
    // What a press on the title bar needs: the page running its handlers.
    const answered = await session.execute(
      `const button = document.querySelector('[aria-label="最大化或还原"]');
       return button !== null && !button.disabled;`,
    );
    longest = Math.max(longest, Date.now() - asked);
    assert.equal(answered, true, 'the title bar has its maximise button');
    state = await workspaceState(session);
    const active = state.tabs.find((tab) => tab.active);
    if (active?.name === 'table-heavy.docx' && (state.status === 'error' || (state.status === 'ready' && state.pages > 0))) break;
    assert.ok(Date.now() - started < ENGINE_READY_TIMEOUT * 2, `still loading after ${Date.now() - started} ms`);
    await sleep(500);
  }
  await presses.stop();
  const { seen } = presses;
  console.log(`table-heavy.docx: ${state.status} after ${((Date.now() - started) / 1000).toFixed(1)} s, ${state.status === 'error' ? state.error : `${state.pages} pages drawn`}; longest page answer ${longest} ms; frame ${seen.framed ? `shown, maximised from it: ${seen.maximised}` : 'not needed'}`);
  if (state.status === 'error') assert.ok(state.error && state.error.length > 0, 'a failure says why');
  // Held for minutes before; a busy machine may hold it for some seconds.
  assert.ok(longest < 60_000, `the page did not answer for ${longest} ms`);
  // A page held past a press's few seconds hands the title bar to the frame, whose buttons answer.
  if (seen.framed) {
    assert.equal(seen.maximised, true, 'the frame maximised the window while the page was held');
    await waitFor(async () => (await windowOnScreen(id)).frame[2] === 0, { timeout: 60_000, what: 'the frame to go once the page answers' });
    await session.execute(`document.querySelector('[aria-label="最大化或还原"]').click(); return true;`);
    await waitFor(async () => (await windowOnScreen(id)).width === before.width, { what: 'the restored window' });
  }
});
