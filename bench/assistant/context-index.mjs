#!/usr/bin/env node
// The assistant's document work on the page thread, on generated documents of
// 100 and 500 pages: building the context index, choosing the initial evidence
// for a question, and one read round spending a 24,000-token allowance.
// Target: each under 50 ms at 100 pages.
//
// usage: node bench/assistant/context-index.mjs [--runs N]
// (needs `npm ci` in apps/desktop/web)
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { generatedDocument, mixedDocument } from './documents.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const webDir = resolve(here, '../../apps/desktop/web');
const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 15;
const require = createRequire(join(webDir, 'package.json'));
const vite = await import(pathToFileURL(require.resolve('vite')).href);
const { Editor } = await import(pathToFileURL(require.resolve('superdoc/super-editor')).href);

// The assistant's modules are TypeScript; Vite loads them as the page build would.
const server = await vite.createServer({ root: webDir, configFile: false, logLevel: 'error', appType: 'custom', server: { middlewareMode: true, hmr: false, ws: false } });
const { DocumentContextIndex } = await server.ssrLoadModule('/assistant/documentContextIndex.ts');
const { executeReadTools } = await server.ssrLoadModule('/assistant/readTools.ts');
const { planTokenBudget } = await server.ssrLoadModule('/assistant/tokenBudget.ts');

const budget = planTokenBudget({ contextWindow: 128_000 });
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const time = (fn) => {
  const start = performance.now();
  const value = fn();
  return [performance.now() - start, value];
};

async function extraction(bytes) {
  const editor = await Editor.open(Buffer.from(bytes), { isHeadless: true, telemetry: { enabled: false } });
  const extracted = editor.doc.extract({});
  editor.destroy();
  return extracted;
}

function measure(name, extracted) {
  const build = [];
  const evidence = [];
  const read = [];
  const full = [];
  let index;
  let last;
  for (let run = 0; run < runs + 2; run += 1) {
    const [buildMs, built] = time(() => new DocumentContextIndex(extracted));
    index = built;
    const [evidenceMs, chosen] = time(() => index.getInitialEvidence('What does the committee say about the quarterly figures?', budget.initialDocumentTokens));
    const ids = index.blocks.filter((b) => b.text).slice(-20).map((b) => b.nodeId);
    const calls = [
      { id: 'c1', name: 'document_get_outline', arguments: {}, rawArguments: '{}' },
      { id: 'c2', name: 'document_search', arguments: { query: 'quarterly budget committee', limit: 20 }, rawArguments: '{}' },
      { id: 'c3', name: 'document_read_blocks', arguments: { blockIds: ids }, rawArguments: '{}' },
      { id: 'c4', name: 'document_read_section', arguments: { headingId: index.outline[Math.floor(index.outline.length / 2)].nodeId }, rawArguments: '{}' },
    ];
    const [readMs, round] = time(() => executeReadTools({ calls, index, remainingTokens: budget.documentReadTokens }));
    const everything = index.blocks.map((b) => b.nodeId);
    const [fullMs, packed] = time(() => index.readBlocks(everything, budget.documentReadTokens, 40_000));
    last = { chosen, round, packed };
    if (run < 2) continue; // warm-up
    build.push(buildMs);
    evidence.push(evidenceMs);
    read.push(readMs);
    full.push(fullMs);
  }
  const fmt = (values) => `median ${median(values).toFixed(1)} ms (min ${Math.min(...values).toFixed(1)}, max ${Math.max(...values).toFixed(1)})`;
  console.log(`${name}: ${index.blocks.length} blocks, ${index.outline.length} headings`);
  console.log(`  index build              ${fmt(build)}`);
  console.log(`  initial evidence (${budget.initialDocumentTokens})  ${fmt(evidence)}  -> ${last.chosen.blockIds.length} blocks, ${last.chosen.estimatedTokens} tokens, ${last.chosen.content.length} chars`);
  console.log(`  read round, 4 tools (${budget.documentReadTokens})  ${fmt(read)}  -> ${last.round.consumedTokens} tokens consumed, failures ${last.round.failures}`);
  console.log(`  one read filling ${budget.documentReadTokens}   ${fmt(full)}  -> ${last.packed.blockIds.length} blocks, ${last.packed.estimatedTokens} tokens, ${last.packed.content.length} chars`);
}

try {
  for (const pages of [100, 500]) measure(`generated ${pages} pages`, await extraction(generatedDocument(pages)));
  measure('mixed 100 pages (CJK, emoji, tables)', await extraction(mixedDocument(100)));
} finally {
  await server.close();
}
