#!/usr/bin/env node
// The Chinese layout documents of the browser and end-to-end tests as the
// reference word processor lays them out: each converted to PDF by
// LibreOffice, its text read back by poppler's pdftotext, and for each page
// the characters of every line printed, to hold the figures of the layout
// tests against (characters a line, lines a page, pages a document).
//
// usage: node bench/engine/chinese-reference.mjs [--only SUBSTRING] [--keep DIR]
// (needs Debian's libreoffice-writer-nogui and poppler-utils; the fonts are
// the installed ones, as for the program)
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chineseContractDocument, chineseLayoutDocuments } from './chinese-documents.mjs';

const arg = (name, fallback) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : fallback);
const only = arg('--only', '');
const keep = arg('--keep', '');

const has = (command) => {
  try {
    execFileSync('sh', ['-c', `command -v ${command}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
};
if (!has('soffice') || !has('pdftotext')) {
  console.log('chinese reference skipped: soffice (libreoffice-writer-nogui) or pdftotext (poppler-utils) is not installed');
  process.exit(0);
}

const dir = keep || mkdtempSync(join(tmpdir(), 'vrel-chinese-reference-'));
mkdirSync(dir, { recursive: true });
const documents = { ...chineseLayoutDocuments(), 'contract.docx': chineseContractDocument() };
const names = Object.keys(documents).filter((name) => name.includes(only));
for (const name of names) writeFileSync(join(dir, name), documents[name]);
// One conversion for all: LibreOffice starts once. Its own profile keeps a user's settings out.
execFileSync('soffice', [`-env:UserInstallation=file://${join(dir, 'profile')}`, '--headless', '--convert-to', 'pdf', '--outdir', dir, ...names.map((name) => join(dir, name))], { stdio: 'ignore', timeout: 600_000 });

for (const name of names) {
  const pdf = join(dir, name.replace(/\.docx$/, '.pdf'));
  const text = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' });
  const pages = text.split('\f').filter((page, i, all) => i < all.length - 1 || page.trim() !== '');
  console.log(`${name}: ${pages.length} page${pages.length === 1 ? '' : 's'}`);
  pages.forEach((page, i) => {
    const lines = page.split('\n').filter((line) => line.trim() !== '');
    // Characters a line, spaces left out (pdftotext pads justified text with them).
    const counts = lines.map((line) => [...line.replace(/\s/g, '')].length);
    console.log(`  page ${i + 1}: ${lines.length} lines; characters a line: ${counts.join(' ')}`);
  });
}
if (!keep) rmSync(dir, { recursive: true, force: true });
else console.log(`documents and PDFs kept in ${dir}`);
