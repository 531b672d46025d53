#!/usr/bin/env node
// The save guard's cost against the export it checks, headless, on a
// generated 100-page document: the engine's export, then the guard reading the
// exported package and comparing it with the file's text (read once, at the
// first save: shown apart as the first check). Target: the check under 10 %
// of the export. With --rich every page also holds a field, a text box, a
// tracked deletion and a comment, the text the guard reads apart from the
// ordinary runs.
//
// usage: node bench/fidelity/save-guard.mjs [--runs N] [--pages N] [--rich]
// (needs `npm ci` in apps/desktop/web; bundles the guard into a temporary folder)
import { createRequire } from 'node:module';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { generatedDocument, writeZip } from '../engine/documents.mjs';
import { zipEntries } from '../../tests/e2e/zip.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const webDir = resolve(here, '../../apps/desktop/web');
const arg = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at >= 0 ? Number(process.argv[at + 1]) || fallback : fallback;
};
const runs = arg('--runs', 9);
const pages = arg('--pages', 100);
const rich = process.argv.includes('--rich');

// Each page's heading followed by a paragraph with a cross-reference field,
// a floating text box, a tracked deletion and a commented phrase.
function enriched(bytes) {
  const W = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
  const t = (text) => `<w:t xml:space="preserve">${text}</w:t>`;
  const box = (text) =>
    '<w:r><w:pict><v:shape xmlns:v="urn:schemas-microsoft-com:vml" style="width:144pt;height:36pt"><v:textbox><w:txbxContent>' +
    `<w:p><w:r>${t(text)}</w:r></w:p></w:txbxContent></v:textbox></v:shape></w:pict></w:r>`;
  let comments = '';
  let page = 0;
  const entries = zipEntries(bytes).map((entry) => {
    if (entry.name === 'word/document.xml') {
      const xml = entry.data.toString('utf8').replace(/(<w:t>Section (\d+)<\/w:t><\/w:r><\/w:p>)/g, (whole, _heading, number) => {
        page += 1;
        comments += `<w:comment w:id="${number}" w:author="Bench"><w:p><w:r>${t(`Remark on section ${number}: check the figures.`)}</w:r></w:p></w:comment>`;
        return (
          whole +
          `<w:p><w:r>${t('See ')}</w:r><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> REF sec${number} \\h </w:instrText></w:r>` +
          `<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r>${t(`Section ${number}`)}</w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>` +
          `${box(`Boxed note for section ${number}`)}<w:del w:id="${9000 + page}" w:author="Bench" w:date="2024-01-01T00:00:00Z"><w:r><w:delText>struck words</w:delText></w:r></w:del>` +
          `<w:commentRangeStart w:id="${number}"/><w:r>${t(' the commented phrase')}</w:r><w:commentRangeEnd w:id="${number}"/><w:r><w:commentReference w:id="${number}"/></w:r></w:p>`
        );
      });
      return { name: entry.name, data: Buffer.from(xml, 'utf8') };
    }
    if (entry.name === 'word/_rels/document.xml.rels') {
      const rels = entry.data.toString('utf8').replace('</Relationships>', `<Relationship Id="rIdBenchComments" Type="${W}/comments" Target="comments.xml"/></Relationships>`);
      return { name: entry.name, data: Buffer.from(rels, 'utf8') };
    }
    if (entry.name === '[Content_Types].xml') {
      const types = entry.data
        .toString('utf8')
        .replace('</Types>', '<Override PartName="/word/comments.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml"/></Types>');
      return { name: entry.name, data: Buffer.from(types, 'utf8') };
    }
    return entry;
  });
  const namespace = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
  entries.push({ name: 'word/comments.xml', data: Buffer.from(`<?xml version="1.0" encoding="UTF-8"?><w:comments ${namespace}>${comments}</w:comments>`, 'utf8') });
  if (page !== pages) throw new Error(`enriched ${page} of ${pages} pages`);
  return writeZip(entries);
}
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

  const file = new Uint8Array(rich ? enriched(generatedDocument(pages)) : generatedDocument(pages));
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
  const kinds = rich ? ', each with a field, a text box, a tracked deletion and a comment' : '';
  console.log(`save guard, headless, ${pages} pages${kinds} (${file.length} bytes, export ${exported.length} bytes), ${runs} runs, median ms`);
  console.log(`export            ${exportMs.toFixed(1)}`);
  console.log(`check (first save, reads the file too)  ${firstMs.toFixed(1)}  = ${pct(firstMs)} of the export`);
  console.log(`check (later saves)                     ${checkMs.toFixed(1)}  = ${pct(checkMs)} of the export`);
} finally {
  rmSync(outDir, { recursive: true, force: true });
}
// The engine leaves timers behind.
process.exit(0);
