// What saves leave beside the document. Temporary files that killed saves
// left behind (named as the program names them) go when the document is
// opened again; one that a save under way in another program holds stays.
// And when the program itself is killed in the middle of a save, nothing is
// left, nor was a file to be seen while it wrote, and the document keeps its
// old bytes.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readdirSync, readlinkSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { after, before, test } from 'node:test';
import { childPids, skipWithoutFixtures, sleep, startAll, startSession, waitFor } from './harness.mjs';
import { copyFixtures, openThroughDialog, sha256, waitForRenderedPage } from './workspace.mjs';

const NAME = 'txt-font-props.docx';
// Skipped, with a line naming what is missing, without the shared corpus.
const skip = skipWithoutFixtures(NAME);
// Large enough that writing and flushing it takes a while on any machine.
const BODY_MIB = 128;

let env;
let session;
let docs;

before(async () => {
  if (skip) return;
  docs = copyFixtures(NAME);
  env = await startAll();
});

after(async () => {
  await session?.close().catch(() => {});
  await env?.stop();
  docs?.remove();
});

const listing = () => readdirSync(docs.dir).sort();

/** Files of the document's folder that the program holds open, but the document itself. */
function heldInFolder(pid) {
  const held = [];
  let fds = [];
  try {
    fds = readdirSync(`/proc/${pid}/fd`);
  } catch {
    return held;
  }
  for (const fd of fds) {
    try {
      const target = readlinkSync(`/proc/${pid}/fd/${fd}`);
      if (target.startsWith(docs.dir + '/') && target !== docs.paths[0]) held.push(target);
    } catch {
      // closed meanwhile
    }
  }
  return held;
}

test('what killed saves left goes at the next open, what a running save holds stays', { skip }, async () => {
  const leftover = join(docs.dir, `.${NAME}.k1LLed`);
  const held = join(docs.dir, `.${NAME}.HeLd01`);
  const another = join(docs.dir, '.other.docx.k1LLed');
  for (const path of [leftover, held, another]) writeFileSync(path, 'PK\x03\x04 part of a save');
  // Another program's save under way holds its file's lock.
  const holder = spawn('flock', ['--exclusive', '--no-fork', held, 'sleep', '600'], { stdio: 'ignore' });
  try {
    await sleep(300);
    assert.equal(holder.exitCode, null, 'flock holds the file');
    session = await startSession(env.driver);
    await openThroughDialog(session, env.display, '.openButton', docs.paths[0]);
    await waitForRenderedPage(session, NAME);
    assert.deepEqual(listing(), [basename(another), basename(held), NAME].sort());
  } finally {
    holder.kill('SIGKILL');
    await new Promise((ok) => (holder.exitCode !== null || holder.signalCode !== null ? ok() : holder.once('exit', ok)));
  }
  // Its holder gone, the file is a leftover too: the next open takes it.
  const reopened = await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__VREL_IPC__.invoke('file_session_open', { path: arguments[0] }).then((s) => done(s.name), (e) => done(String(e?.message ?? e)));`,
    docs.paths[0],
  );
  assert.equal(reopened, NAME);
  assert.deepEqual(listing(), [basename(another), NAME].sort());
});

test('a save killed while it writes leaves the document as it was and nothing beside it', { skip }, async () => {
  // The document is open from the test before.
  const old = sha256(docs.paths[0]);
  const before = listing();
  const [program] = childPids(env.driver.child.pid);
  assert.ok(program, 'the program runs');

  // A save of a large body, started from a timer so that the script returns.
  await session.execute(
    `const [path, mib] = arguments;
     setTimeout(async () => {
       const ipc = window.__VREL_IPC__;
       const { sessionId, fingerprint } = await ipc.invoke('file_session_open', { path });
       const body = new Uint8Array(mib << 20);
       body.set([0x50, 0x4b, 3, 4]);
       ipc.invoke('file_session_save', body, { headers: { 'x-vrel-session-id': sessionId, 'x-vrel-base-fingerprint': fingerprint } });
     }, 0);`,
    docs.paths[0],
    BODY_MIB,
  );
  // Midway: the program holds the file it writes the new bytes into.
  const writing = await waitFor(() => heldInFolder(program).length > 0 && heldInFolder(program), {
    timeout: 120000,
    interval: 5,
    what: 'the save to start writing',
  });
  const seenWhileWriting = listing();
  process.kill(program, 'SIGKILL');
  await waitFor(() => childPids(env.driver.child.pid).length === 0, { timeout: 20000, what: 'the program to end' });
  await session.close().catch(() => {});
  session = null;

  assert.equal(sha256(docs.paths[0]), old, 'the document keeps its old bytes');
  assert.deepEqual(listing(), before, `nothing is left beside the document (it wrote into ${writing.join(', ')})`);
  assert.deepEqual(seenWhileWriting, before, 'nor was anything to be seen beside it while the save wrote');
});
