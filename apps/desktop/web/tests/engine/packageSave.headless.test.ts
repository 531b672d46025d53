// @vitest-environment node
// Packages the engine could show but not save, or saved from another entry
// than the one the save guard reads, and a body of one table whose first cell
// begins with a table: each opened, changed by an applied action, exported,
// checked by the guard and opened again from the export.
import { describe, expect, test, vi } from 'vitest';
import { Editor } from 'superdoc/super-editor';
import { unreadablePackageReason } from '../../documents/docxPackage';
import { readPackageText } from '../../documents/packageText';
import { SaveTextGuard } from '../../documents/saveGuard';
import { docxParts, mainPart, paragraph, zipPackage, type PackageEntry } from '../docxPackage';
import { createDocumentFacet } from '../../document-engine/documentFacet';
import { headlessEditors, viewingFacet } from '../headlessEditor';
import { zipText } from './zip';

// Loading and exporting runs the whole engine: slow on a busy machine.
vi.setConfig({ testTimeout: 180_000 });

const openEditor = headlessEditors();

async function open(bytes: Uint8Array) {
  const editor = await openEditor(bytes);
  return { editor, facet: viewingFacet(editor, { exportable: true }) };
}

const shownText = (editor: Editor) => (editor as unknown as { state: { doc: { textContent: string } } }).state.doc.textContent;

/** Inserts `text` after the first paragraph, as the assistant applies a confirmed change. */
function insertAfterFirst(facet: ReturnType<typeof createDocumentFacet>, text: string) {
  const extracted = facet.extract();
  const block = extracted.blocks.find((b: { type: string; text: string }) => b.type === 'paragraph' && b.text)!;
  facet.applyActions!({
    schemaVersion: 'vrel-document-actions/1.2',
    actionId: 'act_1',
    summary: '插入',
    expectedRevision: extracted.revision,
    operations: [{ id: 'op_1', op: 'text.insert', target: { kind: 'block', nodeType: 'paragraph', nodeId: block.nodeId }, args: { position: 'after', content: { text } } }],
  });
}

/** The names of a package's directory entries, in order (a name may come twice). */
function entryNames(bytes: Uint8Array): string[] {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let end = bytes.length - 22;
  while (view.getUint32(end, true) !== 0x06054b50) end -= 1;
  const names: string[] = [];
  let at = view.getUint32(end + 16, true);
  for (let i = 0; i < view.getUint16(end + 10, true); i += 1) {
    const length = view.getUint16(at + 28, true);
    names.push(new TextDecoder().decode(bytes.subarray(at + 46, at + 46 + length)));
    at += 46 + length + view.getUint16(at + 30, true) + view.getUint16(at + 32, true);
  }
  return names;
}

/** Opens, applies one insert, exports; the export must pass the guard and show both texts when opened again. */
async function changedAndSaved(file: Uint8Array, original: string, added: string) {
  const { editor, facet } = await open(file);
  expect(shownText(editor)).toBe(original);
  insertAfterFirst(facet, added);
  const out = new Uint8Array(await editor.exportDocx<Buffer>());
  await expect(new SaveTextGuard(file).check(out, facet.textChanges!())).resolves.toBeDefined();
  expect([...(await readPackageText(out)).parts.values()].join('')).toBe(original + added);
  const again = await open(out);
  expect(shownText(again.editor)).toBe(original + added);
  return out;
}

const withoutParts = (entries: PackageEntry[], ...names: string[]) => entries.filter(([name]) => !names.includes(name));

describe('a package without a styles part', () => {
  test.each([
    ['without a styles part', withoutParts(docxParts(paragraph('A document without styles.'), { styles: false }))],
    ['without a styles part and without the main part’s relationships', withoutParts(docxParts(paragraph('A document without styles.'), { styles: false }), 'word/_rels/document.xml.rels')],
  ])('is saved after a change %s, with a styles part a word processor finds', async (_label, entries) => {
    const out = await changedAndSaved(zipPackage(entries, { deflate: true }), 'A document without styles.', 'Added after it.');
    expect(zipText(out, 'word/styles.xml')).toMatch(/<w:styles\b[^>]*>.*<w:style w:type="paragraph" w:default="1" w:styleId="Normal">/s);
    expect(zipText(out, '[Content_Types].xml')).toMatch(/<Override PartName="\/word\/styles\.xml" ContentType="application\/vnd\.openxmlformats-officedocument\.wordprocessingml\.styles\+xml"\s*\/>/);
    expect(zipText(out, 'word/_rels/document.xml.rels')).toMatch(/<Relationship [^>]*Type="http:\/\/schemas\.openxmlformats\.org\/officeDocument\/2006\/relationships\/styles" Target="styles\.xml"/);
  });

  test('a package with a styles part keeps it as it was, with one styles relationship', async () => {
    const file = zipPackage(docxParts(paragraph('A document with styles.')));
    const out = await changedAndSaved(file, 'A document with styles.', 'Added after it.');
    expect(zipText(out, 'word/_rels/document.xml.rels')!.match(/relationships\/styles"/g)).toHaveLength(1);
    expect(zipText(out, '[Content_Types].xml')!.match(/PartName="\/word\/styles\.xml"/g)).toHaveLength(1);
  });
});

describe('a package naming its main part twice', () => {
  test.each([false, true])('shows and writes back the first entry (deflated: %s)', async (deflate) => {
    const entries: PackageEntry[] = [...docxParts(paragraph('The first main part.')), ['word/document.xml', mainPart(paragraph('A second main part.'))]];
    const file = zipPackage(entries, { deflate });
    expect(entryNames(file).filter((name) => name === 'word/document.xml')).toHaveLength(2);
    expect(await unreadablePackageReason(file)).toBeNull();
    expect([...(await readPackageText(file)).parts.values()].join('')).toBe('The first main part.');
    const out = await changedAndSaved(file, 'The first main part.', 'Added after it.');
    expect(entryNames(out).filter((name) => name === 'word/document.xml')).toHaveLength(1);
    expect(zipText(out, 'word/document.xml')).not.toContain('second main part');
  });
});

describe('a body that is one table whose first cell begins with a nested table', () => {
  const words = (from: number, count: number) => Array.from({ length: count }, (_, i) => `word${from + i}`).join(' ');
  const cell = (content: string) => `<w:tc><w:tcPr><w:tcW w:w="4500" w:type="dxa"/></w:tcPr>${content}</w:tc>`;
  const grid = (columns: number) => `<w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid>${'<w:gridCol w:w="4500"/>'.repeat(columns)}</w:tblGrid>`;
  // About 770 words, most of them below the nested table, as in the document where the body was first seen drawn without them.
  const texts = [words(0, 10), words(10, 10), words(20, 10), words(30, 10), words(40, 30), words(70, 30)];
  for (let row = 0; row < 20; row += 1) texts.push(words(100 + row * 34, 17), words(117 + row * 34, 17));
  const nested = `<w:tbl>${grid(2)}<w:tr>${cell(paragraph(texts[0]))}${cell(paragraph(texts[1]))}</w:tr><w:tr>${cell(paragraph(texts[2]))}${cell(paragraph(texts[3]))}</w:tr></w:tbl>`;
  const rows = Array.from({ length: 20 }, (_, row) => `<w:tr>${cell(paragraph(texts[6 + row * 2]))}${cell(paragraph(texts[7 + row * 2]))}</w:tr>`).join('');
  const body = `<w:tbl>${grid(2)}<w:tr>${cell(nested + paragraph(texts[4]))}${cell(paragraph(texts[5]))}</w:tr>${rows}</w:tbl>`;

  test('is shown whole and saved whole after a change', async () => {
    const file = zipPackage(docxParts(body));
    const original = texts.join('');
    expect(original.split('word').length - 1).toBeGreaterThan(700);
    expect([...(await readPackageText(file)).parts.values()].join('')).toBe(original);
    const { editor, facet } = await open(file);
    expect(shownText(editor)).toBe(original);
    // The first paragraph is the nested table's first cell's: the change lands there.
    insertAfterFirst(facet, 'Added in the table.');
    const changed = texts[0] + 'Added in the table.' + texts.slice(1).join('');
    const out = new Uint8Array(await editor.exportDocx<Buffer>());
    await expect(new SaveTextGuard(file).check(out, facet.textChanges!())).resolves.toBeDefined();
    expect([...(await readPackageText(out)).parts.values()].join('')).toBe(changed);
    expect(zipText(out, 'word/document.xml')!.split('<w:tbl>').length - 1).toBe(2);
    expect(shownText((await open(out)).editor)).toBe(changed);
  });
});
