#!/usr/bin/env node
// Added delay of the assistant's stream relay: the fake cloud sends paced
// chat frames whose text is their send time (microseconds since the Unix
// epoch); each frame's delay is taken once at the page's channel handler in
// the real program (WebKitGTK under Xvfb) and once at a `curl -N` reader of
// the same stream. The difference is what the host's relay adds. Reports
// median and 95th percentile of both and the page clock's resolution.
//
// The page's run signs in as the user the standalone fake cloud seeds; if
// that fails only the curl reader is measured.
//
// usage: node bench/assistant/stream-latency.mjs [--frames N] [--interval MS]
//        (needs build/bin/vrel-office and build/bin/vrel-fake-cloud)
import { spawn } from 'node:child_process';
import { startAll, startSession } from '../../tests/e2e/harness.mjs';
import { startFakeCloud } from '../../tests/e2e/fake_cloud.mjs';

const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const frames = option('--frames', 300);
const interval = option('--interval', 10);
const paced = { pacedCount: frames, pacedIntervalMs: interval };

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};
const summary = (delays) =>
  `median ${(quantile(delays, 0.5) / 1000).toFixed(3)} ms, p95 ${(quantile(delays, 0.95) / 1000).toFixed(3)} ms (${delays.length} frames)`;
const nowMicros = () => (performance.timeOrigin + performance.now()) * 1000;

// Each frame's text is its send time; the delay is arrival minus that.
async function curlDelays(cloud) {
  await cloud.queue(paced);
  const child = spawn('curl', ['-N', '-s', '--noproxy', '*', '-X', 'POST', '-H', 'Authorization: Bearer bench',
    '-H', 'Content-Type: application/json', '--data', '{}', `${cloud.base}/openai/v1/chat/completions`]);
  const delays = [];
  let pending = '';
  child.stdout.on('data', (chunk) => {
    const arrived = nowMicros();
    pending += chunk.toString('utf8');
    let end;
    while ((end = pending.indexOf('\n\n')) >= 0) {
      const frame = pending.slice(0, end);
      pending = pending.slice(end + 2);
      const sent = /"content":"(\d+)"/.exec(frame);
      if (sent) delays.push(arrived - Number(sent[1]));
    }
  });
  await new Promise((ok) => child.once('exit', ok));
  return delays;
}

const PAGE_CLOCK = `let smallest = Infinity, last = performance.now();
  for (let i = 0; i < 2e6 && smallest > 0.001; i += 1) {
    const now = performance.now();
    if (now > last) { smallest = Math.min(smallest, now - last); last = now; }
  }
  return smallest;`;

// In the page: one chat run whose deltas are timed on arrival at the handler.
const PAGE_RUN = `const [request, done] = arguments;
  const ipc = window.__VREL_IPC__;
  const delays = [];
  const id = ipc.transformCallback((event) => {
    const arrived = (performance.timeOrigin + performance.now()) * 1000;
    if (event.type === 'delta') delays.push(arrived - Number(event.text));
    if (event.type === 'done' || event.type === 'cancelled' || event.type === 'error') done({ delays, last: event });
  });
  ipc.invoke('ai_stream_chat', { request, onEvent: '__CHANNEL__:' + id }).catch((error) => done({ error }));`;

const cloud = await startFakeCloud();
// A private keyring: the sign-in keeps its refresh token there.
const env = await startAll({ keyring: true, env: { VREL_CLOUD_LOOPBACK_URL: cloud.base } });
const session = await startSession(env.driver);
try {
  console.log(`stream relay delay: ${frames} frames, ${interval} ms apart`);
  const curl = await curlDelays(cloud);
  console.log(`  curl -N reader: ${summary(curl)}`);
  const resolution = await session.execute(PAGE_CLOCK);
  console.log(`  page clock resolution: ${resolution.toFixed(3)} ms`);

  const signIn = await session.executeAsync(`const done = arguments[arguments.length - 1];
    window.__VREL_IPC__.invoke('auth_login_password', { request: { phone: '13800138000', password: 'vrel-test-password' } })
      .then(() => done({ ok: true }), (error) => done({ ok: false, error }));`);
  if (!signIn.ok) {
    console.log(`  page channel handler: skipped, needs a signed-in user (${signIn.error?.code ?? signIn.error})`);
  } else {
    await cloud.queue(paced);
    const request = {
      runId: `run_bench_${Date.now()}`,
      conversationId: 'conv_bench',
      messageId: 'msg_bench',
      model: 'vrel-chat',
      messages: [{ role: 'user', content: 'bench' }],
    };
    const page = await session.executeAsync(PAGE_RUN, request);
    if (page.error || page.last?.type !== 'done') throw new Error(`the page's run failed: ${JSON.stringify(page)}`);
    console.log(`  page channel handler: ${summary(page.delays)}`);
    const added = (q) => ((quantile(page.delays, q) - quantile(curl, q)) / 1000).toFixed(3);
    console.log(`  added by the host and the bridge: median ${added(0.5)} ms, p95 ${added(0.95)} ms`);
  }
} finally {
  await session.close();
  await env.stop();
  await cloud.stop();
}
