// The assistant's host commands from the page of the real program, against
// the standalone fake cloud: what a signed-out user gets (every cloud call
// refused with the sign-in error, the chat run's failure as its channel's
// error event), the request checks, and stopping runs with ai_cancel_run.
// Then the signed-in flow: catalogue, bases, search, a streamed answer and a
// stopped run.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startAll, startSession } from './harness.mjs';
import { doneFrame, startFakeCloud, textFrame } from './fake_cloud.mjs';

let cloud;
let env;
let session;

before(async () => {
  cloud = await startFakeCloud();
  // A private keyring: a sign-in keeps its refresh token there.
  env = await startAll({ keyring: true, env: { VREL_CLOUD_LOOPBACK_URL: cloud.base } });
  session = await startSession(env.driver);
});

after(async () => {
  await session?.close();
  await env?.stop();
  await cloud?.stop();
});

// Runs in the page: invokes `command` with `args`, an `onEvent` channel
// added when `withChannel`; resolves the answer or the error value and the
// events that arrived until the run's last event (or `wait` ms).
const CALL = `const [command, given, withChannel, wait, done] = arguments;
  let args = given;
  const ipc = window.__VREL_IPC__;
  const events = [];
  let finish;
  const ended = new Promise((ok) => (finish = ok));
  const timer = setTimeout(() => finish(), wait);
  if (withChannel) {
    const id = ipc.transformCallback((message) => {
      events.push(JSON.stringify(message));
      if (['done', 'cancelled', 'error'].includes(message.type)) finish();
    });
    args = { ...args, onEvent: '__CHANNEL__:' + id };
  }
  ipc.invoke(command, args).then(
    async (value) => { if (withChannel) await ended; clearTimeout(timer); done({ ok: true, value, events }); },
    (error) => { clearTimeout(timer); done({ ok: false, error, events }); });`;

const call = (command, args = {}, { withChannel = false, wait = 10000 } = {}) =>
  session.executeAsync(CALL, command, args, withChannel, wait);

const loginRequired = {
  code: 'account_login_required',
  kind: 'unauthorized',
  message: '请先登录 Vrel 账号。',
  requestId: null,
  retryable: false,
  status: 401,
};

const request = (runId) => ({
  runId,
  conversationId: 'conv_e2e',
  messageId: 'msg_e2e',
  model: 'vrel-chat',
  messages: [{ role: 'user', content: '你好' }],
});

test('signed out, the cloud queries answer with the sign-in error', async () => {
  for (const command of ['ai_get_model_catalog', 'ai_list_knowledge_bases']) {
    assert.deepEqual(await call(command), { ok: false, error: loginRequired, events: [] }, command);
  }
  assert.deepEqual(await call('ai_search_knowledge', { request: { query: '维护', knowledgeBaseIds: ['kb_manuals'] } }), {
    ok: false,
    error: loginRequired,
    events: [],
  });
  // The search's own checks come before the account.
  const blank = await call('ai_search_knowledge', { request: { query: '   ' } });
  assert.equal(blank.error.message, '知识库查询必须包含 1 到 2000 个字符。');
});

test('signed out, a chat run is answered with its id and ends with one error event', async () => {
  const result = await call('ai_stream_chat', { request: request(' run_e2e_1 ') }, { withChannel: true });
  assert.equal(result.ok, true, JSON.stringify(result));
  assert.deepEqual(result.value, { runId: ' run_e2e_1 ' });
  // Byte for byte as the host wrote it: the cloud error in its own key order.
  assert.deepEqual(result.events, [
    '{"type":"error","runId":" run_e2e_1 ","error":{"code":"account_login_required","message":"请先登录 Vrel 账号。",' +
      '"status":401,"kind":"unauthorized","retryable":false,"requestId":null}}',
  ]);
});

test('a request that fails its checks is refused before any run starts', async () => {
  const result = await call('ai_stream_chat', { request: { ...request('run 2') } }, { withChannel: true, wait: 500 });
  assert.equal(result.ok, false);
  assert.equal(result.error.message, 'runId 无效。');
  assert.deepEqual(result.events, []);
  const unreadable = await call('ai_stream_chat', { request: { ...request('run_3'), tools: null } }, { withChannel: true, wait: 500 });
  assert.equal(typeof unreadable.error, 'string');
  assert.match(unreadable.error, /^invalid args `request` for command `ai_stream_chat`: /);
});

test('ai_cancel_run trims its id and answers false for a run that is not running', async () => {
  assert.deepEqual(await call('ai_cancel_run', { runId: '  run_e2e_1\n' }), {
    ok: true,
    value: { runId: 'run_e2e_1', cancelled: false },
    events: [],
  });
  assert.deepEqual(await call('ai_cancel_run', { runId: ' ' }), { ok: true, value: { runId: '', cancelled: false }, events: [] });
});

// The user the standalone fake cloud seeds.
test('signed in, catalogue, bases, search and a streamed answer, then a stopped run', async () => {
  const signIn = await call('auth_login_password', { request: { phone: '13800138000', password: 'vrel-test-password' } });
  assert.equal(signIn.ok, true, JSON.stringify(signIn));
  assert.equal((await call('ai_get_model_catalog')).value.defaults.chat, 'vrel-chat');
  assert.equal((await call('ai_list_knowledge_bases')).value.items[0].id, 'kb_manuals');
  const hits = await call('ai_search_knowledge', { request: { query: '维护', knowledgeBaseIds: ['kb_manuals'] } });
  assert.equal(hits.value.items.length, 1);

  await cloud.queue({ writes: [textFrame('你好，'), textFrame('世界'), doneFrame] });
  const answered = await call('ai_stream_chat', { request: request('run_e2e_4') }, { withChannel: true });
  assert.deepEqual(
    answered.events.map((e) => JSON.parse(e).type),
    ['started', 'delta', 'delta', 'done'],
  );

  await cloud.queue({ writes: [textFrame('很长的回答')], ending: 'hold' });
  const running = session.executeAsync(CALL, 'ai_stream_chat', { request: request('run_e2e_5') }, true, 20000);
  let cancelled;
  for (let i = 0; i < 100 && !cancelled?.value?.cancelled; i += 1) {
    cancelled = await call('ai_cancel_run', { runId: 'run_e2e_5' });
  }
  assert.equal(cancelled.value.cancelled, true);
  const stopped = await running;
  assert.equal(JSON.parse(stopped.events.at(-1)).type, 'cancelled');
});
