#!/usr/bin/env node
// Table snapshots on the page thread: a snapshot and a validation of one
// generated 200 × 8 table, headless. Target: under 50 ms per snapshot.
//
// usage: node bench/engine/table-snapshots.mjs [--runs N]
// (needs `npm ci` in apps/desktop/web)
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { generatedTableDocument } from './documents.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const webDir = resolve(here, '../../apps/desktop/web');
const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 30;
// Runs before the measured ones, while the JIT is still compiling the code.
const WARM_UP = 5;
const require = createRequire(join(webDir, 'package.json'));
const vite = await import(pathToFileURL(require.resolve('vite')).href);
const { Editor } = await import(pathToFileURL(require.resolve('superdoc/super-editor')).href);

const server = await vite.createServer({ root: webDir, configFile: false, logLevel: 'error', appType: 'custom', server: { middlewareMode: true, hmr: false, ws: false } });
const { createTablesFacet } = await server.ssrLoadModule('/document-engine/tablesFacet.ts');

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const editor = await Editor.open(generatedTableDocument(200, 8), { isHeadless: true, telemetry: { enabled: false } });
const facet = createTablesFacet(() => editor, () => null);
const [address] = editor.doc.find({ select: { type: 'node', nodeType: 'table' }, limit: 1 }).items.map((item) => item.address);

// Wall time is what a user waits; processor time of this thread is shown beside
// it because on a shared, busy machine the wall time mostly measures the others.
const timed = (run) => {
  const cpu = process.cpuUsage();
  const start = performance.now();
  const value = run();
  const used = process.cpuUsage(cpu);
  return { value, wall: performance.now() - start, cpu: (used.user + used.system) / 1000 };
};
const snapshotTimes = [];
const validateTimes = [];
let snapshot = null;
for (let i = 0; i < WARM_UP + runs; i += 1) {
  // A document change between runs, so the block index is rebuilt each time as after an edit.
  editor.dispatch(editor.state.tr.insertText('x', editor.state.doc.content.size - 1));
  const taken = timed(() => facet.getSnapshot(address));
  snapshot = taken.value;
  const checked = timed(() => facet.validate(snapshot));
  if (i >= WARM_UP) {
    snapshotTimes.push(taken);
    validateTimes.push(checked);
  }
  const result = checked.value;
  if (!result.valid) throw new Error(`validation failed: ${result.reason}`);
}
if (!snapshot || snapshot.cells.length !== 1600) throw new Error('the generated table did not give 1,600 cells');
const report = (times) => `median ${median(times.map((t) => t.wall)).toFixed(1)} ms (processor ${median(times.map((t) => t.cpu)).toFixed(1)} ms)`;
console.log(`snapshot of 200 x 8 after an edit: ${report(snapshotTimes)}, target 50 ms`);
console.log(`validate of 200 x 8: ${report(validateTimes)}`);
editor.destroy();
await server.close();
