// @vitest-environment node
// The package check in front of the engine: the fuzzer findings of the corpus
// whose main part cannot be read are refused; every other corpus document,
// an empty body and a ZIP64-less small package pass; damaged copies of a good
// package made here are refused.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, test } from 'vitest';
import { writeZip } from '../../../../bench/engine/documents.mjs';
import { docxCorpus, fixturesDir } from '../tests/fixtures';
import { unreadablePackageReason } from './docxPackage';

const corpus = docxCorpus();
const poiDir = join(fixturesDir, 'docx-poi');
const UNREADABLE = [
  'clusterfuzz-testcase-minimized-POIFuzzer-6709287337197568.docx',
  'clusterfuzz-testcase-minimized-POIXWPFFuzzer-4959857092198400.docx',
  'clusterfuzz-testcase-minimized-POIXWPFFuzzer-5313273089884160.docx',
  'clusterfuzz-testcase-minimized-POIXWPFFuzzer-5569740188549120.docx',
  'clusterfuzz-testcase-minimized-POIXWPFFuzzer-6120975439364096.docx',
  'crash-517626e815e0afa9decd0ebb6d1dee63fb9907dd.docx',
  'truncated62886.docx',
  // Its main part declares an external entity.
  'ExternalEntityInText.docx',
];
// Not ZIP packages at all: the host's read check refuses them before the page.
const NOT_ZIP = ['bug53475-password-is-pass.docx', 'zero-length.docx'];

const body = (inner: string) =>
  Buffer.from(`<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>${inner}</w:body></w:document>`);
const pkg = (entries: { name: string; data: Buffer }[]) => new Uint8Array(writeZip(entries));
const contentTypes = { name: '[Content_Types].xml', data: Buffer.from('<Types/>') };

describe('made packages', () => {
  const good = pkg([contentTypes, { name: 'word/document.xml', data: body('<w:p><w:r><w:t>hello</w:t></w:r></w:p>') }]);
  test.each([
    ['a body with text', good, null],
    ['a really empty body', pkg([contentTypes, { name: 'word/document.xml', data: body('') }]), null],
    ['no main part', pkg([contentTypes, { name: 'word/other.xml', data: body('') }]), 'no word/document.xml in the package'],
    ['the directory cut off', good.subarray(0, good.length - 30), 'no end of central directory'],
    ['only the first half', good.subarray(0, good.length >> 1), 'no end of central directory'],
    ['an empty archive', new Uint8Array([0x50, 0x4b, 5, 6, ...new Array(18).fill(0)]), 'no word/document.xml in the package'],
  ])('%s', async (_name, bytes, reason) => {
    expect(await unreadablePackageReason(bytes)).toBe(reason);
  });

  const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
  const entity = '<!DOCTYPE REMOTE [\n<!ENTITY remote SYSTEM "http://127.0.0.1:9/entity">\n]>';
  const main = (prolog: string, text = '&remote;') =>
    Buffer.from(`<?xml version="1.0" encoding="UTF-8"?>${prolog}<w:document ${W}><w:body><w:p><w:r><w:t>${text}</w:t></w:r></w:p></w:body></w:document>`);
  const styles = (prolog: string) => ({ name: 'word/styles.xml', data: Buffer.from(`<?xml version="1.0"?>${prolog}<w:styles ${W}/>`) });
  const utf16 = (text: string) => Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')]);
  test.each([
    ['a main part declaring an external entity', [contentTypes, { name: 'word/document.xml', data: main(entity) }], 'word/document.xml declares a document type'],
    ['a declaration after a comment and white space', [contentTypes, { name: 'word/document.xml', data: main(`<!-- a > b -->\n  ${entity}`) }], 'word/document.xml declares a document type'],
    ['a declaration without an internal subset', [contentTypes, { name: 'word/document.xml', data: main('<!DOCTYPE w:document SYSTEM "x.dtd">', 'x') }], 'word/document.xml declares a document type'],
    ['a UTF-16 main part declaring one', [contentTypes, { name: 'word/document.xml', data: utf16(main(entity).toString('utf8').replace('UTF-8', 'UTF-16')) }], 'word/document.xml declares a document type'],
    ['another part declaring one', [contentTypes, { name: 'word/document.xml', data: main('', 'x') }, styles(entity)], 'word/styles.xml declares a document type'],
    ['the words of a declaration as text', [contentTypes, { name: 'word/document.xml', data: main('<!-- <!DOCTYPE x> -->', '&lt;!DOCTYPE x&gt;') }, styles('')], null],
    ['a UTF-16 main part without one', [contentTypes, { name: 'word/document.xml', data: utf16(main('', 'x').toString('utf8')) }], null],
  ])('%s', async (_name, entries, reason) => {
    expect(await unreadablePackageReason(pkg(entries))).toBe(reason);
  });

  test('compressed data that does not inflate', async () => {
    const bytes = new Uint8Array(good);
    // The main part is the second entry: its data starts after the first entry and its own header.
    const second = bytes.findIndex((_, i) => i > 4 && bytes[i] === 0x50 && bytes[i + 1] === 0x4b && bytes[i + 2] === 3 && bytes[i + 3] === 4);
    const start = second + 30 + 'word/document.xml'.length;
    bytes.fill(0xff, start, start + 8);
    expect(await unreadablePackageReason(bytes)).toBe('word/document.xml cannot be inflated');
  });

  test('a directory entry pointing past the file', async () => {
    const bytes = new Uint8Array(good);
    const end = bytes.length - 22;
    new DataView(bytes.buffer).setUint32(end + 16, bytes.length, true);
    expect(await unreadablePackageReason(bytes)).toBe('central directory outside the file');
  });
});

describe('the corpus', () => {
  beforeEach(({ skip }) => {
    if (corpus === null) skip();
  });
  const all = corpus === null ? [] : readdirSync(poiDir).filter((n) => n.endsWith('.docx') && !NOT_ZIP.includes(n));
  test.each(UNREADABLE)('%s is refused', async (name) => {
    expect(await unreadablePackageReason(new Uint8Array(readFileSync(join(poiDir, name))))).not.toBeNull();
  });
  test('every other document passes', async () => {
    const others = [...all.filter((n) => !UNREADABLE.includes(n)).map((n) => join(poiDir, n)), ...readdirSync(corpus!).map((n) => join(corpus!, n))];
    const refused: string[] = [];
    for (const path of others) if (await unreadablePackageReason(new Uint8Array(readFileSync(path)))) refused.push(path);
    expect(refused).toEqual([]);
  });
});
