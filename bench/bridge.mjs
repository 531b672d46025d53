// The command bridge's transport through the real program: median round trip
// of a small call, and page -> host throughput of raw bodies, each beside
// plain loopback HTTP of the same size. Calls go to a name no command has, so
// the host reads the whole body and answers with its not-found text: the
// transport alone, without a command's own work.
// Run: node bench/bridge.mjs
import { request, Agent, createServer } from 'node:http';
import { startAll, startSession } from '../tests/e2e/harness.mjs';

const SMALL_BODY = JSON.stringify({ n: 10 });
const SMALL_REPLY = JSON.stringify('command bench_transport not found');

// The figures to compare with: the same bodies over plain loopback HTTP, one
// kept-alive connection, the server answering as small as the bridge does.
async function loopbackBaseline() {
  const server = createServer((req, res) => {
    let size = 0;
    req.on('data', (c) => (size += c.length));
    req.on('end', () => res.end(size < 1024 ? SMALL_REPLY : String(size)));
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  const agent = new Agent({ keepAlive: true, maxSockets: 1 });
  const post = (body) =>
    new Promise((ok, fail) => {
      const req = request({ host: '127.0.0.1', port, method: 'POST', path: '/', agent, headers: { 'content-type': 'application/json', 'content-length': body.length } }, (res) => {
        res.on('data', () => {});
        res.on('end', ok);
      });
      req.on('error', fail);
      req.end(body);
    });
  const out = {};
  for (let i = 0; i < 50; ++i) await post(SMALL_BODY);
  const batches = [];
  for (let b = 0; b < 20; ++b) {
    const t = performance.now();
    for (let i = 0; i < 50; ++i) await post(SMALL_BODY);
    batches.push((performance.now() - t) / 50);
  }
  batches.sort((a, b) => a - b);
  out.loopbackHttpRoundTripMs = Number(batches[batches.length >> 1].toFixed(3));
  for (const mib of [1, 16, 128]) {
    const body = Buffer.alloc(mib * 1024 * 1024);
    const runs = [];
    for (let r = 0; r < 3; ++r) {
      const t = performance.now();
      await post(body);
      runs.push(performance.now() - t);
    }
    runs.sort((a, b) => a - b);
    out[`loopbackHttp${mib}MiB_MBps`] = Math.round((mib * 1.048576) / (runs[1] / 1000));
  }
  agent.destroy();
  server.close();
  return out;
}

const env = await startAll();
try {
  const session = await startSession(env.driver);
  // Started here and polled: on a busy machine the whole run can take longer
  // than WebDriver lets one script run.
  await session.execute(`window.__bridgeBench = null;
    (async () => {
      const ipc = window.__VREL_IPC__;
      const call = (args, options) => ipc.invoke('bench_transport', args, options).catch(() => {});
      const byMessage = {};
      // A header of its own sends the same call by the scheme, as every call went before.
      const byScheme = { headers: { 'x-bench': '1' } };
      // The program's own start-up (first render, font list, account state)
      // shares the page and the host with the first calls: let it settle.
      await new Promise((ok) => setTimeout(ok, 2000));
      // The page's clock is coarse: time batches of 50 calls, take the median.
      // Batches of the two ways alternate, so that a change of the machine's
      // load during the run weighs on both alike.
      const batch = async (options) => {
        const t = performance.now();
        for (let i = 0; i < 50; ++i) await call({ n: 10 }, options);
        return (performance.now() - t) / 50;
      };
      await batch(byMessage);
      await batch(byScheme);
      const message = [];
      const scheme = [];
      for (let b = 0; b < 30; ++b) {
        message.push(await batch(byMessage));
        scheme.push(await batch(byScheme));
      }
      const median = (list) => Number([...list].sort((a, b) => a - b)[list.length >> 1].toFixed(3));
      const out = { roundTripMs: median(message), schemeRoundTripMs: median(scheme) };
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
      window.__bridgeBench = out;
    })().catch((e) => (window.__bridgeBench = { error: String(e) }));
    return true;`);
  let result = null;
  for (let waited = 0; waited < 600_000 && !result; waited += 250) {
    await new Promise((ok) => setTimeout(ok, 250));
    result = await session.execute('return window.__bridgeBench');
  }
  const baseline = await loopbackBaseline();
  const ratios = {};
  for (const mib of [1, 16, 128]) ratios[`upload${mib}MiB_ofLoopback`] = Number((result[`upload${mib}MiB_MBps`] / baseline[`loopbackHttp${mib}MiB_MBps`]).toFixed(2));
  const loadAverage = Number((await import('node:os')).loadavg()[0].toFixed(1));
  console.log(JSON.stringify({ ...result, ...baseline, ...ratios, loadAverage }, null, 2));
  await session.close();
} finally {
  await env.stop();
}
