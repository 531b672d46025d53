#!/usr/bin/env node
// First frame of an answer to its text on screen, in the real program
// (WebKitGTK under Xvfb): the user asks in the assistant panel, the fake cloud
// answers with paced frames whose text is their send time (microseconds since
// the Unix epoch), and a MutationObserver in the page takes the time at which
// the first of them shows in the answer. Reports the median and the 95th
// percentile over the answers, and the page clock's resolution.
//
// usage: node bench/assistant/answer-latency.mjs [--answers N]
//        (needs build/bin/vrel-office, build/bin/vrel-fake-cloud and the shared documents)
import { KEY, skipWithoutFixtures, startAll, startSession, waitFor } from '../../tests/e2e/harness.mjs';
import { startFakeCloud } from '../../tests/e2e/fake_cloud.mjs';
import { copyFixtures, openThroughDialog, waitForRenderedPage } from '../../tests/e2e/workspace.mjs';

const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const answers = option('--answers', 20);
const NAME = 'txt-font-props.docx';
if (skipWithoutFixtures(NAME)) process.exit(0);

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};

const pane = '.documentPane[data-active="true"]';
const panel = `${pane} aside[aria-label="文档助手"]`;

// Records, once per answer, when its first send time shows in the last assistant message.
const OBSERVE = `
  const panel = document.querySelector(arguments[0]);
  window.__answerArrivals = [];
  const seen = new Set();
  new MutationObserver(() => {
    const now = (performance.timeOrigin + performance.now()) * 1000;
    const articles = panel.querySelectorAll('article');
    const last = articles[articles.length - 1];
    const match = /(\\d{16})/.exec(last?.textContent ?? '');
    if (!match || seen.has(match[1])) return;
    seen.add(match[1]);
    window.__answerArrivals.push(now - Number(match[1]));
  }).observe(panel, { subtree: true, childList: true, characterData: true });`;

const PAGE_CLOCK = `
  let smallest = Infinity;
  let last = performance.now();
  for (let i = 0; i < 2e6 && smallest > 0.001; i += 1) {
    const now = performance.now();
    if (now > last) {
      smallest = Math.min(smallest, now - last);
      last = now;
    }
  }
  return smallest;`;

const cloud = await startFakeCloud();
const docs = copyFixtures(NAME);
const env = await startAll({ withWindowManager: true, keyring: true, env: { VREL_CLOUD_LOOPBACK_URL: cloud.base } });
const session = await startSession(env.driver);
try {
  const signIn = await session.invoke('auth_login_password', { request: { phone: '13800138000', password: 'vrel-test-password' } });
  if (!signIn.ok) throw new Error(`sign-in failed: ${JSON.stringify(signIn)}`);
  await openThroughDialog(session, env.display, '.openButton', docs.paths[0]);
  await waitForRenderedPage(session, NAME);
  await session.execute('document.querySelector(arguments[0]).click();', `${pane} .toolbarAssistant`);
  await waitFor(() => session.execute('return !!document.querySelector(arguments[0]);', panel), { what: 'the panel' });
  await session.execute(OBSERVE, panel);
  const idle = () => waitFor(() => session.execute('return document.querySelector(arguments[0])?.getAttribute("data-busy") !== "true";', `${pane} .toolbarAssistant`), { timeout: 60000, what: 'idle' });
  for (let i = 0; i < answers; i += 1) {
    // A fresh conversation each time: no summary run takes a scripted reply.
    await session.execute('document.querySelector(arguments[0])?.click();', `${panel} button[title="清空当前对话"]:not([disabled])`);
    await cloud.queue({ pacedCount: 5, pacedIntervalMs: 20 });
    const box = await session.find(`${panel} textarea`);
    await session.type(box, `第 ${i + 1} 问`);
    await session.type(box, KEY.enter);
    await waitFor(async () => (await session.execute('return window.__answerArrivals.length;')) > i, { timeout: 60000, what: `answer ${i + 1} on screen` });
    await idle();
  }
  const delays = await session.execute('return window.__answerArrivals;');
  const resolution = await session.execute(PAGE_CLOCK);
  console.log(
    `first frame to screen: median ${(quantile(delays, 0.5) / 1000).toFixed(2)} ms, p95 ${(quantile(delays, 0.95) / 1000).toFixed(2)} ms ` +
      `(${delays.length} answers; page clock resolution ${resolution.toFixed(3)} ms)`,
  );
} finally {
  await session.close();
  await env.stop();
  await cloud.stop();
  docs.remove();
}
