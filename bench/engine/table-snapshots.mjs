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
const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 15;
const require = createRequire(join(webDir, 'package.json'));
const vite = await import(pathToFileURL(require.resolve('vite')).href);
const { Editor } = await import(pathToFileURL(require.resolve('superdoc/super-editor')).href);

const server = await vite.createServer({ root: webDir, configFile: false, logLevel: 'error', appType: 'custom', server: { middlewareMode: true, hmr: false, ws: false } });
const { createTablesFacet } = await server.ssrLoadModule('/document-engine/tablesFacet.ts');

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const editor = await Editor.open(generatedTableDocument(200, 8), { isHeadless: true, telemetry: { enabled: false } });
const facet = createTablesFacet(() => editor, () => null);
const [address] = editor.doc.find({ select: { type: 'node', nodeType: 'table' }, limit: 1 }).items.map((item) => item.address);

const snapshotTimes = [];
const validateTimes = [];
let snapshot = null;
for (let i = 0; i < runs; i += 1) {
  // A document change between runs, so the block index is rebuilt each time as after an edit.
  editor.dispatch(editor.state.tr.insertText('x', editor.state.doc.content.size - 1));
  let start = performance.now();
  snapshot = facet.getSnapshot(address);
  snapshotTimes.push(performance.now() - start);
  start = performance.now();
  const result = facet.validate(snapshot);
  validateTimes.push(performance.now() - start);
  if (!result.valid) throw new Error(`validation failed: ${result.reason}`);
}
if (!snapshot || snapshot.cells.length !== 1600) throw new Error('the generated table did not give 1,600 cells');
console.log(`snapshot of 200 x 8: median ${median(snapshotTimes).toFixed(1)} ms (target 50 ms)`);
console.log(`validate of 200 x 8: median ${median(validateTimes).toFixed(1)} ms`);
editor.destroy();
await server.close();
