// @vitest-environment node
// A long document's first pages come from the first blocks of its main part,
// converted while the rest of the part is still being parsed; the whole
// document's conversion then goes on from there. For every corpus document,
// written constructs, broken documents and the long generated ones (the
// thresholds lowered so that each is read in many rounds), that conversion
// gives what the conversion in one go gives, and each document of first
// blocks it shows is the whole document's first blocks. The XML reader tells
// of each element that closes and hands out the tree as far as it is built.
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { Editor } from 'superdoc/super-editor';
import { generatedContractDocument, generatedLargeContractDocument } from '../../../../../bench/engine/documents.mjs';
import { docxPackage } from '../docxPackage';
import { docxCorpus } from '../fixtures';
import { comparable, corpusFiles, expectSame, fieldRuns, outcome, run$ } from './buildsCompared';

vi.setConfig({ testTimeout: 900_000 });

const corpus = docxCorpus();
beforeEach(({ skip }) => {
  if (corpus === null) skip();
});

type Steps<T = unknown> = Generator<unknown, T, unknown>;
type Lib = {
  xml2json(xml: string, options: null, spaces: number): string;
  xml2jsSteps(
    xml: string,
    options: null,
    limits: { chunkLength: number; onClose?: (depth: number, parent: { name?: string }, position: number) => void },
  ): Steps<{ result: unknown; clean: boolean }>;
};
type Converter = Record<string, unknown> & { parseFromXmlSteps(options?: { firstBlocks?: boolean }): Steps };
type ConverterClass = (new (params?: object) => Converter) & Record<string, number>;
type DocumentNode = { toJSON(): unknown; childCount: number; child(i: number): unknown };
type CreateDocument = ((converter: Converter, schema: unknown, editor: Editor) => DocumentNode) & {
  steps(converter: Converter, schema: unknown, editor: Editor): Steps<DocumentNode>;
};

const chunks = resolve(__dirname, '../../node_modules/superdoc/dist/chunks');
const exported = (file: string, name: string) => {
  const alias = new RegExp(`\\b${name} as (\\w+)`).exec(readFileSync(join(chunks, file), 'utf8').slice(-30_000))?.[1];
  if (!alias) throw new Error(`the engine no longer exports ${name} from ${file}`);
  return alias;
};
async function engine() {
  const converterChunk = await import(join(chunks, 'SuperConverter-C_k6Kyxn.es.js'));
  const xmlChunk = await import(join(chunks, 'xml-js-CqGKpaft.es.js'));
  return {
    SuperConverter: converterChunk[exported('SuperConverter-C_k6Kyxn.es.js', 'SuperConverter')] as ConverterClass,
    createDocument: converterChunk[exported('SuperConverter-C_k6Kyxn.es.js', 'createDocument')] as CreateDocument,
    lib: xmlChunk[exported('xml-js-CqGKpaft.es.js', 'require_lib')]() as Lib,
  };
}

function run<T>(steps: Steps<T>): T {
  for (;;) {
    const next = steps.next();
    if (next.done) return next.value;
  }
}
/** Runs steps as a build in slices runs them: a promise a step yields is waited for and its answer handed to the next. */
async function runWaiting<T>(steps: Steps<T>): Promise<T> {
  let answer: unknown;
  for (;;) {
    const next = steps.next(answer);
    answer = undefined;
    if (next.done) return next.value;
    if (next.value && typeof (next.value as Promise<unknown>).then === 'function') answer = await next.value;
  }
}


const sectPr = (w: number, h: number, extra = '') => `<w:sectPr>${extra}<w:pgSz w:w="${w}" w:h="${h}"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="720" w:footer="720" w:gutter="0"/></w:sectPr>`;
const tracked = (n: number) =>
  `<w:p><w:del w:id="${2 * n}" w:author="A" w:date="2024-01-01T00:00:00Z"><w:r><w:delText>gone ${n}</w:delText></w:r></w:del><w:ins w:id="${2 * n + 1}" w:author="A" w:date="2024-01-01T00:00:00Z">${run$(`new ${n}`)}</w:ins></w:p>`;
// Blocks the rounds must not cut wrongly: fields open across paragraphs, tracked
// changes paired across runs, sections ending in paragraphs (of other page
// sizes, one with a tracked change of its properties), comments, footnotes,
// custom XML, content controls, tables, numbered paragraphs and blank text.
const roundsBody = (n: number) =>
  [
    `<w:p>${run$(`paragraph ${n} `)}${fieldRuns('PAGE', '1')}</w:p>`,
    `<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> DATE </w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r></w:p><w:p>${run$('across paragraphs')}<w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>`,
    tracked(n),
    `<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr></w:pPr>${run$(`item ${n}`)}</w:p>`,
    `<w:p>${run$(' ')}<w:r><w:t> </w:t></w:r></w:p>`,
    `<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid><w:gridCol w:w="3000"/></w:tblGrid><w:tr><w:tc><w:p>${run$(`cell ${n}`)}</w:p></w:tc></w:tr></w:tbl>`,
    `<w:p><w:commentRangeStart w:id="1"/>${run$('commented')}<w:commentRangeEnd w:id="1"/><w:r><w:commentReference w:id="1"/></w:r><w:r><w:footnoteReference w:id="2"/></w:r></w:p>`,
    `<w:customXml w:element="c"><w:customXmlPr/><w:p>${run$('in custom XML')}</w:p></w:customXml>`,
    `<w:sdt><w:sdtPr><w:id w:val="${n}"/></w:sdtPr><w:sdtContent><w:p>${run$('in a control')}</w:p></w:sdtContent></w:sdt>`,
    n % 3 === 2
      ? `<w:p><w:pPr>${sectPr(12240 + n, 15840, n % 2 ? '<w:sectPrChange w:id="9" w:author="A"><w:sectPr><w:pgSz w:w="1000" w:h="2000"/></w:sectPr></w:sectPrChange>' : '')}</w:pPr>${run$('a section ends here')}</w:p>`
      : `<w:p>${run$('x'.repeat(200))}</w:p>`,
  ].join('');
const NUMBERING =
  '<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%1."/></w:lvl></w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>';
const CLOSING = sectPr(11906, 16838, '<w:headerReference w:type="default" r:id="rId1"/><w:footerReference w:type="first" r:id="rId7"/><w:titlePg/>');
const roundsDocument = (copies: number, section = CLOSING) =>
  docxPackage(Array.from({ length: copies }, (_, n) => roundsBody(n)).join(''), {
    section,
    header: `<w:p>${run$('the header ')}${fieldRuns('PAGE', '1')}</w:p>`,
    footer: `<w:p>${run$('the first footer')}</w:p>`,
    numbering: NUMBERING,
    comments: `<w:comment w:id="1" w:author="A" w:date="2024-01-01T00:00:00Z"><w:p>${run$('a comment')}</w:p></w:comment>`,
    footnotes: `<w:footnote w:id="2"><w:p>${run$('a note ')}${fieldRuns('PAGE', '2')}</w:p></w:footnote>`,
  });
const broken: [string, Uint8Array][] = [
  ['a table without rows', docxPackage(`<w:tbl></w:tbl><w:p>${run$('after')}</w:p>`.repeat(40))],
  ['a comment without an id', docxPackage(`<w:p>${run$('x')}</w:p>`.repeat(40), { comments: '<w:comment/>' })],
  ['an unclosed paragraph', docxPackage(`<w:p>${run$('x')}</w:p>`.repeat(40) + `<w:p>${run$('x')}`)],
  ['two bodies', docxPackage(`<w:p>${run$('x')}</w:p>`.repeat(40) + `</w:body><w:body><w:p>${run$('second body')}</w:p>`)],
  ['a field never closed', docxPackage(`<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> REF a </w:instrText></w:r></w:p>` + `<w:p>${run$('y')}</w:p>`.repeat(40))],
  ['no section properties', docxPackage(`<w:p>${run$('x')}</w:p>`.repeat(40))],
  ['section properties mid-body', docxPackage(`<w:p>${run$('x')}</w:p>`.repeat(20) + sectPr(10000, 12000) + `<w:p>${run$('y')}</w:p>`.repeat(20))],
];

const CONVERTER_FIELDS = [
  'numbering', 'pageStyles', 'linkedStyles', 'comments', 'footnotes', 'endnotes', 'translatedNumbering', 'translatedLinkedStyles',
  'inlineDocumentFonts', 'themeColors', 'importDiagnostics', 'savedTagsToRestore', 'convertedXml', 'documentAttributes', 'declaration',
  'documentGuid', 'documentInternalId', 'initialJSON', 'headers', 'footers', 'headerIds', 'footerIds', 'footnoteProperties', 'viewSetting',
  'documentOrigin', 'commentThreadingProfile', 'importedBodyHasHeaderRef', 'importedBodyHasFooterRef', 'bibliographyPart', 'docHiglightColors',
  'trackedChangeIdMap',
];

async function prepared(bytes: Uint8Array) {
  const [docx, , mediaFiles, fonts] = (await Editor.loadXmlData(Buffer.from(bytes), true)) as unknown as [object[], unknown, object, object];
  let editor: Editor | null = null;
  try {
    editor = await Editor.open(Buffer.from(bytes), { isHeadless: true, telemetry: { enabled: false } });
  } catch {
    // it fails to load: only the parse is compared
  }
  return { params: { docx, media: mediaFiles, fonts, debug: true, fileSource: Buffer.from(bytes) }, editor };
}

// The thresholds lowered so that every document is read in many rounds.
let restore: (() => void) | null = null;
async function lowered({ minPart = 0, part = 600, chunk = 500 } = {}) {
  const { SuperConverter } = await engine();
  const before = ['FIRST_PAGES_MIN_PART_LENGTH', 'FIRST_PAGES_PART_LENGTH', 'FIRST_PAGES_PARSE_CHUNK_LENGTH'].map((key) => [key, SuperConverter[key]] as const);
  expect(before.every(([, value]) => typeof value === 'number')).toBe(true);
  SuperConverter.FIRST_PAGES_MIN_PART_LENGTH = minPart;
  SuperConverter.FIRST_PAGES_PART_LENGTH = part;
  SuperConverter.FIRST_PAGES_PARSE_CHUNK_LENGTH = chunk;
  restore = () => {
    for (const [key, value] of before) SuperConverter[key] = value;
  };
}
afterEach(() => {
  restore?.();
  restore = null;
});

type Shown = { json: { content: unknown[]; attrs: Record<string, unknown> }; carried: number; pageStyles: unknown; headers: unknown };

/** The conversion in one go, and the one that shows first pages (each shown document noted, then more asked for), of one document. */
async function bothConversions(bytes: Uint8Array, { more = (): boolean => true }: { more?: () => boolean } = {}) {
  const { SuperConverter, createDocument } = await engine();
  const { params, editor } = await prepared(bytes);
  const events: string[][] = [];
  editor?.on('exception', ({ error }: { error: Error }) => events.at(-1)!.push(String(error?.message)));
  const shown: Shown[] = [];
  const build = (firstPages: boolean) => {
    events.push([]);
    let converter: Converter | null = null;
    const made = outcome(() => {
      if (!firstPages) converter = new SuperConverter(params);
      else {
        converter = new SuperConverter({ ...params, deferParse: true });
        run(converter.parseFromXmlSteps({ firstBlocks: true }));
      }
      // without an editor (the document does not open), the rest of the main part's parse fails as the parse in one go did
      const open = converter.documentPartParse as { advance(enough: () => boolean): Steps } | null;
      if (!editor && open) run(open.advance(() => false));
      if (!editor) return null;
      if (!firstPages) return createDocument(converter, editor.schema, editor).toJSON();
      const own = editor as unknown as Record<string, unknown>;
      own.firstPagesSteps = function* (json: Shown['json'], carried: number) {
        const c = converter as Converter;
        shown.push({ json: JSON.parse(JSON.stringify(json)), carried, pageStyles: c.pageStyles, headers: c.headers });
        yield;
        return more() ? false : true;
      };
      own.takeFirstPages = () => null;
      try {
        const made = run(createDocument.steps(converter, editor.schema, editor)).toJSON();
        // a part that does not parse fails the build as its parse did (the editor throws the error)
        if (converter.documentPartParseError) throw converter.documentPartParseError;
        return made;
      } finally {
        delete own.firstPagesSteps;
        delete own.takeFirstPages;
      }
    });
    const fields = converter && 'value' in (made as object) ? Object.fromEntries(CONVERTER_FIELDS.map((field) => [field, (converter as Converter)[field]])) : null;
    return { made, result: comparable({ made, fields, events: events.at(-1) }), converter: converter as Converter | null };
  };
  const oneGo = build(false);
  const firstPages = build(true);
  // each block shown as the document node has it (the node made of its JSON)
  const schema = editor?.schema as unknown as { nodeFromJSON(json: unknown): { toJSON(): unknown } } | undefined;
  for (const round of shown) round.json.content = round.json.content.map((block) => (outcome(() => schema!.nodeFromJSON(block).toJSON()) as { value?: unknown }).value ?? block);
  editor?.destroy();
  return { oneGo, firstPages, shown };
}

/** How many of a shown document's blocks are the whole document's first blocks, and how many it has. */
function matchingBlocks(shown: Shown, whole: { content: unknown[] }) {
  let same = 0;
  const blocks = shown.json.content;
  while (same < blocks.length && comparable(blocks[same]).text === comparable(whole.content[same]).text) same += 1;
  return { same, of: blocks.length };
}

describe('the conversion that shows first pages', () => {
  test('each corpus document, written documents and broken ones: it gives what the conversion in one go gives, and shows the whole document\'s first blocks', async () => {
    await lowered();
    const cases: [string, () => Uint8Array][] = [
      ...corpusFiles(),
      ['rounds', () => roundsDocument(12)],
      ['rounds, no closing section properties', () => roundsDocument(12, '')],
      ...broken.map(([name, bytes]): [string, () => Uint8Array] => [name, () => bytes]),
    ];
    let withRounds = 0;
    let blocksShown = 0;
    const cutShort: string[] = [];
    for (const [name, bytes] of cases) {
      let both;
      try {
        both = await bothConversions(bytes());
      } catch (error) {
        expect(String(error), name).toMatch(/zip|password|encrypt|End of data/i);
        continue;
      }
      expectSame(both.firstPages.result, both.oneGo.result, name);
      const whole = (both.oneGo.made as { value?: { content: unknown[] } }).value;
      // (a document whose whole conversion fails, its comments' say, opens empty as before; its first pages were its first blocks)
      if (!whole || both.shown.length === 0 || both.oneGo.converter?.pageStyles == null) continue;
      withRounds += both.shown.length > 2 ? 1 : 0;
      for (const shown of both.shown) {
        const { same, of } = matchingBlocks(shown, whole);
        blocksShown += same;
        // the last block shown may be one the blocks after it change (a list's last item, say); never more than that
        if (same < of - 1) cutShort.push(`${name}: ${same} of ${of}`);
        // What the first pages are shown with is what the whole document is shown with. Not for a body whose own section properties stand before its end (the
        // body's are taken from its end until the part is parsed; the whole layout corrects them).
        if (name === 'section properties mid-body') continue;
        expectSame(comparable(shown.pageStyles), comparable(both.oneGo.converter!.pageStyles), `${name}: page styles`);
        expectSame(comparable(shown.headers), comparable(both.oneGo.converter!.headers), `${name}: headers`);
      }
    }
    expect(cutShort).toEqual([]);
    expect(withRounds).toBeGreaterThan(20);
    expect(blocksShown).toBeGreaterThan(2000);
  });

  test('the first blocks are shown in the section they lie in', async () => {
    await lowered();
    const { shown, oneGo } = await bothConversions(roundsDocument(12));
    expect(shown.length).toBeGreaterThan(5);
    const whole = (oneGo.made as { value: { content: { attrs?: { paragraphProperties?: { sectPr?: unknown } } }[] } }).value;
    const sizes = new Set<string>();
    for (const { json } of shown) {
      // the section of the blocks after the last one that ends a section is the next one in the document
      const size = ((json.attrs.bodySectPr as { elements: { name: string; attributes?: Record<string, string> }[] }).elements.find((e) => e.name === 'w:pgSz')?.attributes ?? {})['w:w'];
      sizes.add(size);
      const ends = whole.content
        .map((block, index) => ({ index, sectPr: block.attrs?.paragraphProperties?.sectPr as { elements: { name: string; attributes: Record<string, string> }[] } | undefined }))
        .filter(({ sectPr: s }) => s);
      const next = ends.find(({ index }) => index >= json.content.length);
      const expected = next ? next.sectPr!.elements.find((e) => e.name === 'w:pgSz')!.attributes['w:w'] : '11906';
      expect(size).toBe(expected);
    }
    expect(sizes.size).toBeGreaterThan(2);
  });

  test.each([
    ['the contract', () => generatedContractDocument(), 200 * 1024],
    ['the large contract', () => generatedLargeContractDocument(), 2 * 1024 * 1024],
  ])('%s: it gives what the conversion in one go gives, showing its first blocks as they come', async (name, make, part) => {
    await lowered({ minPart: 0, part: 16 * 1024, chunk: 8 * 1024 });
    let rounds = 0;
    const { oneGo, firstPages, shown } = await bothConversions(make(), { more: () => (rounds += 1) < 4 });
    expectSame(firstPages.result, oneGo.result, name);
    const whole = (oneGo.made as { value: { content: unknown[] } }).value;
    expect(shown.length).toBe(4);
    for (const [at, round] of shown.entries()) {
      const { same, of } = matchingBlocks(round, whole);
      expect(same, `${name}, round ${at}`).toBeGreaterThanOrEqual(of - 1);
      expect(of).toBeGreaterThan(0);
      // each round's unchanged first blocks are told
      if (at > 0) expect(round.carried).toBeGreaterThanOrEqual(matchingBlocks(shown[at - 1], whole).same - 1);
    }
    expect(part).toBeGreaterThan(0);
  });

  test('the whole document\'s node takes the first blocks\' nodes made for the first pages', async () => {
    await lowered({ minPart: 0, part: 4096, chunk: 4096 });
    const { SuperConverter, createDocument } = await engine();
    const bytes = roundsDocument(30);
    const { params, editor } = await prepared(bytes);
    const plain = createDocument(new SuperConverter(params), editor!.schema, editor!);
    const converter = new SuperConverter({ ...params, deferParse: true });
    run(converter.parseFromXmlSteps({ firstBlocks: true }));
    const states: { doc: { childCount: number; toJSON(): unknown } }[] = [];
    const options = editor!.options as Record<string, unknown>;
    options.firstPages = { show: async (state: (typeof states)[number]) => (states.push(state), states.length >= 3) };
    const own = editor as unknown as Record<string, (...args: unknown[]) => unknown>;
    const take = own.takeFirstPages.bind(editor);
    let taken: { doc: DocumentNode; count: number } | null = null;
    own.takeFirstPages = (count: unknown) => (taken = take(count) as typeof taken);
    try {
      const made = await runWaiting(createDocument.steps(converter, editor!.schema, editor!));
      expect(states.length).toBe(3);
      // a state of the first blocks, after the load passes
      expect(states[2].doc.childCount).toBeGreaterThan(states[0].doc.childCount);
      expectSame(comparable(made.toJSON()), comparable(plain.toJSON()));
      expect(taken).not.toBeNull();
      expect(taken!.count).toBeGreaterThan(10);
      for (let i = 0; i < taken!.count; i += 1) expect(made.child(i)).toBe(taken!.doc.child(i));
    } finally {
      delete options.firstPages;
      delete (own as Record<string, unknown>).takeFirstPages;
      editor?.destroy();
    }
  });

  test('a main part below the length is parsed whole, as before, and nothing is shown', async () => {
    const { SuperConverter } = await engine();
    expect(SuperConverter.FIRST_PAGES_MIN_PART_LENGTH).toBeGreaterThanOrEqual(64 * 1024);
    const { shown, oneGo, firstPages } = await bothConversions(roundsDocument(3));
    expectSame(firstPages.result, oneGo.result);
    expect(shown).toEqual([]);
  });
});

describe('the XML reader in steps', () => {
  test('tells of each element that closes, and hands out the tree as far as it is built', async () => {
    const { lib } = await engine();
    const text = `<?xml version="1.0"?><w:document xmlns:w="w"><w:body>${'<w:p><w:r><w:t>abc</w:t></w:r></w:p>'.repeat(200)}<w:sectPr/></w:body></w:document>`;
    const closed: [number, string, number][] = [];
    const steps = lib.xml2jsSteps(text, null, { chunkLength: 97, onClose: (depth, parent, position) => closed.push([depth, String(parent?.name), position]) });
    const trees = new Set<unknown>();
    let next;
    for (next = steps.next(); !next.done; next = steps.next()) trees.add(next.value);
    const { result, clean } = next.value as { result: unknown; clean: boolean };
    expect(clean).toBe(true);
    expect(result).toStrictEqual(JSON.parse(lib.xml2json(text, null, 2)));
    // one tree, handed out at every yield as far as it is built
    expect([...trees]).toEqual([result]);
    const blocks = closed.filter(([depth, parent]) => depth === 2 && parent === 'w:body');
    expect(blocks.length).toBe(201);
    // where each block ends in the text
    for (const [, , position] of blocks) expect(text.slice(0, position)).toMatch(/(<\/w:p>|<w:sectPr\/>)$/);
    expect(closed.length).toBe(200 * 3 + 1 + 2);
  });
});
