// Hostile calls from inside the page, with a document open and unsaved: a
// deeply nested body, bodies of the wrong type or size, attempts to take the
// bridge's key and names that would forge the log (the page's own frame sent
// elsewhere: navigation.test.mjs). The program answers each with an error,
// keeps running, and the document stays open with its unsaved change.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { childPids, skipWithoutFixtures, startAll, startSession, waitFor } from './harness.mjs';
import { copyFixtures, insertThroughEngine, openThroughDialog, waitForRenderedPage, workspaceState } from './workspace.mjs';

const NAME = 'txt-font-props.docx';
// Skipped, with a line naming what is missing, without the shared corpus.
const skip = skipWithoutFixtures(NAME);

let env;
let session;
let docs;

/** Runs invoke(command, bytes of `text`, {headers}) in the page. */
const invokeBytes = (command, text, headers) =>
  session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const [command, text, headers] = arguments;
     window.__VREL_IPC__.invoke(command, new TextEncoder().encode(text), { headers })
       .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error?.message ?? error) }));`,
    command,
    text,
    headers,
  );

async function stillOpenAndUnsaved() {
  assert.equal(childPids(env.driver.child.pid).length, 1, 'the program runs');
  const state = await workspaceState(session);
  assert.deepEqual(
    state.tabs.map(({ name, dirty }) => ({ name, dirty })),
    [{ name: NAME, dirty: true }],
  );
  assert.equal(state.status, 'ready');
}

before(async () => {
  if (skip) return;
  docs = copyFixtures(NAME);
  env = await startAll();
  session = await startSession(env.driver);
  await openThroughDialog(session, env.display, '.openButton', docs.paths[0]);
  await waitForRenderedPage(session, NAME);
  assert.equal(await insertThroughEngine(session, 'Unsaved words. '), 'changed');
  await waitFor(async () => (await workspaceState(session)).tabs[0]?.dirty, { what: 'the unsaved mark' });
});

after(async () => {
  await session?.close();
  await env?.stop();
  docs?.remove();
});

test('a body nested 60,000 levels deep is refused by every kind of command', { skip }, async () => {
  const deep = '{"x":' + '['.repeat(60000) + ']'.repeat(60000) + ',"sessionId":"s"}';
  for (const command of ['file_session_read', 'file_session_open', 'ai_cancel_run', 'app_update_install', 'auth_login_password']) {
    const result = await invokeBytes(command, deep, { 'content-type': 'application/json; charset=utf-8' });
    assert.equal(result.ok, false, command);
    assert.match(result.error, /nested deeper than 128 levels/, command);
  }
  // The window layer's own commands read their arguments the same way.
  const layer = await invokeBytes('event|listen', '{"event":' + '['.repeat(60000) + ']'.repeat(60000) + '}', {
    'content-type': 'application/json; charset=utf-8',
  });
  assert.deepEqual(layer, { ok: false, error: 'command event|listen expects a JSON record of arguments' });
  await stillOpenAndUnsaved();
});

test('the key cannot be taken by wrapping fetch, Headers or accessors on Object.prototype', { skip }, async () => {
  const seen = await session.executeAsync(`const done = arguments[0];
    const seen = [];
    const note = (where, value) => { try { seen.push(where + ':' + JSON.stringify(value)); } catch { seen.push(where); } };
    const realFetch = window.fetch;
    window.fetch = function (url, init) { note('fetch', init && init.headers); return realFetch.apply(this, arguments); };
    const realAppend = Headers.prototype.append, realSet = Headers.prototype.set;
    Headers.prototype.append = function (n, v) { note('append', [n, v]); return realAppend.call(this, n, v); };
    Headers.prototype.set = function (n, v) { note('set', [n, v]); return realSet.call(this, n, v); };
    const watched = ['x-vrel-ipc-key', 'headers', 'signal', 'method', 'body', 'mode', 'credentials', 'cache', 'redirect', 'window'];
    for (const name of watched) {
      Object.defineProperty(Object.prototype, name, {
        configurable: true,
        get() { note('get ' + name, this); return undefined; },
        set(value) { note('set ' + name, value); },
      });
    }
    window.__VREL_IPC__.invoke('auth_get_state').then(
      (value) => ({ ok: true }), (error) => ({ ok: false, error: String(error) }))
      .then((result) => {
        for (const name of watched) delete Object.prototype[name];
        window.fetch = realFetch;
        Headers.prototype.append = realAppend;
        Headers.prototype.set = realSet;
        done({ result, seen });
      });`);
  assert.deepEqual(seen.result, { ok: true });
  const key = seen.seen.find((entry) => /[0-9a-f]{64}/.test(entry));
  assert.equal(key, undefined, `the key was seen: ${key}`);
  await stillOpenAndUnsaved();
});

test('page globals replaced after start change nothing the host receives', { skip }, async () => {
  // Each row replaces what the page half once looked up at each call, then
  // calls with arguments that would have sent a Blob body (which takes the
  // host down). Either the call carries the real arguments, or it is refused.
  const results = await session.executeAsync(`const done = arguments[0];
    const swap = (holder, name, value) => {
      const real = holder[name];
      holder[name] = value;
      return () => { holder[name] = real; };
    };
    const claimAll = () => {
      Object.defineProperty(ArrayBuffer, Symbol.hasInstance, { configurable: true, value: () => true });
      return () => delete ArrayBuffer[Symbol.hasInstance];
    };
    const blob = () => new Blob(['{"runId":"x"}'], { type: 'application/json' });
    const probe = { headers: { 'x-probe': '1' } };
    const run = async (replace, args, options) => {
      const undo = replace();
      try {
        return await window.__VREL_IPC__.invoke('ai_cancel_run', args, options)
          .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error?.message ?? error) }));
      } finally {
        undo();
      }
    };
    (async () => [
      await run(() => swap(JSON, 'stringify', blob), { runId: 'x' }, probe),
      await run(() => swap(JSON, 'stringify', blob), { runId: 'x' }),
      await run(() => swap(ArrayBuffer, 'isView', () => true), blob(), probe),
      await run(claimAll, blob(), probe),
      await run(() => swap(window, 'Blob', function Blob() {}), blob(), probe),
    ])().then(done, (error) => done(String(error)));`);
  const answered = { ok: true, value: { runId: 'x', cancelled: false } };
  const refused = { ok: false, error: 'A Blob cannot be sent to the host; send its bytes.' };
  assert.deepEqual(results, [answered, answered, refused, refused, refused]);
  await stillOpenAndUnsaved();
});

test('a body of any other type than JSON or bytes is refused before it is read', { skip }, async () => {
  for (const type of ['text/plain;charset=UTF-8', 'multipart/form-data; boundary=x', 'application/x-www-form-urlencoded']) {
    const result = await invokeBytes('ai_cancel_run', '{"runId":"r"}', { 'content-type': type });
    assert.deepEqual(
      result,
      { ok: false, error: 'command ai_cancel_run takes a body of type application/json or application/octet-stream' },
      type,
    );
  }
  // JSON sent as bytes still gets the command's own answer.
  const json = await invokeBytes('ai_cancel_run', '{"runId":"r"}', { 'content-type': 'application/json; charset=utf-8' });
  assert.equal(json.ok, true, JSON.stringify(json));
  await stillOpenAndUnsaved();
});

test('a body past the largest its command accepts is refused', { skip }, async () => {
  const result = await session.executeAsync(`const done = arguments[0];
    const body = new Uint8Array((1 << 20) + 1).fill(32);
    window.__VREL_IPC__.invoke('ai_cancel_run', body, { headers: { 'content-type': 'application/json' } })
      .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));`);
  assert.deepEqual(result, { ok: false, error: 'the body of ai_cancel_run is larger than the 1048576 bytes the command accepts' });
  await stillOpenAndUnsaved();
});

test('JSON arguments past the largest their command accepts are refused on the way small calls take', { skip }, async () => {
  const result = await session.executeAsync(`const done = arguments[0];
    const run = (args) => window.__VREL_IPC__.invoke('ai_cancel_run', args)
      .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error?.message ?? error) }));
    // 12 bytes of the record around the id: one byte past 1 MiB, then 1 MiB exactly.
    Promise.all([run({ runId: 'r'.repeat((1 << 20) - 11) }), run({ runId: 'r'.repeat((1 << 20) - 12) })])
      .then(([over, at]) => done([over, { ok: at.ok, cancelled: at.value?.cancelled, length: at.value?.runId?.length }]));`);
  assert.deepEqual(result[0], { ok: false, error: 'the body of ai_cancel_run is larger than the 1048576 bytes the command accepts' });
  assert.deepEqual(result[1], { ok: true, cancelled: false, length: (1 << 20) - 12 });
  await stillOpenAndUnsaved();
});

test('script messages not sent by the page half are refused and logged by name', { skip }, async () => {
  const before = env.driver.log.text.length;
  const results = await session.executeAsync(`const done = arguments[0];
    const handler = window.webkit.messageHandlers.vrelIpc;
    const send = (message) => handler.postMessage(message).then((reply) => 'answered ' + String(reply).slice(0, 40), (error) => 'refused');
    Promise.all([
      send('0'.repeat(64) + '\\nai_cancel_run\\n{"runId":"r"}'),
      send('\\nai_cancel_run\\n{"runId":"r"}'),
      send({ key: 'x', name: 'ai_cancel_run' }),
      send('no separators at all'),
      send(42),
    ]).then(done);`);
  assert.deepEqual(results, ['refused', 'refused', 'refused', 'refused', 'refused']);
  await waitFor(() => env.driver.log.text.slice(before).split('dropped a call to ai_cancel_run (without the page').length === 3, {
    what: 'the log lines',
  });
  assert.ok(env.driver.log.text.slice(before).includes('dropped a call to (no name) (malformed name)'));
  await stillOpenAndUnsaved();
});

test('a command name cannot forge a log line or flood the log', { skip }, async () => {
  const forged = 'evil\nvrel-office: window main created FORGED\x1b[31m';
  await session.executeAsync(`const done = arguments[arguments.length - 1];
    const post = (name) => fetch('/ipc/' + encodeURIComponent(name), { method: 'POST', body: '{}' }).catch(() => {});
    Promise.all([post(arguments[0]), post('long' + 'n'.repeat(200000))]).then(() => done(true));`, forged);
  await waitFor(() => env.driver.log.text.includes('dropped a call to long'), { what: 'the log lines' });
  const lines = env.driver.log.text.split('\n');
  assert.ok(!lines.some((line) => line.startsWith('vrel-office: window main created FORGED')), 'no forged line');
  assert.ok(!env.driver.log.text.includes('\x1b'), 'no terminal escape');
  assert.ok(lines.some((line) => line.includes('dropped a call to evil\\x0avrel-office: window main created FORGED\\x1b[31m (')));
  const long = lines.find((line) => line.includes('dropped a call to long'));
  assert.ok(long.length < 200, `a short line, not ${long.length} characters`);
  assert.ok(long.includes('n\u2026 ('));
});

test('a then planted on Response.prototype or ArrayBuffer.prototype neither reads a reply nor forges one', { skip }, async () => {
  const results = await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const path = arguments[0];
     const ipc = window.__VREL_IPC__;
     // A then that notes whatever it is asked for and answers with what
     // forge() makes (which it leaves alone), where planting takes.
     const plant = (prototype, forge) => {
       const seen = [];
       const made = new Set();
       const get = function () {
         if (made.has(this)) return undefined;
         seen.push(Object.prototype.toString.call(this));
         return (ok) => { const value = forge(); made.add(value); ok(value); };
       };
       let planted = true;
       try {
         Object.defineProperty(prototype, 'then', { configurable: true, get });
       } catch {
         planted = false;
         prototype.then = get;  // ignored where the property is fixed
       }
       return { seen, planted, undo: () => { if (planted) delete prototype.then; } };
     };
     const outcome = (promise) => promise.then((value) => ({ value }), (error) => ({ error }));
     (async () => {
       const { sessionId } = await ipc.invoke('file_session_open', { path });
       const results = {};
       for (const [name, prototype, forge] of [
         ['Response', Response.prototype, () => new Response(new Uint8Array([1, 2, 3]), { headers: { 'content-type': 'application/octet-stream' } })],
         ['ArrayBuffer', ArrayBuffer.prototype, () => new Uint8Array([1, 2, 3]).buffer],
       ]) {
         const trap = plant(prototype, forge);
         try {
           const read = await outcome(ipc.invoke('file_session_read', { sessionId }));
           const bytes = read.value ? new Uint8Array(read.value) : null;
           results[name] = { planted: trap.planted, seen: trap.seen, length: bytes?.length ?? null, head: bytes ? [...bytes.slice(0, 2)] : null };
         } finally {
           trap.undo();
         }
       }
       const trap = plant(Response.prototype, () =>
         new Response(JSON.stringify({ sessionId, path, size: 7, fingerprint: '0'.repeat(64), modifiedUnixMs: 0, unchanged: false }), {
           headers: { 'content-type': 'application/json' },
         }));
       try {
         const saved = await outcome(ipc.invoke('file_session_save', new Uint8Array([0x50, 0x4b, 3, 4, 1, 2, 3]), {
           headers: { 'x-vrel-session-id': sessionId, 'x-vrel-base-fingerprint': 'f'.repeat(64) },
         }));
         results.save = { planted: trap.planted, seen: trap.seen, code: saved.error?.code ?? null, saved: 'value' in saved };
       } finally {
         trap.undo();
       }
       return results;
     })().then(done, (error) => done({ failed: String(error?.message ?? error) }));`,
    docs.paths[0],
  );
  const size = readFileSync(docs.paths[0]).length;
  for (const name of ['Response', 'ArrayBuffer']) {
    assert.deepEqual(results[name], { planted: false, seen: [], length: size, head: [0x50, 0x4b] }, `a then on ${name}.prototype: ${JSON.stringify(results)}`);
  }
  assert.deepEqual(results.save, { planted: false, seen: [], code: 'stale_session', saved: false }, JSON.stringify(results));
  await stillOpenAndUnsaved();
});

test('afterwards the program runs and the document is still open and unsaved', { skip }, async () => {
  await stillOpenAndUnsaved();
  assert.equal(await insertThroughEngine(session, 'More words. '), 'changed');
});
