#!/usr/bin/env node
// A whole-document change of a long document in the real program (WebKitGTK
// under Xvfb): a generated document of about 14,000 blocks is opened, the
// fake cloud proposes a whole-body bold through the assistant's format
// tool, and the user presses "应用修改", then "撤销". A chain of zero-delay
// timers in the page takes the longest gap between two of its turns (WebKit
// has no long-task timing): the longest time the page was held. Reports, for
// the proposal, the apply and the undo, that longest hold, how long each took
// to its end on screen, and whether the panel said what was going on while
// it ran.
//
// usage: node bench/assistant/whole-document-change.mjs [--pages N]  (it takes the whole machine for minutes: run nothing else beside it)
//        (needs build/bin/vrel-office and build/bin/vrel-fake-cloud; N pages of 8 blocks, 1,750 by default)
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startAll, startSession, waitFor } from '../../tests/e2e/harness.mjs';
import { doneFrame, startFakeCloud, textFrame } from '../../tests/e2e/fake_cloud.mjs';
import { assistantPanel, openThroughDialog, waitForRenderedPage } from '../../tests/e2e/workspace.mjs';
import { generatedDocument } from '../engine/documents.mjs';

const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const pages = option('--pages', 1_750);
const NAME = 'whole-document-change.docx';

const HEARTBEAT = `
  const panel = document.querySelector(arguments[0]);
  window.__heartbeat = { longest: 0, last: performance.now(), running: true, said: new Set() };
  const beat = () => {
    const now = performance.now();
    const state = window.__heartbeat;
    state.longest = Math.max(state.longest, now - state.last);
    state.last = now;
    for (const words of ['正在校验修改', '正在应用修改', '正在撤销修改']) if (panel?.textContent.includes(words)) state.said.add(words);
    if (state.running) setTimeout(beat, 0);
  };
  setTimeout(beat, 0);`;

const READ = `
  const state = window.__heartbeat;
  state.running = false;
  return { longest: Math.round(state.longest), said: [...state.said] };`;

/** The model's reply: a sentence, then one whole-body format call. */
function formatScript() {
  const args = JSON.stringify({ summary: '全文加粗', target: { kind: 'document', scope: 'body' }, args: { inline: { bold: true } } });
  const call = `data: ${JSON.stringify({ choices: [{ index: 0, delta: { tool_calls: [{ index: 0, id: 'call_bold_1', type: 'function', function: { name: 'document_apply_format', arguments: args } }] } }] })}\n\n`;
  return { headDelayMs: 0, gapMs: 5, writes: [textFrame('我来把全文设为加粗。'), call, doneFrame], ending: 'clean' };
}

const dir = mkdtempSync(join(tmpdir(), 'vrel-whole-change-'));
const path = join(dir, NAME);
writeFileSync(path, generatedDocument(pages));
const cloud = await startFakeCloud();
const env = await startAll({ withWindowManager: true, keyring: true, env: { VREL_CLOUD_LOOPBACK_URL: cloud.base } });
const session = await startSession(env.driver);
const { panel, press, ask, waitIdle } = assistantPanel(() => session);
const pane = '.documentPane[data-active="true"]';
const panelText = () => session.execute('return document.querySelector(arguments[0])?.textContent ?? "";', panel);
try {
  const signIn = await session.invoke('auth_login_password', { request: { phone: '13800138000', password: 'vrel-test-password' } });
  if (!signIn.ok) throw new Error(`sign-in failed: ${JSON.stringify(signIn)}`);
  let started = Date.now();
  await openThroughDialog(session, env.display, '.openButton', path);
  await waitForRenderedPage(session, NAME, { timeout: 900_000 });
  const blocks = await session.execute(`return document.querySelector(arguments[0])?.__vrelController?.extractDocument?.().blocks.length ?? null;`, pane);
  console.log(`whole-document bold in the real program (WebKitGTK): ${pages} pages${blocks ? `, ${blocks} blocks` : ''}, opened in ${((Date.now() - started) / 1000).toFixed(1)} s (ms)`);
  await press(`${pane} .toolbarAssistant`);
  await waitFor(() => session.execute('return !!document.querySelector(arguments[0]);', panel), { what: 'the panel' });

  const measure = async (what, start, done) => {
    await session.execute(HEARTBEAT, panel);
    const begun = Date.now();
    await start();
    await waitFor(done, { timeout: 900_000, interval: 250, what });
    const took = Date.now() - begun;
    await waitIdle();
    const { longest, said } = await session.execute(READ);
    console.log(`${what}: longest hold ${longest}, to its end on screen ${took}; the panel said ${said.length ? said.join('、') : 'nothing'}`);
  };

  await cloud.queue(formatScript());
  await measure('proposal (dry run, card)', () => ask('请把全文设为加粗'), async () => (await panelText()).includes('应用修改'));
  await measure('apply', () => press(`${panel} button`, '应用修改'), async () => /已验证|已应用/.test(await panelText()) && !(await panelText()).includes('正在应用修改'));
  await measure('undo', () => press(`${panel} button`, '撤销'), async () => (await panelText()).includes('已撤销文档修改：全文加粗'));
} finally {
  await session.close();
  await env.stop();
  await cloud.stop();
  rmSync(dir, { recursive: true, force: true });
}
