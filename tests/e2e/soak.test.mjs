// Many documents through one window: each is opened through the dialog,
// changed once through its controller (as the assistant changes it), saved
// with the toolbar's button and closed, while the harness reads the page's
// state many times a second as the other flows do. Afterwards the program is
// still running, and one more document still opens and saves.
import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { childPids, fixturesDir, skipWithoutFixtures, startAll, startSession, waitFor } from './harness.mjs';
import { applyTextInsert, openThroughDialog, sha256, waitForRenderedPage, withController, workspaceState } from './workspace.mjs';
import { zipEntry } from './zip.mjs';

// Small documents of different kinds, taken in turn.
const NAMES = ['txt-font-props.docx', 'par-alignment.docx', 'tbl-cell-access.docx', 'hdr-header-footer.docx', 'run-char-style.docx'];
const CYCLES = Number(process.env.VREL_SOAK_CYCLES ?? 40);

const skip = skipWithoutFixtures(...NAMES);

let env;
let session;
let dir;

before(async () => {
  if (skip) return;
  dir = mkdtempSync(join(tmpdir(), 'vrel-e2e-soak-'));
  env = await startAll({ withWindowManager: true });
  session = await startSession(env.driver);
});

after(async () => {
  await session?.close();
  await env?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const activePane = '.documentPane[data-active="true"]';
const programRunning = () => childPids(env.driver.child.pid).length > 0;

/** A fresh copy of the n-th document, under a name of its own. */
function copyFor(n) {
  const name = NAMES[n % NAMES.length];
  const path = join(dir, `${String(n).padStart(2, '0')}-${name}`);
  copyFileSync(join(fixturesDir, 'docx', name), path);
  return path;
}

/** Waits for `check` on the workspace's state, reading it (and the document's text) as often as a busy harness does. */
const untilState = (check, what, timeout = 30000) =>
  waitFor(
    async () => {
      const state = await workspaceState(session);
      await withController(session, activePane, 'return controller.extractDocument().blocks.length;').catch(() => null);
      return check(state) && state;
    },
    { timeout, interval: 30, what },
  );

async function openChangeSaveClose(n) {
  const path = copyFor(n);
  const name = path.split('/').pop();
  const word = `Soakmarker${n}`;
  const before = sha256(path);
  await openThroughDialog(session, env.display, '.openButton, .tabs .add', path);
  await waitForRenderedPage(session, name);

  const applied = await applyTextInsert(session, word, { actionId: `act_soak_${n}` });
  assert.equal(applied.error, undefined, `${name}: ${applied.error}`);
  await untilState((state) => state.tabs.find((tab) => tab.active)?.dirty, `${name} marked unsaved`);

  await session.click(await session.find(`${activePane} .toolbarSave`));
  await untilState((state) => state.tabs.find((tab) => tab.active)?.dirty === false, `${name} saved`, 60000);
  assert.notEqual(sha256(path), before, `${name} was written`);
  assert.match(zipEntry(readFileSync(path), 'word/document.xml')?.toString('utf8') ?? '', new RegExp(word));

  await session.click(await session.find('.tabs .tab[data-active="true"] .close'));
  await untilState((state) => !state.tabs.some((tab) => tab.name === name), `${name} closed`);
}

test(`${CYCLES} documents opened, changed, saved and closed in one window`, { skip, timeout: 2300000 }, async () => {
  for (let n = 0; n < CYCLES; n += 1) {
    await openChangeSaveClose(n);
    assert.ok(programRunning(), `the program is still running after document ${n + 1}`);
  }
});

test('after them the program still opens, changes and saves a document', { skip }, async () => {
  assert.ok(programRunning(), 'the program is still running');
  await openChangeSaveClose(CYCLES);
  assert.ok(programRunning(), 'the program is still running at the end');
});
