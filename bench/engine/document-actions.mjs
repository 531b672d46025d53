#!/usr/bin/env node
// Document actions against the bare Document API, headless, on a generated
// 3,000-paragraph document: extract, preview and apply of one text.insert,
// through the document facet (check, compile, preview checks, apply, receipt
// checks, verification, undo record) and straight through `doc`. The facet's
// apply should stay under twice the bare apply.
//
// usage: node bench/engine/document-actions.mjs [--runs N]
// (needs `npm ci` in apps/desktop/web; bundles the facet into a temporary folder)
import { createRequire } from 'node:module';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { generatedDocument } from './documents.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const webDir = resolve(here, '../../apps/desktop/web');
const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 15;
const require = createRequire(join(webDir, 'package.json'));
const { build } = await import(pathToFileURL(require.resolve('vite')).href);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const time = (work) => {
  const started = performance.now();
  const value = work();
  return [performance.now() - started, value];
};

const outDir = mkdtempSync(join(tmpdir(), 'vrel-actions-bench-'));
try {
  // The facet is TypeScript; bundle it for Node with the engine left external.
  await build({
    configFile: false,
    logLevel: 'warn',
    root: webDir,
    build: { ssr: join(webDir, 'document-engine/documentFacet.ts'), outDir, emptyOutDir: true, target: 'node20' },
  });
  const bundled = readdirSync(outDir).find((name) => /^documentFacet\.m?js$/.test(name));
  const { createDocumentFacet } = await import(pathToFileURL(join(outDir, bundled)).href);
  const { Editor } = await import(pathToFileURL(require.resolve('superdoc/super-editor')).href);

  const bytes = generatedDocument(375);
  const editor = await Editor.open(bytes, { isHeadless: true, telemetry: { enabled: false } });
  const doc = editor.doc;
  const facet = createDocumentFacet({ activeEditor: editor }, { begin: () => () => [] });
  const blocks = doc.extract({}).blocks;
  console.log(`document actions, headless, ${blocks.length} blocks (${runs} runs, median ms)`);

  const action = (run, revision) => {
    const block = blocks[(run * 97) % blocks.length];
    return {
      schemaVersion: 'vrel-document-actions/1.2',
      actionId: `bench_${run}`,
      summary: '插入文字',
      expectedRevision: revision,
      operations: [{ id: 'insert', op: 'text.insert', target: { kind: 'block', nodeType: block.type, nodeId: block.nodeId }, args: { position: 'after', content: { text: '基准' } } }],
    };
  };
  const plan = (input) => ({
    expectedRevision: input.expectedRevision,
    atomic: true,
    changeMode: 'direct',
    steps: [{ id: `${input.actionId}:1:insert`, op: 'text.insert', where: { by: 'block', nodeType: input.operations[0].target.nodeType, nodeId: input.operations[0].target.nodeId }, args: input.operations[0].args }],
  });

  const figures = { bare: { extract: [], preview: [], apply: [] }, facet: { extract: [], preview: [], apply: [], undo: [] } };
  for (let run = 0; run < runs; run += 1) {
    // bare Document API
    const [bareExtract, extracted] = time(() => doc.extract({}));
    const barePlan = plan(action(run, extracted.revision));
    const [barePreview] = time(() => doc.mutations.preview(barePlan));
    const [bareApply] = time(() => doc.mutations.apply(barePlan));
    doc.history.undo();
    figures.bare.extract.push(bareExtract);
    figures.bare.preview.push(barePreview);
    figures.bare.apply.push(bareApply);

    // the facet
    const [facetExtract, current] = time(() => facet.extract());
    const input = action(run + runs, current.revision);
    const [facetPreview] = time(() => facet.previewActions(input));
    const [facetApply, result] = time(() => facet.applyActions(input));
    const [facetUndo] = time(() => facet.undoAction({ actionId: input.actionId, expectedRevision: result.receipt.revision.after }));
    figures.facet.extract.push(facetExtract);
    figures.facet.preview.push(facetPreview);
    figures.facet.apply.push(facetApply);
    figures.facet.undo.push(facetUndo);
  }
  const row = (name, values) => `${name.padEnd(8)} ${Object.entries(values).map(([k, v]) => `${k} ${median(v).toFixed(1)}`).join(', ')}`;
  console.log(row('bare', figures.bare));
  console.log(row('facet', figures.facet));
  const ratio = median(figures.facet.apply) / median(figures.bare.apply);
  console.log(`facet apply / bare apply: ${ratio.toFixed(2)} (target below 2)`);
  editor.destroy();
  process.exitCode = ratio < 2 ? 0 : 1;
} finally {
  rmSync(outDir, { recursive: true, force: true });
}
