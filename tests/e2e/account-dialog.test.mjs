// The account dialog in the real program, as a user meets it: sign in with
// real key presses, the sign-in restored at every start, offline while the
// cloud's port is closed, reconnect when it is open again, sign out; and the
// password in no file under the program's home.
//
// The program talks to the fake cloud through a loopback relay of this test.
// Closing the relay's port is the cloud going away; listening on the same
// port again is the cloud coming back with the sessions it issued (a fresh
// fake cloud process would not know the stored refresh token).
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { createConnection, createServer } from 'node:net';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { KEY, skipWithoutFixtures, startAll, startFakeCloud, startSession, waitFor } from './harness.mjs';
import { copyFixtures, openThroughDialog, waitForRenderedPage } from './workspace.mjs';

const PHONE = '13800138000';
const PASSWORD = 'vrel-test-password';
const NAME = 'doc-coreprops.docx';
// Skipped, with a line naming what is missing, without the shared corpus.
const skip = skipWithoutFixtures(NAME);

let env;
let cloud;
let relay;
let docs;
after(async () => {
  await env?.stop();
  await relay?.close();
  await cloud?.stop();
  docs?.remove();
});

/** A TCP relay on one loopback port to `target`; `close` and `listen` again on the same port. */
async function startRelay(target) {
  const { hostname, port: targetPort } = new URL(target);
  const sockets = new Set();
  let server = null;
  let port = 0;
  const listen = () =>
    new Promise((ok, fail) => {
      server = createServer((client) => {
        const upstream = createConnection({ host: hostname, port: Number(targetPort) });
        for (const socket of [client, upstream]) {
          sockets.add(socket);
          socket.on('close', () => sockets.delete(socket));
          socket.on('error', () => socket.destroy());
        }
        client.pipe(upstream);
        upstream.pipe(client);
      });
      server.once('error', fail);
      server.listen(port, '127.0.0.1', () => {
        port = server.address().port;
        ok();
      });
    });
  await listen();
  const url = new URL(target);
  url.port = String(port);
  return {
    url: url.toString().replace(/\/$/, ''),
    listen,
    async close() {
      if (!server) return;
      const closing = new Promise((ok) => server.close(() => ok()));
      for (const socket of sockets) socket.destroy();
      await closing;
      server = null;
    },
  };
}

function filesUnder(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    let info;
    try {
      info = statSync(path);
    } catch {
      continue;
    }
    if (info.isDirectory()) out.push(...filesUnder(path));
    else if (info.isFile()) out.push(path);
  }
  return out;
}

const DIALOG = '[role="dialog"][aria-labelledby="vrel-account-title"]';

/** What the account button and the dialog show right now. */
function accountState(session) {
  return session.execute(`
    const dialog = document.querySelector(arguments[0]);
    const text = (css) => dialog?.querySelector(css)?.textContent ?? null;
    return {
      button: document.querySelector('.documentPane[data-active="true"] .toolbarAccount')?.getAttribute('aria-label') ?? null,
      open: dialog !== null,
      restoring: text('.accountRestoring') !== null,
      signIn: dialog?.querySelector('[role="tablist"]') !== null && dialog !== null,
      name: text('.accountName'),
      figures: dialog ? [...dialog.querySelectorAll('.accountFigureValue')].map((e) => e.textContent) : [],
      notes: dialog ? [...dialog.querySelectorAll('.accountNote')].map((e) => e.textContent) : [],
      message: text('.accountMessage'),
      updateStatus: text('#vrel-app-update-status'),
      updateDisabled: dialog?.querySelector('section[aria-labelledby="vrel-app-update-title"] button')?.disabled ?? null,
    };`, DIALOG);
}

async function waitForAccount(session, what, check) {
  return waitFor(async () => {
    const state = await accountState(session);
    return check(state) && state;
  }, { timeout: 20000, what });
}

/** One program run with the fixture open: `body` gets the session. */
async function run(body) {
  const session = await startSession(env.driver);
  try {
    await openThroughDialog(session, env.display, '.openButton', docs.paths[0]);
    await waitForRenderedPage(session, NAME);
    return await body(session);
  } finally {
    await session.close();
  }
}

async function pressButton(session, css, text = null) {
  const pressed = await session.execute(
    `const found = [...document.querySelectorAll(arguments[0])].find((e) => arguments[1] === null || e.textContent === arguments[1]);
     if (!found || found.disabled) return false;
     return true;`,
    css,
    text,
  );
  assert.ok(pressed, `no enabled ${css} ${text ?? ''}`);
  const element = await session.execute(
    `return [...document.querySelectorAll(arguments[0])].find((e) => arguments[1] === null || e.textContent === arguments[1]);`,
    css,
    text,
  );
  await session.click(Object.values(element)[0]);
}

async function openAccount(session) {
  await pressButton(session, '.documentPane[data-active="true"] .toolbarAccount');
  await waitFor(async () => (await accountState(session)).open, { what: 'the account dialog' });
}

test('sign in through the dialog, restored at start, offline and back, sign out', { skip }, async () => {
  cloud = await startFakeCloud();
  relay = await startRelay(cloud.url);
  env = await startAll({ keyring: true, env: { VREL_CLOUD_LOOPBACK_URL: relay.url } });
  docs = copyFixtures(NAME);

  await run(async (session) => {
    await waitForAccount(session, 'the signed-out button', (s) => s.button === '登录 Vrel 账号');
    await openAccount(session);
    await waitForAccount(session, 'the sign-in view', (s) => s.signIn);
    // The phone field has the focus: the keys go where a user's would.
    const phone = await session.find('input[placeholder="请输入手机号"]');
    await waitFor(() => session.execute('return document.activeElement?.placeholder === "请输入手机号"'), { what: 'the phone field focused' });
    await session.type(phone, PHONE);
    const password = await session.find('input[placeholder="请输入密码"]');
    await session.type(password, PASSWORD + KEY.enter);
    const signedIn = await waitForAccount(session, 'the account view', (s) => s.name !== null);
    assert.equal(signedIn.name, '测试用户');
    assert.deepEqual(signedIn.figures, ['免费版', '60']);
    assert.equal(signedIn.button, 'Vrel 账号：测试用户');
    // The default build carries no update channel: the section says so and
    // offers no check.
    const update = await waitForAccount(session, 'the update status', (s) => s.updateStatus !== '正在读取版本信息');
    assert.equal(update.updateStatus, '当前构建未配置签名更新通道');
    assert.equal(update.updateDisabled, true);
  });

  await run(async (session) => {
    await waitForAccount(session, 'the restored button', (s) => s.button === 'Vrel 账号：测试用户');
    await openAccount(session);
    const restored = await waitForAccount(session, 'the account view', (s) => s.name !== null);
    assert.equal(restored.name, '测试用户');
  });

  await relay.close();
  await run(async (session) => {
    await waitForAccount(session, 'the offline button', (s) => s.button === 'Vrel 账号暂时离线');
    await openAccount(session);
    const offline = await waitForAccount(session, 'the offline note', (s) => s.notes.length > 0);
    assert.deepEqual(offline.notes, ['已检测到本机登录凭据，但暂时无法连接 Vrel Cloud。']);
    await relay.listen();
    await pressButton(session, `${DIALOG} button`, '重新连接');
    const back = await waitForAccount(session, 'the account view after reconnecting', (s) => s.name !== null);
    assert.equal(back.name, '测试用户');
    assert.equal(back.button, 'Vrel 账号：测试用户');
    await pressButton(session, `${DIALOG} button`, '退出登录');
    await waitForAccount(session, 'the sign-in view after signing out', (s) => s.signIn && s.button === '登录 Vrel 账号');
  });

  await run(async (session) => {
    await waitForAccount(session, 'the signed-out button after restart', (s) => s.button === '登录 Vrel 账号');
  });

  for (const file of filesUnder(env.home.dir)) {
    assert.ok(!readFileSync(file).includes(PASSWORD), `${file} holds the password`);
  }
});

