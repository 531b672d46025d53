#!/usr/bin/env node
// The save guard's cost against the export it checks, headless, on a
// generated 100-page document: the engine's export, then the guard reading the
// exported package and comparing it with the file's text (read once, at the
// first save: shown apart as the first check). Target: the check under 10 %
// of the export.
//
// usage: node bench/fidelity/save-guard.mjs [--runs N] [--pages N]
// (needs `npm ci` in apps/desktop/web; bundles the guard into a temporary folder)
import { createRequire } from 'node:module';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { generatedDocument } from '../engine/documents.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const webDir = resolve(here, '../../apps/desktop/web');
const arg = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at >= 0 ? Number(process.argv[at + 1]) || fallback : fallback;
};
const runs = arg('--runs', 9);
const pages = arg('--pages', 100);
const require = createRequire(join(webDir, 'package.json'));
const { build } = await import(pathToFileURL(require.resolve('vite')).href);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const outDir = mkdtempSync(join(tmpdir(), 'vrel-guard-bench-'));
try {
  await build({
    configFile: false,
    logLevel: 'warn',
    root: webDir,
    build: { ssr: join(webDir, 'documents/saveGuard.ts'), outDir, emptyOutDir: true, target: 'node20' },
  });
  const bundled = readdirSync(outDir).find((name) => /^saveGuard\.m?js$/.test(name));
  const { SaveTextGuard } = await import(pathToFileURL(join(outDir, bundled)).href);
  const { Editor } = await import(pathToFileURL(require.resolve('superdoc/super-editor')).href);

  const file = new Uint8Array(generatedDocument(pages));
  const editor = await Editor.open(Buffer.from(file), { isHeadless: true, telemetry: { enabled: false } });
  const exportTimes = [];
  const firstChecks = [];
  const checks = [];
  let exported;
  for (let run = 0; run < runs; run += 1) {
    let started = performance.now();
    exported = new Uint8Array(await editor.exportDocx());
    exportTimes.push(performance.now() - started);
    const guard = new SaveTextGuard(file);
    started = performance.now();
    const token = await guard.check(exported, []);
    firstChecks.push(performance.now() - started);
    guard.accept(token);
    started = performance.now();
    await guard.check(exported, []);
    checks.push(performance.now() - started);
  }
  editor.destroy();
  const exportMs = median(exportTimes);
  const firstMs = median(firstChecks);
  const checkMs = median(checks);
  const pct = (ms) => `${((ms / exportMs) * 100).toFixed(1)} %`;
  console.log(`save guard, headless, ${pages} pages (${file.length} bytes, export ${exported.length} bytes), ${runs} runs, median ms`);
  console.log(`export            ${exportMs.toFixed(1)}`);
  console.log(`check (first save, reads the file too)  ${firstMs.toFixed(1)}  = ${pct(firstMs)} of the export`);
  console.log(`check (later saves)                     ${checkMs.toFixed(1)}  = ${pct(checkMs)} of the export`);
} finally {
  rmSync(outDir, { recursive: true, force: true });
}
// The engine leaves timers behind.
process.exit(0);
