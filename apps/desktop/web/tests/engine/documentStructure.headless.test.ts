// @vitest-environment node
// Text a file has that the page used to leave out, on the real engine without
// a page: list labels of overridden numbering levels, documents whose section
// properties are empty, tables with an empty cell or row, and content inside
// custom XML markup. Each case has a small package that shows the fault and,
// where the shared corpus has one, the real document; where the engine also
// wrote the text back wrong, the export is read back and compared.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, test, vi } from 'vitest';
import { missingText, readPackageText } from '../../documents/packageText';
import { docxPackage } from '../docxPackage';
import { docxCorpus, fixturesDir } from '../fixtures';
import { headlessEditors } from '../headlessEditor';

// Loading runs the whole engine: slow on a busy machine.
vi.setConfig({ testTimeout: 120_000 });

type Paragraph = { type: { name: string }; textContent: string; attrs: { listRendering?: { markerText?: string } | null } };
type Opened = { state: { doc: { textContent: string; descendants(f: (node: Paragraph) => boolean | void): void } }; exportDocx<T>(): Promise<T>; destroy(): void };

const openEditor = headlessEditors();

async function open(bytes: Uint8Array): Promise<Opened> {
  const failures: unknown[] = [];
  const editor = (await openEditor(bytes, { onException: (e: unknown) => failures.push(e) } as never)) as unknown as Opened;
  // The engine swaps a document it fails to read for a blank one and only says so here.
  expect(failures).toEqual([]);
  return editor;
}

/** Each list paragraph's label and text, in document order. */
function labelled(editor: Opened): string[] {
  const out: string[] = [];
  editor.state.doc.descendants((node) => {
    if (node.type.name !== 'paragraph') return;
    const label = node.attrs.listRendering?.markerText;
    if (label) out.push(`${label} ${node.textContent}`);
    return false;
  });
  return out;
}

/** A package with exactly the body given (no section properties added) and optional numbering. */
const wordPackage = (body: string, numbering?: string) => docxPackage(body, { numbering, section: '' });

const item = (numId: number, text: string) => `<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="${numId}"/></w:numPr></w:pPr><w:r><w:t>${text}</w:t></w:r></w:p>`;
const level = (format: string, text: string, start = 1) => `<w:lvl w:ilvl="0"><w:start w:val="${start}"/><w:numFmt w:val="${format}"/><w:lvlText w:val="${text}"/><w:lvlJc w:val="left"/></w:lvl>`;
const SECTION = '<w:sectPr><w:pgSz w:w="12240" w:h="15840"/></w:sectPr>';

describe('a numbering level override gives the label its form', () => {
  const numbering =
    `<w:abstractNum w:abstractNumId="0">${level('decimal', '%1.')}</w:abstractNum>` +
    `<w:abstractNum w:abstractNumId="1">${level('lowerRoman', '%1:')}</w:abstractNum>` +
    '<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>' +
    `<w:num w:numId="2"><w:abstractNumId w:val="0"/><w:lvlOverride w:ilvl="0">${level('upperLetter', '(%1)')}</w:lvlOverride></w:num>` +
    '<w:num w:numId="3"><w:abstractNumId w:val="1"/><w:lvlOverride w:ilvl="0"><w:startOverride w:val="4"/></w:lvlOverride></w:num>';

  test.each([
    // The override's letters continue the count of the list it overrides.
    ['an overriding level inside one list', [item(1, 'one'), item(2, 'two'), item(2, 'three'), item(1, 'four')], ['1. one', '(B) two', '(C) three', '4. four']],
    ['a start override alone', [item(3, 'x'), item(3, 'y')], ['iv: x', 'v: y']],
  ])('%s', async (_label, paragraphs, expected) => {
    const editor = await open(wordPackage(paragraphs.join('') + SECTION, numbering));
    expect(labelled(editor)).toEqual(expected);
  });

  test('NumberingWOverrides.docx shows the letters the file shows', async ({ skip }) => {
    const corpus = docxCorpus();
    if (corpus === null) return skip();
    const editor = await open(readFileSync(resolve(fixturesDir, 'docx-poi/NumberingWOverrides.docx')));
    // The file's own text repeats each label it expects.
    expect(labelled(editor)).toEqual(['1 1', 'B B', 'C C', 'A A', 'B B', '4 4']);
  });
});

describe('empty section properties do not empty the document', () => {
  test.each([
    ['closing the body', `<w:p><w:r><w:t>Kept text</w:t></w:r></w:p><w:sectPr/>`, 'Kept text'],
    ['in a paragraph and closing the body', `<w:p><w:pPr><w:sectPr/></w:pPr><w:r><w:t>First section</w:t></w:r></w:p><w:p><w:r><w:t>Last section</w:t></w:r></w:p><w:sectPr></w:sectPr>`, 'First sectionLast section'],
  ])('%s: shown and written back', async (_label, body, text) => {
    const file = wordPackage(body);
    const editor = await open(file);
    expect(editor.state.doc.textContent).toBe(text);
    const out = new Uint8Array(await editor.exportDocx<Buffer>());
    expect(missingText((await readPackageText(file)).counts, (await readPackageText(out)).counts)).toEqual({ missing: 0, sample: '' });
  });
});

describe('tables with empty cells or rows keep every table, on the page and in the export', () => {
  const grid = '<w:tblGrid><w:gridCol w:w="4000"/><w:gridCol w:w="4000"/></w:tblGrid>';
  const cell = (text: string) => `<w:tc><w:p><w:r><w:t>${text}</w:t></w:r></w:p></w:tc>`;
  const table = (...rows: string[]) => `<w:tbl><w:tblPr/>${grid}${rows.join('')}</w:tbl>`;
  const para = (text: string) => `<w:p><w:r><w:t>${text}</w:t></w:r></w:p>`;

  test.each([
    // A cell holding two nested tables, the first with a cell of no content at all.
    ['two nested tables in one cell, the first with an element-less cell', table(`<w:tr><w:tc>${table(`<w:tr><w:tc></w:tc>${cell('first inner')}</w:tr>`)}${table(`<w:tr>${cell('second inner')}</w:tr>`)}<w:p/></w:tc></w:tr>`), 'first innersecond inner'],
    ['a self-closing cell', para('before') + table(`<w:tr><w:tc/>${cell('kept')}</w:tr>`) + para('after'), 'beforekeptafter'],
    ['a cell with only its properties', para('before') + table(`<w:tr><w:tc><w:tcPr><w:tcW w:w="100" w:type="dxa"/></w:tcPr></w:tc>${cell('kept')}</w:tr>`) + para('after'), 'beforekeptafter'],
    ['a cell with only a bookmark', para('before') + table(`<w:tr><w:tc><w:bookmarkStart w:id="3" w:name="b"/><w:bookmarkEnd w:id="3"/></w:tc>${cell('kept')}</w:tr>`) + para('after'), 'beforekeptafter'],
    ['a row with no cells', para('before') + table('<w:tr/>', `<w:tr>${cell('kept')}</w:tr>`) + para('after'), 'beforekeptafter'],
    ['tables with no rows, nested and in the body', para('before') + table(`<w:tr><w:tc>${table()}${table(`<w:tr>${cell('nested')}</w:tr>`)}<w:p/></w:tc></w:tr>`) + '<w:tbl><w:tblPr/></w:tbl>' + para('after'), 'beforenestedafter'],
  ])('%s', async (_label, body, text) => {
    const file = wordPackage(body + SECTION);
    const editor = await open(file);
    expect(editor.state.doc.textContent).toBe(text);
    const out = new Uint8Array(await editor.exportDocx<Buffer>());
    const before = await readPackageText(file);
    const after = await readPackageText(out);
    expect(missingText(before.counts, after.counts)).toEqual({ missing: 0, sample: '' });
    expect([...after.parts.values()].join('')).toBe(text);
  });
});

describe('content inside custom XML markup is shown and written back', () => {
  const para = (text: string) => `<w:p><w:r><w:t xml:space="preserve">${text}</w:t></w:r></w:p>`;
  const custom = (inner: string) => `<w:customXml w:uri="urn:example" w:element="part"><w:customXmlPr><w:attr w:name="k" w:val="v"/></w:customXmlPr>${inner}</w:customXml>`;
  const table = (inner: string) => `<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w="4000"/></w:tblGrid><w:tr><w:tc>${inner}</w:tc></w:tr></w:tbl>`;

  test.each([
    ['a paragraph', para('before ') + custom(para('marked paragraph')) + para(' after'), 'before marked paragraph after'],
    ['a table', para('before ') + custom(table(para('marked table'))) + para(' after'), 'before marked table after'],
    ['a paragraph in a cell', table(custom(para('marked in a cell'))), 'marked in a cell'],
    ['runs in a paragraph', `<w:p><w:r><w:t xml:space="preserve">plain </w:t></w:r>${custom('<w:r><w:t>marked run</w:t></w:r>')}</w:p>`, 'plain marked run'],
    ['markup inside markup', custom(custom(para('twice marked'))), 'twice marked'],
    ['a cell', `<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w="4000"/><w:gridCol w:w="4000"/></w:tblGrid><w:tr>${custom(`<w:tc>${para('marked cell')}</w:tc>`)}<w:tc>${para(' plain cell')}</w:tc></w:tr></w:tbl>`, 'marked cell plain cell'],
    ['a cell in markup inside markup', `<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w="4000"/></w:tblGrid><w:tr>${custom(custom(`<w:tc>${para('deep cell')}</w:tc>`))}</w:tr></w:tbl>`, 'deep cell'],
  ])('%s', async (_label, body, text) => {
    const file = wordPackage(body + SECTION);
    const editor = await open(file);
    expect(editor.state.doc.textContent).toBe(text);
    const out = new Uint8Array(await editor.exportDocx<Buffer>());
    expect(missingText((await readPackageText(file)).counts, (await readPackageText(out)).counts)).toEqual({ missing: 0, sample: '' });
    expect([...(await readPackageText(out)).parts.values()].join('')).toBe(text);
  });
});
