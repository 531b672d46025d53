// Updates in the real program (its test build, whose update channel comes
// from the environment): a check finds v0.2.0 on a loopback https host, the
// install shows progress, starts the signed installer and the program ends as
// a closed window does, keeping what the page stored; a tampered package is
// refused and the program runs on; a document made unsaved while the package
// downloads stops the install before the installer starts, even while
// another caller keeps saying yes. A user's clicks in the account dialog
// drive it all: "检查更新", then "安装 v0.2.0".
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { descendants, skipWithoutFixtures, startAll, startSession, waitFor } from './harness.mjs';
import { applyTextInsert, copyFixtures, openThroughDialog, waitForRenderedPage, withController, workspaceState } from './workspace.mjs';

const program = resolve(
  process.env.VREL_UPDATE_E2E_BINARY ?? new URL('../../build/tests/vrel-office-update-e2e', import.meta.url).pathname,
);
const FEED_PATH = '/downloads/vrel-office/stable/win-x64/latest.json';
const PACKAGE_PATH = '/downloads/vrel-office/0.2.0/vrel-office-0.2.0.run';
const REQUEST_FAILED = '检查或下载更新失败，请确认网络后重试。';
const UNSAVED = '有文档尚未保存，已停止安装。请先保存所有文档修改，再安装更新。';

let work;
let server;
let env;
let serveTampered = false;
// While set, the package's second half waits for this promise.
let packageHeld = null;
let docs;
const DOCUMENT = 'txt-font-props.docx';
// Skipped, with a line naming what is missing, without the shared corpus.
const skip = skipWithoutFixtures(DOCUMENT);

const b64 = (text) => Buffer.from(text).toString('base64');

before(async () => {
  if (skip) return;
  docs = copyFixtures(DOCUMENT);
  work = mkdtempSync(join(tmpdir(), 'vrel-e2e-update-'));
  // A key pair and a certificate made now; nothing of them outlives the test.
  execFileSync('minisign', ['-G', '-W', '-p', join(work, 'key.pub'), '-s', join(work, 'key.sec')], { stdio: 'ignore' });
  execFileSync(
    'openssl',
    ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '2', '-subj', '/CN=localhost',
     '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1', '-keyout', join(work, 'tls.key'), '-out', join(work, 'tls.crt')],
    { stdio: 'ignore' },
  );
  const marker = join(work, 'marker.txt');
  const installer = `#!/bin/sh\nprintf '%s\\n' "$@" > '${marker}.part'\nmv '${marker}.part' '${marker}'\n`;
  writeFileSync(join(work, 'installer.run'), installer);
  execFileSync('minisign', ['-S', '-s', join(work, 'key.sec'), '-m', join(work, 'installer.run')], { stdio: 'ignore' });
  const signature = b64(readFileSync(join(work, 'installer.run.minisig')));

  server = createServer({ key: readFileSync(join(work, 'tls.key')), cert: readFileSync(join(work, 'tls.crt')) }, (req, res) => {
    const origin = `https://127.0.0.1:${server.address().port}`;
    if (req.url === FEED_PATH) {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({
        version: 'v0.2.0',
        notes: '修复若干问题。',
        pub_date: '2026-07-14T09:05:00Z',
        platforms: { 'linux-x86_64-run': { url: origin + PACKAGE_PATH, signature } },
      }));
    } else if (req.url === PACKAGE_PATH) {
      const body = Buffer.from(serveTampered ? installer.replace('printf', 'echo') : installer);
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': body.length });
      if (!packageHeld) return res.end(body);
      const half = body.length >> 1;
      res.write(body.subarray(0, half));
      packageHeld.then(() => res.end(body.subarray(half)));
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  env = await startAll({
    env: {
      VREL_E2E_UPDATE_FEED_URL: `https://127.0.0.1:${server.address().port}${FEED_PATH}`,
      VREL_E2E_UPDATE_PUBLIC_KEY: b64(readFileSync(join(work, 'key.pub'))),
      VREL_E2E_UPDATE_CA_FILE: join(work, 'tls.crt'),
    },
  });
  env.marker = marker;
});

after(async () => {
  await env?.stop();
  server?.close();
  if (work) rmSync(work, { recursive: true, force: true });
  docs?.remove();
});

const DIALOG = '[role="dialog"][aria-labelledby="vrel-account-title"]';
const SECTION = `${DIALOG} section[aria-labelledby="vrel-app-update-title"]`;

/** What the dialog's update section shows right now (null fields while the dialog is closed). */
function updateSection(session) {
  return session.execute(
    `const section = document.querySelector(arguments[0]);
     const button = section?.querySelector('button') ?? null;
     return {
       open: section !== null,
       version: section?.querySelector('h3')?.nextElementSibling?.textContent ?? null,
       status: section?.querySelector('#vrel-app-update-status')?.textContent ?? null,
       error: section?.querySelector('#vrel-app-update-status')?.dataset.error === 'true',
       button: button?.textContent ?? null,
       enabled: button ? !button.disabled : false,
       progress: section?.querySelector('[role="progressbar"]') !== null && section !== null,
       notes: section?.querySelector('p:not(#vrel-app-update-status)')?.textContent ?? null,
     };`,
    SECTION,
  );
}

async function waitForSection(session, what, check, timeout = 20000) {
  return waitFor(async () => {
    const state = await updateSection(session);
    return check(state) && state;
  }, { timeout, what });
}

/** A WebDriver click on the enabled button `css` whose text is `text`, as a user's press. */
async function click(session, css, text = null) {
  const element = await waitFor(
    () =>
      session.execute(
        `const found = [...document.querySelectorAll(arguments[0])].find((e) => arguments[1] === null || e.textContent === arguments[1]);
         return found && !found.disabled ? found : null;`,
        css,
        text,
      ),
    { what: `an enabled ${css} ${text ?? ''}` },
  );
  return session.click(Object.values(element)[0]);
}

/** Opens a fixture and then the account dialog from the document's toolbar. */
async function openAccountDialog(session) {
  await openThroughDialog(session, env.display, '.openButton', docs.paths[0]);
  await waitForRenderedPage(session, DOCUMENT);
  await click(session, '.documentPane[data-active="true"] .toolbarAccount');
  return waitForSection(session, 'the update section read', (s) => s.open && s.status !== '正在读取版本信息');
}

/**
 * Writes every status the update section shows from now on into the page's
 * storage, which outlives the program's end: what the user saw of the install.
 */
const WATCH_SECTION = `
  const section = document.querySelector(arguments[0]);
  const seen = [];
  const note = () => {
    const status = section.querySelector('#vrel-app-update-status')?.textContent ?? '';
    const entry = status + (section.querySelector('[role="progressbar"]') ? ' [progress]' : '');
    if (seen[seen.length - 1] === entry) return;
    seen.push(entry);
    localStorage.setItem('vrel-e2e-update-seen', JSON.stringify(seen));
  };
  new MutationObserver(note).observe(section, { subtree: true, childList: true, characterData: true, attributes: true });
  note();
  return true;`;

const programRuns = () =>
  descendants(env.driver.child.pid).some((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] === program;
    } catch {
      return false;
    }
  });

test('a signed update found and installed through the account dialog: the installer starts, the program ends and keeps its storage', { skip }, async () => {
  let session = await startSession(env.driver, { program });
  const kept = `kept-${Date.now()}`;
  await session.execute('localStorage.setItem("vrel-e2e-update", arguments[0]); return true', kept);
  const ready = await openAccountDialog(session);
  assert.equal(ready.version, 'v0.1.0');
  assert.equal(ready.status, '手动检查并安装签名更新');
  assert.equal(ready.button, '检查更新');
  assert.equal(ready.enabled, true);

  await click(session, `${SECTION} button`, '检查更新');
  const found = await waitForSection(session, 'the new version offered', (s) => s.button === '安装 v0.2.0', 30000);
  assert.equal(found.status, '发现新版本 v0.2.0');
  assert.equal(found.notes, '修复若干问题。');
  assert.equal(found.enabled, true);

  await session.execute(WATCH_SECTION, SECTION);
  // The program may end before the click's reply comes back.
  await click(session, `${SECTION} button`, '安装 v0.2.0').catch(() => 'reply lost');

  await waitFor(() => existsSync(env.marker), { timeout: 30000, what: 'the installer to run' });
  const args = readFileSync(env.marker, 'utf8').split('\n');
  assert.deepEqual(args.slice(0, 2), ['--update', '--args']);
  assert.ok(args.includes('--automation'), args.join(' '));
  await waitFor(() => !programRuns(), { timeout: 30000, what: 'the program to end' });
  await session.close();

  session = await startSession(env.driver, { program });
  assert.equal(await session.execute('return localStorage.getItem("vrel-e2e-update")'), kept);
  const seen = JSON.parse(await session.execute('return localStorage.getItem("vrel-e2e-update-seen")'));
  assert.equal(seen[0], '发现新版本 v0.2.0');
  const downloading = seen.findIndex((entry) => /^(正在安全下载更新|已下载 \d+%) \[progress\]$/.test(entry));
  const installing = seen.indexOf('正在安装，完成后应用将自动重启 [progress]');
  assert.ok(downloading > 0 && installing > downloading, seen.join(' | '));
  await session.close();
});

test('a tampered package is refused in the dialog, nothing is started and the program runs on', { skip }, async () => {
  rmSync(env.marker, { force: true });
  serveTampered = true;
  const session = await startSession(env.driver, { program });
  await openAccountDialog(session);
  await click(session, `${SECTION} button`, '检查更新');
  await waitForSection(session, 'the new version offered', (s) => s.button === '安装 v0.2.0', 30000);
  await click(session, `${SECTION} button`, '安装 v0.2.0');

  const refused = await waitForSection(session, 'the refusal', (s) => s.error, 30000);
  assert.equal(refused.status, REQUEST_FAILED);
  // The update still waits: the same button offers it again.
  assert.equal(refused.button, '安装 v0.2.0');
  assert.equal(refused.enabled, true);
  assert.equal(refused.progress, false);
  assert.equal(existsSync(env.marker), false);
  // Still running, and the host keeps the update pending.
  assert.ok(programRuns());
  const state = await session.invoke('app_update_get_state');
  assert.equal(state.value.pending.version, '0.2.0');
  const cache = join(env.home.env.XDG_CACHE_HOME, 'com.vrel.office', 'updates');
  const left = existsSync(cache) ? readdirSync(cache) : [];
  assert.equal(left.length, 1, `only the first install's folder is left: ${left}`);
  await session.close();
});

const TAB = '\uE004';
const PANE = '.documentPane[data-active="true"]';

test('the dialog holds the keyboard; a document made unsaved during the download stops the install before the installer starts', { skip }, async () => {
  rmSync(env.marker, { force: true });
  serveTampered = false;
  let release;
  packageHeld = new Promise((ok) => (release = ok));
  const session = await startSession(env.driver, { program });
  try {
    await openAccountDialog(session);
    // Everything below the title bar is inert, and Tab goes round the dialog.
    const behind = await session.execute(
      `return { area: document.querySelector('.documentArea').inert, titleBar: document.querySelector('.titleBar').closest('[inert]') !== null };`,
    );
    assert.deepEqual(behind, { area: true, titleBar: false });
    for (let i = 0; i < 14; i++) {
      await session.press(TAB);
      const where = await session.execute(
        `const a = document.activeElement;
         return { inside: document.querySelector(arguments[0]).contains(a), what: a?.outerHTML.slice(0, 80) ?? null };`,
        DIALOG,
      );
      assert.ok(where.inside, `Tab ${i + 1} left the dialog for ${where.what}`);
    }

    await click(session, `${SECTION} button`, '检查更新');
    await waitForSection(session, 'the new version offered', (s) => s.button === '安装 v0.2.0', 30000);
    await click(session, `${SECTION} button`, '安装 v0.2.0');
    await waitForSection(session, 'the download under way', (s) => s.progress && /^(正在安全下载更新|已下载 \d+%)$/.test(s.status), 30000);

    // A change that reaches the document by another way than the dialog's user.
    const WORD = 'unsaved-during-download';
    const applied = await applyTextInsert(session, ` ${WORD}`, { paneCss: PANE, actionId: 'act_e2e_update', summary: '下载期间的修改' });
    assert.equal(applied.error, undefined, applied.error);
    await waitFor(async () => (await workspaceState(session)).tabs[0]?.dirty, { timeout: 20000, what: 'the unsaved mark' });

    release();
    // The host asks the page before it starts anything; the page says no.
    const refused = await waitFor(async () => {
      // Fails at once, with the reason, when the installer ran over the unsaved document.
      assert.equal(existsSync(env.marker), false, 'the installer ran while a document was unsaved');
      const section = await updateSection(session);
      return section.error && section;
    }, { timeout: 90000, what: 'the install stopped' });
    assert.equal(refused.button, '安装 v0.2.0');
    assert.equal(refused.enabled, false, 'no install while the document is unsaved');
    assert.equal(refused.progress, false);
    assert.equal(existsSync(env.marker), false, 'the installer never ran');
    assert.ok(programRuns(), 'the program runs on');
    assert.equal((await workspaceState(session)).tabs[0]?.dirty, true, 'the document is still unsaved');
    const text = await withController(session, PANE, 'return controller.extractDocument().blocks.map((b) => b.text).join("\\n");');
    assert.match(text, new RegExp(WORD));
    const state = await session.invoke('app_update_get_state');
    assert.equal(state.value.pending.version, '0.2.0', 'the update waits to be installed again');
  } finally {
    release();
    packageHeld = null;
    await session.close();
  }
});

/** Starts an install through the dialog with the package held back; resolves once the download is under way. */
async function installHeld(session) {
  let release;
  packageHeld = new Promise((ok) => (release = ok));
  await openAccountDialog(session);
  await click(session, `${SECTION} button`, '检查更新');
  await waitForSection(session, 'the new version offered', (s) => s.button === '安装 v0.2.0', 30000);
  await click(session, `${SECTION} button`, '安装 v0.2.0');
  await waitForSection(session, 'the download under way', (s) => s.progress && /^(正在安全下载更新|已下载 \d+%)$/.test(s.status), 30000);
  return release;
}

test('a yes from any other caller than the install\'s own flow is refused: a document unsaved during the download stops the install', { skip }, async () => {
  rmSync(env.marker, { force: true });
  serveTampered = false;
  const session = await startSession(env.driver, { program });
  let release = () => {};
  try {
    release = await installHeld(session);
    const applied = await applyTextInsert(session, ' unsaved-before-install', { paneCss: PANE, actionId: 'act_e2e_update_early', summary: '下载期间的修改' });
    assert.equal(applied.error, undefined, applied.error);
    await waitFor(async () => (await workspaceState(session)).tabs[0]?.dirty, { timeout: 20000, what: 'the unsaved mark' });
    // Another caller says yes over and over, from before the question until after it.
    await session.execute(`
      window.__vrelEarlyYes = { running: true, sent: 0, accepted: 0 };
      (async () => {
        const words = [{ proceed: true }, { proceed: true, confirmation: '' }, { proceed: true, confirmation: '00000000-0000-4000-8000-000000000000' }];
        while (window.__vrelEarlyYes.running) {
          const word = words[window.__vrelEarlyYes.sent++ % words.length];
          try {
            await window.__VREL_IPC__.invoke('app_update_confirm_install', word);
            window.__vrelEarlyYes.accepted += 1;
          } catch {}
        }
      })();
      return true;`);
    await waitFor(async () => (await session.execute('return window.__vrelEarlyYes.sent')) > 20, { what: 'the early words under way' });
    release();
    const refused = await waitFor(async () => {
      assert.equal(existsSync(env.marker), false, 'the installer ran on an early yes over an unsaved document');
      const section = await updateSection(session);
      return section.error && section;
    }, { timeout: 60000, what: 'the install stopped' });
    const early = await session.execute('window.__vrelEarlyYes.running = false; return window.__vrelEarlyYes;');
    assert.equal(early.accepted, 0, 'no early word was taken');
    assert.ok(early.sent > 20);
    assert.equal(refused.status, UNSAVED);
    assert.equal(refused.enabled, false, 'no install while the document is unsaved');
    assert.equal(existsSync(env.marker), false, 'the installer never ran');
    assert.ok(programRuns(), 'the program runs on');
  } finally {
    release();
    packageHeld = null;
    await session.execute('if (window.__vrelEarlyYes) window.__vrelEarlyYes.running = false; return true;').catch(() => {});
    await session.close();
  }
});
