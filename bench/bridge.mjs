// The command bridge's transport through the real program: median round trip
// of a small call, and page -> host throughput of raw bodies. Calls go to a
// name no command has, so the host reads the whole body and answers with its
// not-found text: the transport alone, without a command's own work.
// Run: node bench/bridge.mjs
import { createServer } from 'node:http';
import { startAll, startSession } from '../tests/e2e/harness.mjs';

// The figure to compare with: the same bodies over plain loopback HTTP.
async function loopbackBaseline() {
  const server = createServer((req, res) => {
    let size = 0;
    req.on('data', (c) => (size += c.length));
    req.on('end', () => res.end(String(size)));
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const url = `http://127.0.0.1:${server.address().port}/`;
  const out = {};
  for (const mib of [1, 16, 128]) {
    const body = new Uint8Array(mib * 1024 * 1024);
    const runs = [];
    for (let r = 0; r < 3; ++r) {
      const t = performance.now();
      await (await fetch(url, { method: 'POST', body })).text();
      runs.push(performance.now() - t);
    }
    runs.sort((a, b) => a - b);
    out[`loopbackHttp${mib}MiB_MBps`] = Math.round((mib * 1.048576) / (runs[1] / 1000));
  }
  server.close();
  return out;
}

const env = await startAll();
try {
  const session = await startSession(env.driver);
  const result = await session.executeAsync(`const done = arguments[0];
    (async () => {
      const ipc = window.__VREL_IPC__;
      const call = (args) => ipc.invoke('bench_transport', args).catch(() => {});
      for (let i = 0; i < 50; ++i) await call({ n: i });
      // The page's clock is coarse: time batches of 50 calls, take the median.
      const batches = [];
      for (let b = 0; b < 20; ++b) {
        const t = performance.now();
        for (let i = 0; i < 50; ++i) await call({ n: i });
        batches.push((performance.now() - t) / 50);
      }
      batches.sort((a, b) => a - b);
      const out = { roundTripMs: Number(batches[batches.length >> 1].toFixed(3)) };
      for (const mib of [1, 16, 128]) {
        const body = new Uint8Array(mib * 1024 * 1024);
        for (let i = 0; i < body.length; i += 4096) body[i] = i & 255;
        const runs = [];
        for (let r = 0; r < 3; ++r) {
          const t = performance.now();
          await call(body);
          runs.push(performance.now() - t);
        }
        runs.sort((a, b) => a - b);
        out['upload' + mib + 'MiB_MBps'] = Math.round((mib * 1.048576) / (runs[1] / 1000));
      }
      done(out);
    })().catch((e) => done({ error: String(e) }));`);
  console.log(JSON.stringify({ ...result, ...(await loopbackBaseline()) }, null, 2));
  await session.close();
} finally {
  await env.stop();
}
