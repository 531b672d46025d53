// Whether the window stays live while a large document is saved: the page
// counts animation frames while `file_session_save` of a 64 MiB and a
// 256 MiB body runs in the real program, and prints the longest gap between
// two frames beside the save's own time (from the call to its reply). The
// documents are made here (a ZIP signature and random bytes: the save looks
// at nothing more), in a private folder that is removed afterwards.
// Run: node bench/save-frames.mjs [runs per size]
import { randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startAll, startSession } from '../tests/e2e/harness.mjs';

const runs = Number(process.argv[2] ?? 3);
const sizes = [64, 256];
const folder = mkdtempSync(join(tmpdir(), 'vrel-save-frames-'));

function makeDocument(mib) {
  const bytes = randomBytes(mib * 1024 * 1024);
  bytes.set([0x50, 0x4b, 0x03, 0x04], 0);
  const path = join(folder, `large-${mib}.docx`);
  writeFileSync(path, bytes);
  return path;
}

// Runs in the page: opens the document, then saves a changed body `runs`
// times while counting frames. Results land in window.__saveFrames.
const pageScript = `
  const [path, mib, runs] = arguments;
  window.__saveFrames = null;
  (async () => {
    const ipc = window.__VREL_IPC__;
    const session = await ipc.invoke('file_session_open', { path });
    let fingerprint = session.fingerprint;
    const body = new Uint8Array(mib * 1024 * 1024);
    body.set([0x50, 0x4b, 0x03, 0x04], 0);
    const results = [];
    for (let run = 0; run < runs; ++run) {
      // A different body each time, so that every save writes.
      for (let i = 4; i < body.length; i += 4096) body[i] = (i + run * 7 + 1) & 255;
      let last = null, longest = 0, frames = 0, running = true;
      const tick = (now) => {
        if (last !== null) longest = Math.max(longest, now - last);
        last = now;
        frames += 1;
        if (running) requestAnimationFrame(tick);
      };
      // Settle into frames before the save starts.
      await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
      requestAnimationFrame(tick);
      await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
      const started = performance.now();
      const saved = await ipc.invoke('file_session_save', body, {
        headers: { 'x-vrel-session-id': session.sessionId, 'x-vrel-base-fingerprint': fingerprint },
      });
      const took = performance.now() - started;
      // The frame after the reply closes the last gap.
      await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
      running = false;
      fingerprint = saved.fingerprint;
      results.push({ saveMs: Math.round(took), longestFrameGapMs: Math.round(longest), frames });
    }
    await ipc.invoke('file_session_close', { sessionId: session.sessionId });
    window.__saveFrames = results;
  })().catch((error) => (window.__saveFrames = { error: String(error?.message ?? JSON.stringify(error)) }));
  return true;`;

const env = await startAll();
try {
  const session = await startSession(env.driver);
  const out = {};
  for (const mib of sizes) {
    const path = makeDocument(mib);
    await session.execute(pageScript, path, mib, runs);
    let results = null;
    for (let waited = 0; waited < 600_000 && !results; waited += 500) {
      await new Promise((ok) => setTimeout(ok, 500));
      results = await session.execute('return window.__saveFrames');
    }
    if (!results || results.error) throw new Error(`the ${mib} MiB saves failed: ${results?.error ?? 'timed out'}`);
    const median = (key) => results.map((r) => r[key]).sort((a, b) => a - b)[results.length >> 1];
    out[`save${mib}MiB`] = { runs: results, medianSaveMs: median('saveMs'), medianLongestGapMs: median('longestFrameGapMs') };
    rmSync(path, { force: true });
  }
  console.log(JSON.stringify(out, null, 2));
  await session.close();
} finally {
  await env.stop();
  rmSync(folder, { recursive: true, force: true });
}
