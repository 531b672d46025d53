#!/usr/bin/env node
// Engine load benchmark in Debian's chromium: time from the controller's
// file_session_read call to engine ready and to the first reported page, for
// a small fixture document and a generated 100-page document.
//
// usage: node bench/engine/engine-load.mjs [--runs N]
// (needs `npm ci` in apps/desktop/web; builds the test-only engine page)
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { crc32, deflateRawSync, inflateRawSync } from 'node:zlib';

const here = dirname(fileURLToPath(import.meta.url));
const webDir = resolve(here, '../../apps/desktop/web');
const pageRoot = join(webDir, 'tests/browser/engine-page');
const fixtures = process.env.VREL_FIXTURES_DIR ? join(process.env.VREL_FIXTURES_DIR, 'docx') : resolve(here, '../../../shared/fixtures/docx');
const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 3;

const require = createRequire(join(webDir, 'package.json'));
const { build } = await import(pathToFileURL(require.resolve('vite')).href);
const { chromium } = require('playwright-core');

// --- a minimal zip reader and writer, enough to rewrite one part of a .docx
function readZip(bytes) {
  let end = bytes.length - 22;
  while (end >= 0 && bytes.readUInt32LE(end) !== 0x06054b50) end -= 1;
  const count = bytes.readUInt16LE(end + 10);
  let at = bytes.readUInt32LE(end + 16);
  const entries = [];
  for (let i = 0; i < count; i += 1) {
    const method = bytes.readUInt16LE(at + 10);
    const size = bytes.readUInt32LE(at + 20);
    const nameLength = bytes.readUInt16LE(at + 28);
    const skip = nameLength + bytes.readUInt16LE(at + 30) + bytes.readUInt16LE(at + 32);
    const local = bytes.readUInt32LE(at + 42);
    const name = bytes.toString('utf8', at + 46, at + 46 + nameLength);
    const dataAt = local + 30 + bytes.readUInt16LE(local + 26) + bytes.readUInt16LE(local + 28);
    const raw = bytes.subarray(dataAt, dataAt + size);
    entries.push({ name, data: method === 0 ? Buffer.from(raw) : inflateRawSync(raw) });
    at += 46 + skip;
  }
  return entries;
}

function writeZip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const { name, data } of entries) {
    const nameBytes = Buffer.from(name, 'utf8');
    const packed = deflateRawSync(data);
    const crc = crc32(data);
    const header = Buffer.alloc(30);
    header.writeUInt32LE(0x04034b50, 0);
    header.writeUInt16LE(20, 4);
    header.writeUInt16LE(8, 8);
    header.writeUInt32LE(crc, 14);
    header.writeUInt32LE(packed.length, 18);
    header.writeUInt32LE(data.length, 22);
    header.writeUInt16LE(nameBytes.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(8, 10);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(packed.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(header, nameBytes, packed);
    centrals.push(central, nameBytes);
    offset += header.length + nameBytes.length + packed.length;
  }
  const centralSize = centrals.reduce((n, b) => n + b.length, 0);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(centralSize, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, ...centrals, end]);
}

// --- a 100-page document: the small fixture's package with a generated body
function generatedDocument(pages) {
  const base = readZip(readFileSync(join(fixtures, 'par-known-paragraphs.docx')));
  const sentence = 'The quick brown fox jumps over the lazy dog while the committee reviews the quarterly figures in detail. ';
  const para = (text) => `<w:p><w:r><w:t xml:space="preserve">${text}</w:t></w:r></w:p>`;
  let body = '';
  for (let page = 1; page <= pages; page += 1) {
    body += `<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>Section ${page}</w:t></w:r></w:p>`;
    for (let i = 0; i < 6; i += 1) body += para(sentence.repeat(3));
    if (page < pages) body += '<w:p><w:r><w:br w:type="page"/></w:r></w:p>';
  }
  const entries = base.map((entry) => {
    if (entry.name !== 'word/document.xml') return entry;
    const xml = entry.data.toString('utf8');
    const start = xml.indexOf('<w:body>') + '<w:body>'.length;
    const sect = xml.lastIndexOf('<w:sectPr');
    return { name: entry.name, data: Buffer.from(xml.slice(0, start) + body + xml.slice(sect), 'utf8') };
  });
  return writeZip(entries);
}

// --- serve the engine page and the documents on loopback
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.woff': 'font/woff', '.ttf': 'font/ttf', '.svg': 'image/svg+xml', '.png': 'image/png' };
function serve(root, documents) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent((req.url ?? '/').split(/[?#]/)[0]);
    if (documents.has(path)) {
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      return res.end(documents.get(path));
    }
    let file = normalize(join(root, path));
    if (!file.startsWith(root) || !existsSync(file) || !statSync(file).isFile()) file = join(root, 'index.html');
    res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

const outDir = mkdtempSync(join(tmpdir(), 'vrel-engine-bench-'));
try {
  await build({ root: pageRoot, base: '/', logLevel: 'warn', configFile: false, build: { outDir, emptyOutDir: true, target: 'es2022', chunkSizeWarningLimit: 8000 } });
  const documents = new Map([
    ['/docs/small.docx', readFileSync(join(fixtures, 'par-known-paragraphs.docx'))],
    ['/docs/100-pages.docx', generatedDocument(100)],
  ]);
  const server = await serve(outDir, documents);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic', '--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1'],
  });
  console.log(`engine load in chromium (${runs} runs each, fresh page per run; ms from file_session_read)`);
  for (const [path, bytes] of documents) {
    const ready = [];
    const first = [];
    let pages = 0;
    for (let run = 0; run < runs; run += 1) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      await context.route('**/*', (route) => (new URL(route.request().url()).hostname === '127.0.0.1' ? route.continue() : route.abort()));
      const page = await context.newPage();
      await page.goto(`${origin}/index.html`);
      await page.evaluate(([url, name]) => window.engineTest.open(url, name), [path, path.slice(6)]);
      await page.waitForFunction(() => window.engineTest.marks.ready !== undefined && window.engineTest.marks.firstPage !== undefined, null, { timeout: 120_000 });
      await page.waitForTimeout(500);
      const { marks, state } = await page.evaluate(() => ({ marks: window.engineTest.marks, state: window.engineTest.state }));
      ready.push(marks.ready - marks.read);
      first.push(marks.firstPage - marks.read);
      pages = state.totalPages;
      await context.close();
    }
    const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
    const fmt = (list) => `median ${median(list).toFixed(0)} (runs ${list.map((v) => v.toFixed(0)).join(', ')})`;
    console.log(`${path.slice(6)} (${(bytes.length / 1024).toFixed(0)} KiB, ${pages} pages): ready ${fmt(ready)}; first page ${fmt(first)}`);
  }
  await browser.close();
  server.close();
} finally {
  rmSync(outDir, { recursive: true, force: true });
}
