// @vitest-environment node
// Text a file holds that the page used to leave out: the base text of a ruby,
// the text of a tracked move's destination, a body with nothing to lay out,
// the result of a simple field the engine has no handler for, table rows
// wrapped in a content control (one with empty properties too), tables inside
// a document part (a cover page), tables nested in cells several levels deep
// and the box of a legacy check-box field. Each is checked on what the page
// lays out (the engine's own conversion of the document into laid-out runs),
// on small packages written here and on the corpus documents that hold the
// construct, and each must survive a zero-edit export as the save guard reads it.
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { Editor } from 'superdoc/super-editor';
import { readPackageText } from '../../documents/packageText';
import { SaveTextGuard } from '../../documents/saveGuard';
import { docxPackage } from '../docxPackage';
import { docxCorpus, fixturesDir } from '../fixtures';
import { zipText } from './zip';
import { headlessEditors } from '../headlessEditor';

// Loading and exporting runs the whole engine: slow on a busy machine.
vi.setConfig({ testTimeout: 180_000 });

const open = headlessEditors();

// The painter draws what this conversion lays out; the package does not
// export it by name, so it is taken from the chunk the engine itself loads.
type FlowBlocks = (doc: unknown, options: object) => { blocks: unknown[] };
let flowBlocks: FlowBlocks | null = null;
async function toFlowBlocks(): Promise<FlowBlocks> {
  if (flowBlocks) return flowBlocks;
  const chunk = resolve(__dirname, '../../node_modules/superdoc/dist/chunks/SuperConverter-C_k6Kyxn.es.js');
  const name = /toFlowBlocks as (\w+)/.exec(readFileSync(chunk, 'utf8').slice(-20_000))?.[1];
  if (!name) throw new Error('the engine no longer exports its layout conversion');
  flowBlocks = (await import(chunk))[name] as FlowBlocks;
  return flowBlocks;
}

/** The text of every laid-out run, in reading order, tables included. */
async function laidOutText(editor: Editor): Promise<string> {
  const { blocks } = (await toFlowBlocks())(editor.getJSON(), {});
  const out: string[] = [];
  const pending: unknown[] = [...blocks].reverse();
  while (pending.length > 0) {
    const value = pending.pop();
    if (!value || typeof value !== 'object') continue;
    // A table cell names its first paragraph twice: once alone, once among its blocks.
    const skip = (key: string) => key === 'runs' || (key === 'paragraph' && 'blocks' in value);
    const children = Array.isArray(value) ? value : Object.entries(value).filter(([key]) => !skip(key)).map(([, child]) => child);
    const runs = (value as { runs?: { text?: unknown }[] }).runs;
    if (Array.isArray(runs)) for (const run of runs) if (typeof run.text === 'string') out.push(run.text);
    for (let i = children.length - 1; i >= 0; i -= 1) pending.push(children[i]);
  }
  return out.join('');
}

const shownText = (editor: Editor) => (editor as unknown as { state: { doc: { textContent: string } } }).state.doc.textContent;
const exported = async (editor: Editor) => new Uint8Array(await editor.exportDocx<Buffer>());
const t = (text: string) => `<w:r><w:t xml:space="preserve">${text}</w:t></w:r>`;
const ruby = (guide: string, base: string) =>
  `<w:r><w:rPr><w:sz w:val="22"/></w:rPr><w:ruby><w:rubyPr><w:hps w:val="11"/><w:hpsRaise w:val="20"/><w:hpsBaseText w:val="22"/><w:lid w:val="ja-JP"/></w:rubyPr>` +
  `<w:rt><w:r><w:t>${guide}</w:t></w:r></w:rt><w:rubyBase><w:r><w:t>${base}</w:t></w:r></w:rubyBase></w:ruby></w:r>`;
const field = (instr: string, result: string) => `<w:fldSimple w:instr="${instr}"><w:r><w:rPr><w:noProof/></w:rPr><w:t>${result}</w:t></w:r></w:fldSimple>`;
const grid = '<w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid><w:gridCol w:w="3000"/></w:tblGrid>';
const row = (text: string) => `<w:tr><w:tc><w:tcPr><w:tcW w:w="3000" w:type="dxa"/></w:tcPr><w:p>${t(text)}</w:p></w:tc></w:tr>`;
const inControl = (inner: string) => `<w:sdt><w:sdtPr><w:alias w:val="Rows"/><w:id w:val="7"/></w:sdtPr><w:sdtContent>${inner}</w:sdtContent></w:sdt>`;
/** A content control with an empty properties element. */
const bare = (inner: string) => `<w:sdt><w:sdtPr/><w:sdtContent>${inner}</w:sdtContent></w:sdt>`;
const cell = (content: string) => `<w:tc><w:tcPr><w:tcW w:w="3000" w:type="dxa"/></w:tcPr>${content}</w:tc>`;
/** A drop-down list control, showing its placeholder. */
const choice = (inner: string) =>
  `<w:sdt><w:sdtPr><w:id w:val="9"/><w:showingPlcHdr/><w:dropDownList><w:listItem w:value="Choose an item."/><w:listItem w:displayText="One" w:value="1"/></w:dropDownList></w:sdtPr><w:sdtContent>${inner}</w:sdtContent></w:sdt>`;
const placeholder = (text: string) => `<w:r><w:rPr><w:rStyle w:val="PlaceholderText"/></w:rPr><w:t>${text}</w:t></w:r>`;

/** Where `text` stops being found in `within` character by character in order, or -1. */
function firstMissing(text: string, within: string): number {
  let at = 0;
  for (let i = 0; i < text.length; i += 1) {
    at = within.indexOf(text[i], at) + 1;
    if (at === 0) return i;
  }
  return -1;
}

/** A zero-edit export keeps every character the file had, as the save guard counts them. */
async function expectRoundTripKeepsText(file: Uint8Array, editor: Editor) {
  const out = await exported(editor);
  await expect(new SaveTextGuard(file).check(out, [])).resolves.toBeDefined();
  return out;
}

describe('ruby base text', () => {
  test('shows in reading order and the ruby is written back whole', async () => {
    const file = docxPackage(`<w:p>${t('Capital: ')}${ruby('とうきょう', '東京')}${t('; river: ')}${ruby('かわ', '川')}</w:p>`);
    const editor = await open(file);
    expect(await laidOutText(editor)).toMatch(/^Capital: 東京; river: ?川$/);
    const xml = zipText(await expectRoundTripKeepsText(file, editor), 'word/document.xml')!;
    expect(xml).toMatch(/<w:ruby>.*<w:rt>.*とうきょう.*<\/w:rt>.*<w:rubyBase>.*東京.*<\/w:rubyBase>.*<\/w:ruby>/);
  });

  test('keeps the spaces on both sides, on the page and in the export', async () => {
    const file = docxPackage(`<w:p>${t('A ')}${ruby('とうきょう', '東京')}${t(' B')}</w:p>`);
    const editor = await open(file);
    expect(shownText(editor)).toBe('A  B');
    expect(await laidOutText(editor)).toBe('A 東京 B');
    const xml = zipText(await exported(editor), 'word/document.xml')!;
    expect(xml).toMatch(/>A <\/w:t>.*<w:ruby>.*<\/w:ruby>.*> B<\/w:t>/);
  });

  test('an empty or base-less ruby adds nothing', async () => {
    const file = docxPackage(`<w:p>${t('before')}<w:r><w:ruby><w:rt><w:r><w:t>x</w:t></w:r></w:rt></w:ruby></w:r><w:r><w:ruby><w:rubyBase/></w:ruby></w:r>${t(' after')}</w:p>`);
    expect(await laidOutText(await open(file))).toMatch(/^before ?after$/);
  });
});

describe('simple fields without a handler of their own', () => {
  test.each([
    ['author', ' AUTHOR ', 'Jane Doe'],
    ['date with a picture', 'DATE \\@ &quot;d MMMM yyyy&quot;', '2 January 2020'],
    ['mail merge field', ' MERGEFIELD Telefon ', '«Telefon»'],
    ['file name', 'FILENAME', 'report.docx'],
  ])('%s: the result shows and is written back as a field', async (_label, instr, result) => {
    const file = docxPackage(`<w:p>${t('Value: ')}${field(instr, result)}${t(' (end)')}</w:p>`);
    const editor = await open(file);
    expect(shownText(editor)).toBe(`Value: ${result} (end)`);
    expect(await laidOutText(editor)).toBe(`Value: ${result} (end)`);
    const xml = zipText(await expectRoundTripKeepsText(file, editor), 'word/document.xml')!;
    const keyword = instr.trim().split(/\s+/)[0];
    expect(xml).toMatch(new RegExp(`<w:instrText[^>]*>\\s*${keyword}\\b`));
    expect(xml).toMatch(/w:fldCharType="separate"/);
  });

  test('a field inside a hyperlink shows and is written back', async () => {
    const file = docxPackage(`<w:p><w:hyperlink w:anchor="target">${t('the first ')}${field(' AUTHOR ', 'one')}${t(' here')}</w:hyperlink></w:p>`);
    const editor = await open(file);
    expect(shownText(editor)).toBe('the first one here');
    await expectRoundTripKeepsText(file, editor);
  });

  test('a field without a result adds nothing, and the text around fields stays in order', async () => {
    const file = docxPackage(`<w:p>${t('a')}<w:fldSimple w:instr="AUTHOR"/>${t('b')}${field('TITLE', 'c')}${t('d')}</w:p>`);
    const editor = await open(file);
    expect(shownText(editor)).toBe('abcd');
    await expectRoundTripKeepsText(file, editor);
  });
});

describe('table rows wrapped in content controls', () => {
  test.each([
    ['one of two rows', `<w:tbl>${grid}${row('row one')}${inControl(row('row two'))}</w:tbl>`, 'row onerow two'],
    ['every row (the table used to fail to load)', `<w:tbl>${grid}${inControl(row('only row') + row('second row'))}</w:tbl>`, 'only rowsecond row'],
    ['a control inside a control', `<w:tbl>${grid}${inControl(inControl(row('deep row')))}${row('plain row')}</w:tbl>`, 'deep rowplain row'],
    ['a custom XML element', `<w:tbl>${grid}<w:customXml w:element="item"><w:customXmlPr/>${row('custom row')}</w:customXml></w:tbl>`, 'custom row'],
    ['three controls deep', `<w:tbl>${grid}${inControl(inControl(inControl(row('third level row'))))}${row('plain row')}</w:tbl>`, 'third level rowplain row'],
    ['a cell two controls deep', `<w:tbl>${grid}<w:tr>${inControl(choice(cell(`<w:p>${placeholder('Choose an item.')}</w:p>`)))}</w:tr></w:tbl>`, 'Choose an item.'],
    ['a cell three controls deep in a row two deep', `<w:tbl>${grid}${inControl(inControl(`<w:tr>${inControl(inControl(choice(cell(`<w:p>${t('sample text')}</w:p>`))))}</w:tr>`))}</w:tbl>`, 'sample text'],
    ['a cell in custom XML in a control', `<w:tbl>${grid}<w:tr>${inControl(`<w:customXml w:element="c"><w:customXmlPr/>${cell(`<w:p>${t('custom cell')}</w:p>`)}</w:customXml>`)}</w:tr></w:tbl>`, 'custom cell'],
  ])('%s: shown and written back', async (_label, table, text) => {
    const file = docxPackage(`${table}<w:p>${t('after')}</w:p>`);
    const editor = await open(file);
    expect(shownText(editor)).toBe(`${text}after`);
    expect(await laidOutText(editor)).toBe(`${text}after`);
    const out = await expectRoundTripKeepsText(file, editor);
    expect([...(await readPackageText(out)).parts.values()].join('')).toBe(`${text}after`);
  });

  test('a cell inside nested controls is written back inside the innermost one', async () => {
    const file = docxPackage(`<w:tbl>${grid}<w:tr>${inControl(inControl(choice(cell(`<w:p>${placeholder('Choose an item.')}</w:p>`))))}</w:tr></w:tbl><w:p>${t('after')}</w:p>`);
    const xml = zipText(await expectRoundTripKeepsText(file, await open(file)), 'word/document.xml')!;
    expect(xml).toMatch(/<w:tr\b[^>]*>(<w:trPr>.*?<\/w:trPr>)?<w:sdt><w:sdtPr>(?:(?!<\/w:sdtPr>).)*<w:dropDownList>.*?<\/w:sdtPr><w:sdtContent><w:tc>.*Choose an item\..*<\/w:tc><\/w:sdtContent><\/w:sdt><\/w:tr>/);
  });

  test.each([
    ['a cover page', 'Cover Pages'],
    ['a bibliography', 'Bibliographies'],
  ])('%s built as a table is laid out', async (_label, gallery) => {
    const part = `<w:sdt><w:sdtPr><w:docPartObj><w:docPartGallery w:val="${gallery}"/><w:docPartUnique/></w:docPartObj></w:sdtPr><w:sdtContent>` +
      `<w:p>${t('heading')}</w:p><w:tbl>${grid}${row('plain cell')}<w:tr>${inControl(`<w:tc><w:p>${t('cell in control')}</w:p></w:tc>`)}</w:tr></w:tbl></w:sdtContent></w:sdt>`;
    const file = docxPackage(`${part}<w:p>${t('after')}</w:p>`);
    const editor = await open(file);
    expect(await laidOutText(editor)).toBe('headingplain cellcell in controlafter');
    await expectRoundTripKeepsText(file, editor);
  });

  test.each([
    ['inline, beside text', `<w:p>${t('A ')}<w:sdt><w:sdtPr><w:text/></w:sdtPr><w:sdtContent>${t('inline control')}</w:sdtContent></w:sdt>${t(' B')}</w:p>`, 'A inline control B'],
    ['block, around paragraphs', `${inControl(`<w:p>${t('first')}</w:p><w:p>${t('second')}</w:p>`)}`, 'firstsecond'],
    ['block, around a whole table', `${inControl(`<w:tbl>${grid}${row('in table')}</w:tbl>`)}`, 'in table'],
    ['around a cell', `<w:tbl>${grid}<w:tr>${inControl('<w:tc><w:p>' + t('in cell') + '</w:p></w:tc>')}</w:tr></w:tbl>`, 'in cell'],
    // Properties are all optional: an empty properties element is a control like any other.
    ['empty properties, inline', `<w:p>${t('A ')}${bare(t('inline control'))}${t(' B')}</w:p>`, 'A inline control B'],
    ['empty properties, around paragraphs', bare(`<w:p>${t('first')}</w:p><w:p>${t('second')}</w:p>`), 'firstsecond'],
    ['empty properties, around a table whose first cell begins with a table', bare(`<w:tbl>${grid}<w:tr>${cell(`<w:tbl>${grid}${row('nested cell')}</w:tbl><w:p>${t('outer cell')}</w:p>`)}</w:tr></w:tbl>`), 'nested cellouter cell'],
  ])('%s: shown and written back', async (_label, body, text) => {
    const file = docxPackage(`${body}<w:p>${t('after')}</w:p>`);
    const editor = await open(file);
    expect(shownText(editor)).toBe(`${text}after`);
    await expectRoundTripKeepsText(file, editor);
  });
});

describe('a tracked move', () => {
  const moveTo = (inner: string) =>
    `<w:moveToRangeStart w:id="20" w:author="A" w:date="2024-01-01T00:00:00Z" w:name="move1"/><w:moveTo w:id="21" w:author="A" w:date="2024-01-01T00:00:00Z">${inner}</w:moveTo><w:moveToRangeEnd w:id="20"/>`;
  const insertion = (inner: string) => `<w:ins w:id="22" w:author="B" w:date="2024-01-02T00:00:00Z">${inner}</w:ins>`;
  const deletion = (text: string) => `<w:del w:id="23" w:author="B" w:date="2024-01-02T00:00:00Z"><w:r><w:delText>${text}</w:delText></w:r></w:del>`;
  test.each([
    ['moved text', moveTo(t('moved words')), 'moved words'],
    ['an insertion inside the move', moveTo(`${t('moved ')}${insertion(t('and inserted'))}${t(' words')}`), 'moved and inserted words'],
    ['only an insertion inside the move', moveTo(insertion(t('inserted only'))), 'inserted only'],
    ['a deletion inside the move stays hidden', moveTo(`${t('kept')}${deletion(' dropped')}`), 'kept'],
  ])('%s: laid out in place, spaces around it kept, and the move written back whole', async (_label, move, text) => {
    const file = docxPackage(`<w:p>${t('Before ')}${move}${t(' after.')}</w:p>`);
    const editor = await open(file);
    expect(await laidOutText(editor)).toBe(`Before ${text} after.`);
    const xml = zipText(await expectRoundTripKeepsText(file, editor), 'word/document.xml')!;
    expect(xml).toMatch(/>Before <\/w:t>.*<w:moveTo\b.*<\/w:moveTo>.*> after\.<\/w:t>/);
    if (move.includes('<w:ins')) expect(xml).toMatch(/<w:moveTo\b(?:(?!<\/w:moveTo>).)*<w:ins\b(?:(?!<\/w:moveTo>).)*inserted/);
  });
});

describe('a body without blocks', () => {
  const section = (references: string) => `<w:sectPr>${references}<w:pgSz w:w="12240" w:h="15840"/></w:sectPr>`;
  const footerRef = '<w:footerReference w:type="default" r:id="rId7"/>';
  test.each([
    ['only section properties with a footer reference', '', section(footerRef)],
    ['only section properties', '', section('')],
    ['nothing at all', '', ''],
    ['only a bookmark the engine keeps unseen', '<w:bookmarkStart w:id="0" w:name="only"/><w:bookmarkEnd w:id="0"/>', section(footerRef)],
  ])('%s: opens with one empty paragraph to lay out, written back with the footer', async (_label, body, closing) => {
    const file = docxPackage(body, { section: closing, footer: `<w:p>${t('the footer')}</w:p>` });
    const editor = await open(file);
    const { blocks } = (await toFlowBlocks())(editor.getJSON(), {});
    expect(blocks.filter((block) => (block as { kind?: string }).kind === 'paragraph')).toHaveLength(1);
    const out = await expectRoundTripKeepsText(file, editor);
    const xml = zipText(out, 'word/document.xml')!;
    expect(xml).toMatch(/<w:body>.*<w:p\b.*<\/w:body>/);
    if (closing.includes('footerReference')) {
      expect(xml).toMatch(/<w:sectPr\b(?:(?!<\/w:sectPr>).)*<w:footerReference\b/);
      expect([...(await readPackageText(out)).parts.values()].join('')).toContain('the footer');
    }
  });
});

describe('nested tables', () => {
  // Each level: a table of two cells, the left one holding the next level and
  // the paragraph a cell must end with, the right one a word of its own.
  const nested = (depth: number) => {
    let content = `<w:p>${t('innermost')}</w:p>`;
    for (let level = depth; level >= 1; level -= 1) {
      const pr = level % 2 === 0 ? '<w:tcPr><w:tcW w:w="2500" w:type="pct"/><w:vAlign w:val="center"/></w:tcPr>' : '<w:tcPr><w:tcW w:w="3000" w:type="dxa"/></w:tcPr>';
      content = `<w:tbl>${grid.replace('</w:tblGrid>', '<w:gridCol w:w="3000"/></w:tblGrid>')}<w:tr><w:tc>${pr}${content}<w:p/></w:tc><w:tc>${pr}<w:p>${t(`side${level}`)}</w:p></w:tc></w:tr></w:tbl>`;
    }
    return content;
  };
  test.each([2, 3, 6, 12])('%i levels deep: shown, laid out and written back, each level a table', async (depth) => {
    const file = docxPackage(nested(depth));
    const editor = await open(file);
    const text = `innermost${Array.from({ length: depth }, (_, i) => `side${depth - i}`).join('')}`;
    expect(shownText(editor)).toBe(text);
    expect(await laidOutText(editor)).toBe(text);
    const out = await expectRoundTripKeepsText(file, editor);
    expect([...(await readPackageText(out)).parts.values()].join('')).toBe(text);
    const xml = zipText(out, 'word/document.xml')!;
    expect(xml.split('<w:tbl>').length - 1).toBe(depth);
  });
});

describe('legacy check-box form fields', () => {
  const checkBox = (state: string) =>
    `<w:r><w:fldChar w:fldCharType="begin"><w:ffData><w:name w:val="Check1"/><w:enabled/><w:calcOnExit w:val="0"/><w:checkBox><w:sizeAuto/>${state}</w:checkBox></w:ffData></w:fldChar></w:r>` +
    '<w:r><w:instrText xml:space="preserve"> FORMCHECKBOX </w:instrText></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>';
  test.each([
    ['not ticked', '<w:default w:val="0"/>', '☐'],
    ['ticked by default', '<w:default w:val="1"/>', '☒'],
    ['default without a value', '<w:default/>', '☒'],
    ['ticked over an unticked default', '<w:default w:val="0"/><w:checked/>', '☒'],
    ['unticked over a ticked default', '<w:default w:val="1"/><w:checked w:val="0"/>', '☐'],
    ['no state at all', '', '☐'],
  ])('%s: drawn as its box, and the field written back as it was', async (_label, state, box) => {
    const file = docxPackage(`<w:p>${t('agree ')}${checkBox(state)}${t(' end')}</w:p>`);
    const editor = await open(file);
    expect(await laidOutText(editor)).toBe(`agree ${box} end`);
    const xml = zipText(await expectRoundTripKeepsText(file, editor), 'word/document.xml')!;
    expect(xml).not.toMatch(/[☐☒]/);
    expect(xml).toMatch(/<w:fldChar w:fldCharType="begin"><w:ffData>.*<w:checkBox>.*<\/w:checkBox>.*FORMCHECKBOX.*w:fldCharType="end"/);
  });

  test('a field begin without check-box data adds nothing', async () => {
    const file = docxPackage(`<w:p>${t('a')}<w:r><w:fldChar w:fldCharType="begin"><w:ffData><w:name w:val="Text1"/><w:textInput/></w:ffData></w:fldChar></w:r><w:r><w:instrText> FORMTEXT </w:instrText></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>${t('b')}</w:p>`);
    expect(await laidOutText(await open(file))).toBe('ab');
  });
});

describe('corpus documents', () => {
  const corpus = docxCorpus();
  const poi = join(fixturesDir, 'docx-poi');
  beforeEach(({ skip }) => {
    if (corpus === null) skip();
  });
  const read = (name: string) => new Uint8Array(readFileSync(join(poi, name)));

  test('61470.docx shows 東京 and its export keeps the ruby', async () => {
    const file = read('61470.docx');
    const editor = await open(file);
    expect(await laidOutText(editor)).toContain('東京');
    const xml = zipText(await expectRoundTripKeepsText(file, editor), 'word/document.xml')!;
    expect(xml).toMatch(/<w:rubyBase>.*東京/);
  });

  test('52449.docx shows its mail merge fields, and its export keeps them', async () => {
    const file = read('52449.docx');
    const editor = await open(file);
    const shown = shownText(editor);
    expect(shown).toContain('«Telefon»');
    expect(shown).toContain('Du, «Fornavn» «Efternavn», tiltræder');
    await expectRoundTripKeepsText(file, editor);
  });

  test('form_footnotes.docx draws a box for each of its check-box fields, and its export keeps them', async () => {
    const file = read('form_footnotes.docx');
    const editor = await open(file);
    const fields = (zipText(file, 'word/document.xml')!.match(/FORMCHECKBOX/g) ?? []).length;
    expect(fields).toBeGreaterThan(0);
    expect((await laidOutText(editor)).match(/[☐☒]/g)?.length).toBe(fields);
    const xml = zipText(await expectRoundTripKeepsText(file, editor), 'word/document.xml')!;
    expect((xml.match(/FORMCHECKBOX/g) ?? []).length).toBe(fields);
  });

  test.each(['55966.docx', 'Bug54849.docx', 'Bug54771a.docx'])('%s: every content control’s text shows and is written back', async (name) => {
    const file = read(name);
    const editor = await open(file);
    const body = (await readPackageText(file)).parts.get('word/document.xml') ?? '';
    const squeeze = (text: string) => text.replace(/\s+/g, '');
    expect(squeeze(shownText(editor))).toBe(squeeze(body));
    // The page adds note marks of its own; every character of the file must still be there, in order.
    const laid = squeeze(await laidOutText(editor));
    expect(firstMissing(squeeze(body), laid), `laid out: ${laid}`).toBe(-1);
    await expectRoundTripKeepsText(file, editor);
  });
});
