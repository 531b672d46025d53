// The page is never replaced by a script of its own. With a document holding
// an applied, unsaved change, every way a page script can reload the page or
// send it elsewhere (the application's own addresses included) leaves the
// same page with its document and the change in place, and the program logs
// one refusal for each, naming no more of the address than scheme, host and
// path. A save changes nothing of that; only a load the program starts
// itself, after the web process ended, replaces the page.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { KEY, childPids, skipWithoutFixtures, sleep, startAll, startSession, waitFor } from './harness.mjs';
import { applyTextInsert, copyFixtures, openThroughDialog, waitForRenderedPage, workspaceState } from './workspace.mjs';

const NAME = 'txt-font-props.docx';
// Skipped, with a line naming what is missing, without the shared corpus.
const skip = skipWithoutFixtures(NAME);
const WORDS = 'Words of an unsaved change';
const PAGE = 'app://localhost/index.html';
const REFUSAL = 'refused a navigation of the page to ';

let env;
let session;
let docs;

const refusals = () => env.driver.log.text.split('\n').filter((line) => line.includes(REFUSAL));

async function samePageStillUnsaved(mark, way) {
  assert.equal(childPids(env.driver.child.pid).length, 1, `the program runs (${way})`);
  assert.equal(await session.url(), PAGE, way);
  assert.equal(await session.execute('return window.__samePage'), mark, `the same page (${way})`);
  const state = await workspaceState(session);
  assert.deepEqual(
    state.tabs.map(({ name, dirty }) => ({ name, dirty })),
    [{ name: NAME, dirty: true }],
    way,
  );
  assert.equal(state.status, 'ready', way);
  assert.ok(state.pages > 0, `the document is drawn (${way})`);
  const text = await session.execute(
    `const entry = [...window.__VREL_AUTOMATION__.engines][0];
     return entry ? entry[1].activeEditor.state.doc.textContent : null;`,
  );
  assert.ok(text?.includes(WORDS), `the change is in the document (${way})`);
}

/** Each way, as a page script runs it: started from a timer, so that the script returns first. */
const WAYS = [
  ['location.reload()', 'location.reload()'],
  ['location.href to the page', `location.href = '${PAGE}'`],
  ['location.replace to an address of the origin', `location.replace('app://localhost/other.html?secret=1#part')`],
  ['location.assign to the origin', `location.assign('app://localhost/')`],
  ['navigation.navigate', `navigation.navigate('${PAGE}')`, 'navigation'],
  ['navigation.reload', 'navigation.reload()', 'navigation'],
  ['history.go(0)', 'history.go(0)'],
  [
    'an inserted meta refresh',
    `const meta = document.createElement('meta');
     meta.httpEquiv = 'refresh';
     meta.content = '0; url=${PAGE}';
     document.head.appendChild(meta);`,
  ],
  [
    'a form submitted to the top frame',
    `const form = document.createElement('form');
     form.action = '${PAGE}';
     form.method = 'get';
     form.target = '_top';
     const field = document.createElement('input');
     field.name = 'secret';
     field.value = '1';
     form.appendChild(field);
     document.body.appendChild(form);
     form.submit();`,
  ],
  ["window.open(url, '_self')", `window.open('${PAGE}', '_self')`],
  ['location.href to about:blank', `location.href = 'about:blank'`],
  ['location.href to about:srcdoc', `location.href = 'about:srcdoc'`],
  [
    'a frame inside the page sending the top elsewhere',
    `const frame = document.createElement('iframe');
     frame.srcdoc = '<script>top.location = "${PAGE}"<\\/script>';
     document.body.appendChild(frame);`,
  ],
];

/** Runs `script` from a timer; false when the page offers no `api` for it. */
function leave(script, api) {
  return session.execute(
    `if (arguments[1] && !(arguments[1] in window)) return false;
     setTimeout(() => { ${script} }, 0);
     return true;`,
    script,
    api ?? null,
  );
}

before(async () => {
  if (skip) return;
  docs = copyFixtures(NAME);
  env = await startAll({ withWindowManager: true });
  session = await startSession(env.driver);
  await openThroughDialog(session, env.display, '.openButton', docs.paths[0]);
  await waitForRenderedPage(session, NAME);
  const applied = await applyTextInsert(session, WORDS);
  assert.ok(applied.changed > 0, JSON.stringify(applied));
  await waitFor(async () => (await workspaceState(session)).tabs[0]?.dirty, { what: 'the unsaved mark' });
});

after(async () => {
  await session?.close();
  await env?.stop();
  docs?.remove();
});

test('with a change unsaved, no way a page script has replaces the page; each is refused once and logged', { skip }, async () => {
  const mark = await session.execute('window.__samePage = String(Math.random()); return window.__samePage;');
  for (const [way, script, api] of WAYS) {
    const before = refusals().length;
    const started = await leave(script, api);
    if (!started) {
      // The Navigation API is not offered to the page: nothing to call.
      assert.equal(api, 'navigation', `${way} could not be started`);
      await samePageStillUnsaved(mark, way);
      continue;
    }
    await waitFor(() => refusals().length > before, { timeout: 20000, what: `the refusal of ${way}` }).catch(() => {});
    // Time for a load that got through after all to replace the page.
    await sleep(1000);
    await samePageStillUnsaved(mark, way);
    assert.equal(refusals().length, before + 1, `one refusal (${way})`);
    await session.execute("document.querySelectorAll('iframe, form, meta[http-equiv]').forEach((e) => e.remove())");
  }
  const logged = refusals();
  assert.ok(logged.some((line) => line.endsWith(`${REFUSAL}${PAGE}`)), logged.join('\n'));
  assert.ok(logged.some((line) => line.endsWith(`${REFUSAL}app://localhost/other.html`)), 'scheme, host and path only');
  assert.ok(!logged.some((line) => line.includes('secret')), 'no query in the log');
});

test('once saved, the page still stays where it is', { skip }, async () => {
  await session.execute("document.querySelector('.documentPane[data-active=\"true\"] .documentMount')?.focus?.()");
  await session.press(KEY.control, 's');
  await waitFor(async () => (await workspaceState(session)).tabs[0]?.dirty === false, { timeout: 60000, what: 'the saved document' });
  const mark = await session.execute('window.__samePage = "saved"; return window.__samePage;');
  const before = refusals().length;
  await leave('location.reload()');
  await waitFor(() => refusals().length > before, { timeout: 20000, what: 'the refusal of the reload' });
  await sleep(1000);
  assert.equal(await session.execute('return window.__samePage'), mark);
  assert.equal((await workspaceState(session)).tabs.length, 1);
});

test('after the web process ended, the program loads the application again, and only that gets through', { skip }, async () => {
  const program = childPids(env.driver.child.pid)[0];
  const web = childPids(program).find((pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim().startsWith('WebKitWebProces'));
  assert.ok(web, 'a web process');
  const before = refusals().length;
  const loads = () => env.driver.log.text.split('\n').filter((line) => line.includes(`page loaded at`) && line.endsWith(PAGE)).length;
  const loaded = loads();
  // The driver's session ends with the page's process; the program's log tells the rest.
  process.kill(web, 'SIGKILL');
  await waitFor(() => env.driver.log.text.includes("loading the application's page again"), { timeout: 20000, what: 'the load again' });
  await waitFor(() => loads() > loaded, { timeout: 60000, what: 'the application loaded again' });
  assert.equal(refusals().length, before, "the program's own load is not refused");
  assert.equal(childPids(env.driver.child.pid).length, 1);
  session = null;
});
