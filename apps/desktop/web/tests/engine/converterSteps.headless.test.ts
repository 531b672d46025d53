// @vitest-environment node
// The converter's part of a long document's build (the XML parse, the
// conversion into the editor's document, the document node) written as steps
// that a build in slices runs with the page given back between them. Run at
// once or a step at a time, they give the same document, the same converter
// fields and the same `exception` events, for every corpus document, long
// generated ones and broken ones; two builds taken in turns do not disturb
// each other. The parse in steps keeps the tree it read only where that tree
// is the one the old trip through JSON text gave, and the conversion copies
// about one element per paragraph instead of every element at every depth.
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { Editor } from 'superdoc/super-editor';
import { generatedContractDocument, generatedLargeContractDocument, generatedTableHeavyDocument } from '../../../../../bench/engine/documents.mjs';
import { docxPackage } from '../docxPackage';
import { docxCorpus, fixturesDir } from '../fixtures';
import { comparable, corpusFiles, expectSame, fieldRuns, outcome, run$ } from './buildsCompared';
import { zipEntries } from './zip';

// Converting the large generated document several times is slow on a busy machine.
vi.setConfig({ testTimeout: 900_000 });

const corpus = docxCorpus();
beforeEach(({ skip }) => {
  if (corpus === null) skip();
});

type Steps<T = unknown> = Generator<undefined, T, undefined>;
type Lib = {
  xml2json(xml: string, options: null, spaces: number): string;
  xml2jsSteps(xml: string, options: null, limits: { chunkLength: number; maxDepth?: number }): Steps<{ result: unknown; clean: boolean }>;
};
type Converter = Record<string, unknown> & {
  parseFromXmlSteps(): Steps;
  parseXmlToJson(xml: string): unknown;
  parseXmlToJsonSteps(xml: string): Steps;
  getSchema(editor: Editor): unknown;
};
type ConverterClass = (new (params?: object) => Converter) & { XML_PARSE_CHUNK_LENGTH: number; copyPartSteps(part: unknown): Steps };
type DocumentNode = { toJSON(): unknown; childCount: number };
type CreateDocument = ((converter: Converter, schema: unknown, editor: Editor) => DocumentNode) & {
  steps(converter: Converter, schema: unknown, editor: Editor): Steps<DocumentNode>;
};

// The package does not export these by name; they are taken from the chunks
// the engine itself loads.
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

/** Runs steps to their end, counting the yields and noting the longest stretch between two. */
function counted<T>(steps: Steps<T>): { value: T; yields: number; longestMs: number } {
  let yields = 0;
  let longestMs = 0;
  let at = performance.now();
  for (;;) {
    const next = steps.next();
    const now = performance.now();
    longestMs = Math.max(longestMs, now - at);
    at = now;
    if (next.done) return { value: next.value, yields, longestMs };
    yields += 1;
  }
}
const run = <T>(steps: Steps<T>) => counted(steps).value;



const W_NS = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
const partsOf = (bytes: Uint8Array): [string, string][] => {
  try {
    return [...zipEntries(bytes)].filter(([name]) => /\.(xml|rels)$/i.test(name)).map(([name, data]) => [name, new TextDecoder().decode(data)]);
  } catch {
    return [];
  }
};

// Parts written to reach what real documents rarely hold: the line and
// paragraph separators, entities, CDATA, comments, processing instructions,
// a document type, a byte order mark, texts and attributes longer than the
// parser's buffer, and the broken ones (each must fail, or parse, as before).
const long = 'x'.repeat(200_000);
const edgeParts: [string, string, 'clean' | 'not clean'][] = [
  ['separators', `<?xml version="1.0"?><w:document ${W_NS}><w:t>a\u2028b\u2029c</w:t><w:t a="\u2028"/></w:document>`, 'clean'],
  ['entities', `<r><t>&amp;&lt;&gt;&quot;&apos;&#x2028;&#65;&#x1F600;</t><t a="&amp;&#10;&lt;"/></r>`, 'clean'],
  ['CDATA, comments, instructions', `<?xml version="1.0"?><!-- head --><?pi body?><r><![CDATA[<not a tag> ]] ]]><!--c--><?mso-application progid="Word.Document"?><t>x</t></r><!-- tail -->`, 'clean'],
  ['a document type', `<!DOCTYPE r><r><t>x</t></r>`, 'clean'],
  ['a byte order mark', `\ufeff<?xml version="1.0"?><r/>`, 'clean'],
  ['long texts and attributes', `<r><t>${long}</t><t a="${long}"/><![CDATA[${long}]]><!--${long}--></r>`, 'clean'],
  ['white space between elements', `<r>\n  <t> </t>\n\t<u>  a  </u>\r\n</r>\n`, 'clean'],
  ['nothing', '', 'clean'],
  ['an unknown entity', `<r><t>&nbsp;&bogus;</t></r>`, 'not clean'],
  ['an unclosed element', `<r><t>x</t>`, 'not clean'],
  ['a wrong closing tag', `<r><t>x</u></r>`, 'not clean'],
  ['text after the root', `<r/>tail`, 'not clean'],
  ['a comment never closed', `<r/><!-- never`, 'not clean'],
  ['two roots', `<r/><s/>`, 'clean'],
  ['a bad attribute', `<r 1a="x"/>`, 'not clean'],
  ['deep nesting', `${'<a>'.repeat(600)}${'</a>'.repeat(600)}`, 'clean'],
];

describe('the parse in steps', () => {
  test('every part of every corpus document and each written part parse to the tree the trip through JSON gave', async () => {
    const { lib } = await engine();
    const parts: [string, string][] = [
      ...corpusFiles().flatMap(([file, bytes]) => partsOf(bytes()).map(([name, text]): [string, string] => [`${file}:${name}`, text])),
      ...edgeParts.map(([name, text]): [string, string] => [name, text]),
    ];
    expect(parts.length).toBeGreaterThan(500);
    let compared = 0;
    for (const [name, text] of parts) {
      const before = outcome(() => JSON.parse(lib.xml2json(text, null, 2)));
      for (const chunkLength of [7, 4096, 128 * 1024]) {
        const { result, clean } = run(lib.xml2jsSteps(text, null, { chunkLength }));
        const edge = edgeParts.find(([edgeName]) => edgeName === name);
        if (edge) expect([name, chunkLength, clean ? 'clean' : 'not clean']).toEqual([name, chunkLength, edge[2]]);
        else expect([name, chunkLength, clean]).toEqual([name, chunkLength, 'value' in (before as object)]);
        if (!clean) continue;
        expect(before, name).toHaveProperty('value');
        expect(result, `${name} in chunks of ${chunkLength}`).toStrictEqual((before as { value: unknown }).value);
        expect(JSON.stringify(result), `${name} in chunks of ${chunkLength}`).toBe(JSON.stringify((before as { value: unknown }).value));
        compared += 1;
      }
    }
    expect(compared).toBeGreaterThan(1500);
  });

  test('the converter keeps the tree it parsed in steps, and parses a part the steps cannot vouch for as before, failing where it failed', async () => {
    const { SuperConverter } = await engine();
    const converter = new SuperConverter();
    const parts = [...edgeParts.map(([name, text]) => [name, text]), ['elements past the depth kept', `${'<a>'.repeat(520)}x${'</a>'.repeat(520)}`]];
    const failed: string[] = [];
    for (const [name, text] of parts) {
      const steps = outcome(() => run(converter.parseXmlToJsonSteps(text)));
      expect([name, steps]).toStrictEqual([name, outcome(() => converter.parseXmlToJson(text))]);
      if ('threw' in (steps as object)) failed.push(name);
    }
    expect(failed).toEqual(expect.arrayContaining(['an unknown entity', 'an unclosed element', 'a wrong closing tag', 'text after the root']));
    // a long part is parsed a chunk at a time
    const longPart = edgeParts.find(([name]) => name === 'long texts and attributes')![1];
    expect(counted(converter.parseXmlToJsonSteps(longPart)).yields).toBe(Math.ceil(longPart.length / SuperConverter.XML_PARSE_CHUNK_LENGTH) - 1);
  });

  // An object that loses a key is kept by the script engine in its slow form
  // (a dictionary), slower to read and to copy: the trip through JSON text gave
  // every element the fast form, and the tree the steps keep must have it too.
  test('the elements of the tree parsed in steps are in the script engine\'s fast form', async () => {
    const alias = exported('xml-js-CqGKpaft.es.js', 'require_lib');
    const text = new TextDecoder().decode(zipEntries(generatedContractDocument()).get('word/document.xml')!);
    const script = `
      const lib = (await import(${JSON.stringify(join(chunks, 'xml-js-CqGKpaft.es.js'))})).${alias}();
      const text = (await import('node:fs')).readFileSync(0, 'utf8');
      const steps = lib.xml2jsSteps(text, null, { chunkLength: 4096 });
      let next;
      do next = steps.next(); while (!next.done);
      let elements = 0, slow = 0;
      const pending = [next.value.result];
      while (pending.length) {
        const node = pending.pop();
        elements += 1;
        if (!%HasFastProperties(node)) slow += 1;
        for (const child of node.elements ?? []) pending.push(child);
      }
      console.log(JSON.stringify({ clean: next.value.clean, elements, slow }));`;
    const { execFileSync } = await import('node:child_process');
    const out = execFileSync(process.execPath, ['--allow-natives-syntax', '--input-type=module', '-e', script], { input: text, encoding: 'utf8', maxBuffer: 1 << 20 });
    const { clean, elements, slow } = JSON.parse(out.trim().split('\n').at(-1)!);
    expect(clean).toBe(true);
    expect(elements).toBeGreaterThan(10_000);
    expect(slow).toBe(0);
  });

  test('two parses in steps taken in turns, with a parse in one go between their chunks, each give their own tree', async () => {
    const { lib } = await engine();
    const [first, second] = ['tbl-props.docx', 'sty-known-styles.docx'].map((file) => zipEntries(readFileSync(join(fixturesDir, 'docx', file))).get('word/document.xml')!);
    const texts = [new TextDecoder().decode(first), new TextDecoder().decode(second)];
    const alone = texts.map((text) => JSON.parse(lib.xml2json(text, null, 2)));
    const steps = texts.map((text) => lib.xml2jsSteps(text, null, { chunkLength: 64 }));
    const results: unknown[] = [undefined, undefined];
    let turns = 0;
    while (results.some((r) => r === undefined)) {
      steps.forEach((s, i) => {
        if (results[i] !== undefined) return;
        const next = s.next();
        if (next.done) results[i] = next.value;
        expect(JSON.parse(lib.xml2json('<between a="1"><x/></between>', null, 2))).toEqual({ elements: [{ type: 'element', name: 'between', attributes: { a: '1' }, elements: [{ type: 'element', name: 'x' }] }] });
      });
      turns += 1;
    }
    expect(turns).toBeGreaterThan(20);
    expect(results).toStrictEqual(alone.map((result) => ({ result, clean: true })));
  });
});

describe('the copy of a parsed part in steps', () => {
  // carbonCopy: a trip through JSON text, nothing for what JSON cannot write.
  const carbonCopy = (value: unknown) => {
    if (!value) return undefined;
    try {
      return JSON.parse(JSON.stringify(value));
    } catch {
      return undefined;
    }
  };
  test('every part of every corpus document, the large contract and values JSON treats its own way are copied as carbonCopy copies them', async () => {
    const { SuperConverter } = await engine();
    const converter = new SuperConverter();
    const trees: [string, unknown][] = corpusFiles().flatMap(([file, bytes]) =>
      partsOf(bytes()).flatMap(([name, text]): [string, unknown][] => {
        const tree = outcome(() => converter.parseXmlToJson(text)) as { value?: unknown };
        return 'value' in tree ? [[`${file}:${name}`, tree.value]] : [];
      }),
    );
    const large = zipEntries(generatedLargeContractDocument());
    for (const name of ['word/document.xml', 'word/styles.xml']) trees.push([`large:${name}`, converter.parseXmlToJson(new TextDecoder().decode(large.get(name)!))]);
    const cycle: Record<string, unknown> = { elements: [] };
    (cycle.elements as unknown[]).push({ elements: [{ elements: [cycle] }] });
    const odd = (items: unknown[]) => ({ declaration: { attributes: { version: '1.0' } }, elements: [{ type: 'element', name: 'w:document', elements: [{ type: 'element', name: 'w:body', elements: items }] }] });
    const holes = [, { type: 'element' }];
    trees.push(
      ['values JSON leaves out or writes as null', odd([1, undefined, () => 1, Symbol('s'), NaN, -0, null, 'x', { a: undefined, b: () => 2, c: [undefined, Infinity] }])],
      ['holes', odd(holes)],
      ['a date and a value with its own JSON form', odd([new Date(0), { toJSON: (key: string) => `key ${key}` }])],
      ['a key of the same name as the prototype', JSON.parse('{"__proto__": {"x": 1}, "elements": [{"elements": [{"elements": [1]}]}]}')],
      ['a container that is not a plain object', { elements: [Object.assign(Object.create(null), { elements: [{ elements: [1] }] })] }],
      ['elements that are not a list', { elements: { 0: { elements: [] } } }],
      ['a cycle', cycle],
      ['a big number', odd([10n])],
      ['nothing', undefined],
      ['a text', 'text'],
      ['a list', [{ elements: [1] }]],
    );
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      for (const [name, tree] of trees) {
        const { value, yields } = counted(SuperConverter.copyPartSteps(tree));
        expect(value, name).toStrictEqual(carbonCopy(tree));
        // in the same order of keys too (a saved part writes its attributes in that order)
        expect(JSON.stringify(value), name).toBe(JSON.stringify(carbonCopy(tree)));
        if (name === 'large:word/document.xml') expect(yields).toBeGreaterThan(2500);
      }
    } finally {
      errors.mockRestore();
    }
  });
});

// A document with what the conversion treats specially: alternate content
// (resolved, fallen back to, unresolvable), complex and simple fields (nested,
// with and without an interpretation, unpaired), values the import reports as
// diagnostics (one of them reported without naming its import), content
// controls, custom XML, comments and footnotes.
const alternate = (choice: string, fallback: string, requires = 'wps') =>
  `<mc:AlternateContent xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006"><mc:Choice Requires="${requires}">${choice}</mc:Choice><mc:Fallback>${fallback}</mc:Fallback></mc:AlternateContent>`;
const cell = (content: string) => `<w:tc><w:tcPr><w:tcW w:w="3000" w:type="dxa"/></w:tcPr>${content}</w:tc>`;
const table = (rows: string[][]) =>
  `<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid><w:gridCol w:w="3000"/><w:gridCol w:w="3000"/></w:tblGrid>${rows.map((r) => `<w:tr>${r.map(cell).join('')}</w:tr>`).join('')}</w:tbl>`;
const constructsBody = (n: number) =>
  [
    `<w:p>${run$(`chosen ${n}: `)}${alternate(run$('the choice'), run$('the fallback'))}</w:p>`,
    `<w:p>${alternate(run$('unknown choice'), run$('fallen back'), 'x99')}${run$(' after')}</w:p>`,
    alternate(`<w:p>${run$('a chosen paragraph')}</w:p>`, `<w:p>${run$('a fallback paragraph')}</w:p>`),
    table([[`<w:p>${alternate(run$('in a cell'), run$('cell fallback'))}</w:p>`, `<w:p>${fieldRuns('PAGE', '1')}</w:p>`]]),
    `<w:p>${run$('page ')}${fieldRuns('PAGE', '3')}${run$(' of ')}<w:fldSimple w:instr="NUMPAGES"><w:r><w:t>9</w:t></w:r></w:fldSimple></w:p>`,
    `<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> IF </w:instrText></w:r>${fieldRuns('DATE', 'today')}<w:r><w:instrText> = 1 "yes" "no"</w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r>${run$('yes')}<w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>`,
    `<w:p><w:fldSimple w:instr="AUTHOR"><w:r><w:t>someone</w:t></w:r></w:fldSimple>${run$(' wrote')}</w:p>`,
    `<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> REF a </w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r></w:p><w:p>${run$('across paragraphs')}<w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>`,
    `<w:p><w:r><w:fldChar w:fldCharType="end"/></w:r>${run$('an end without a begin')}</w:p>`,
    `<w:p>${run$('odd underline', '<w:u w:val="bogus"/><w:b w:val="maybe"/>')}${run$(' and more', '<w:i w:val="perhaps"/>')}</w:p>`,
    `<w:sdt><w:sdtPr><w:alias w:val="Box"/><w:id w:val="${n}"/><w:temporary w:val="perhaps"/></w:sdtPr><w:sdtContent><w:p>${run$('in a control')}</w:p></w:sdtContent></w:sdt>`,
    `<w:customXml w:element="c"><w:customXmlPr/><w:p>${run$('in custom XML')}</w:p></w:customXml>`,
    `<w:p><w:commentRangeStart w:id="1"/>${run$('commented')}<w:commentRangeEnd w:id="1"/><w:r><w:commentReference w:id="1"/></w:r>${run$(' noted')}<w:r><w:footnoteReference w:id="2"/></w:r></w:p>`,
  ].join('');
const constructs = (copies: number) =>
  docxPackage(Array.from({ length: copies }, (_, n) => constructsBody(n)).join(''), {
    comments: `<w:comment w:id="1" w:author="A" w:date="2024-01-01T00:00:00Z"><w:p>${run$('a comment')}</w:p></w:comment>`,
    footnotes: `<w:footnote w:id="2"><w:p>${run$('a note ')}${fieldRuns('PAGE', '2')}</w:p></w:footnote>`,
  });
// Broken documents: a table without rows (its handler throws: an exception
// event, the rest converted), a comment without an id (the conversion
// fails: an exception event, an empty document), a footnote holding such a
// table; and parts that do not parse (they fail to load as before).
const broken: [string, Uint8Array][] = [
  ['a table without rows', docxPackage(`<w:tbl></w:tbl><w:p>${run$('after')}</w:p>`)],
  ['a comment without an id', docxPackage(`<w:p>${run$('x')}</w:p>`, { comments: '<w:comment/>' })],
  ['a footnote holding a table without rows', docxPackage(`<w:p>${run$('x')}<w:r><w:footnoteReference w:id="3"/></w:r></w:p>`, { footnotes: '<w:footnote w:id="3"><w:tbl/></w:footnote>' })],
  ['an unclosed paragraph', docxPackage(`<w:p>${run$('x')}`)],
];

const CONVERTER_FIELDS = [
  'numbering', 'pageStyles', 'linkedStyles', 'comments', 'footnotes', 'endnotes', 'translatedNumbering', 'translatedLinkedStyles',
  'inlineDocumentFonts', 'themeColors', 'importDiagnostics', 'savedTagsToRestore', 'convertedXml', 'documentAttributes', 'declaration',
  'documentGuid', 'documentInternalId', 'initialJSON', 'headers', 'footers', 'headerIds', 'footerIds', 'footnoteProperties', 'viewSetting',
  'documentOrigin', 'commentThreadingProfile', 'importedBodyHasHeaderRef', 'importedBodyHasFooterRef', 'bibliographyPart', 'docHiglightColors',
  'trackedChangeIdMap',
];

/** The converter's input for a package, as the editor makes it, and an editor on it (null when it does not open). */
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

/** The one-go build and the build in steps of one document, each with the `exception` events it raised. */
async function bothBuilds(bytes: Uint8Array) {
  const { SuperConverter, createDocument } = await engine();
  const { params, editor } = await prepared(bytes);
  const events: string[][] = [];
  editor?.on('exception', ({ error }: { error: Error }) => events.at(-1)!.push(String(error?.message)));
  const build = (sliced: boolean) => {
    events.push([]);
    let parse = { yields: 0, longestMs: 0 };
    let document = { yields: 0, longestMs: 0 };
    let converter: Converter | null = null;
    const made = outcome(() => {
      if (sliced) {
        converter = new SuperConverter({ ...params, deferParse: true });
        parse = counted(converter.parseFromXmlSteps());
      } else converter = new SuperConverter(params);
      if (!editor) return null;
      if (!sliced) return createDocument(converter, editor.schema, editor).toJSON();
      const built = counted(createDocument.steps(converter, editor.schema, editor));
      document = built;
      return built.value.toJSON();
    });
    const fields = converter && 'value' in (made as object) ? Object.fromEntries(CONVERTER_FIELDS.map((field) => [field, (converter as Converter)[field]])) : null;
    return { result: comparable({ made, fields, events: events.at(-1) }), parse, document };
  };
  const oneGo = build(false);
  const sliced = build(true);
  editor?.destroy();
  return { oneGo, sliced, params };
}

describe('the build in steps', () => {
  test('each corpus document, written constructs and broken documents: the steps give what the one-go build gives', async () => {
    const cases: [string, () => Uint8Array][] = [
      ...corpusFiles(),
      ['constructs', () => constructs(3)],
      ...broken.map(([name, bytes]): [string, () => Uint8Array] => [name, () => bytes]),
    ];
    const raised: string[] = [];
    for (const [name, bytes] of cases) {
      let both;
      try {
        both = await bothBuilds(bytes());
      } catch (error) {
        // a package the reader refuses (not a zip, encrypted) never reaches the converter
        expect(String(error), name).toMatch(/zip|password|encrypt|End of data/i);
        continue;
      }
      expectSame(both.sliced.result, both.oneGo.result, name);
      const events = (both.oneGo.result.value as { events: string[] }).events;
      if (events.length > 0) raised.push(name);
    }
    // the broken documents do raise events, and the steps raise the same ones
    expect(raised).toEqual(expect.arrayContaining(['a table without rows', 'a comment without an id', 'a footnote holding a table without rows']));
  });

  test.each([
    ['the table-heavy document', () => generatedTableHeavyDocument()],
    ['the contract', () => generatedContractDocument()],
    ['the large contract', () => generatedLargeContractDocument()],
  ])('%s: the steps give what the one-go build gives, yielding at least once per chunk of text and per body block', async (name, make) => {
    const bytes = make();
    const { oneGo, sliced } = await bothBuilds(bytes);
    expectSame(sliced.result, oneGo.result, name);
    const main = new TextDecoder().decode(zipEntries(bytes).get('word/document.xml')!);
    const blocks = (oneGo.result.value as { made: { value: { content: unknown[] } } }).made.value.content.length;
    expect(sliced.parse.yields).toBeGreaterThanOrEqual(Math.floor(main.length / (128 * 1024)));
    // the body's blocks are copied, their fields gathered, converted and made into nodes a block at a time
    expect(sliced.document.yields).toBeGreaterThanOrEqual(4 * blocks);
    console.log(`${name}: parse ${sliced.parse.yields} yields, longest stretch ${sliced.parse.longestMs.toFixed(0)} ms; conversion ${sliced.document.yields} yields for ${blocks} blocks, longest stretch ${sliced.document.longestMs.toFixed(0)} ms`);
  });

  test('the document node made a child at a time is the node Node.fromJSON makes, and fails where it fails', async () => {
    const { SuperConverter, createDocument } = await engine();
    const { params, editor } = await prepared(constructs(2));
    const json = new SuperConverter(params).getSchema(editor!) as { type: string; content: object[]; attrs: object };
    const schema = editor!.schema as unknown as { nodeFromJSON(json: unknown): { eq(other: unknown): boolean } };
    const given = (data: unknown) => ({ getSchemaSteps: function* () { yield; return data; } }) as unknown as Converter;
    const cases: [string, unknown][] = [
      ['the converted document', json],
      ['no content', { type: 'doc', attrs: json.attrs }],
      ['an unknown node among the children', { ...json, content: [...json.content.slice(0, 2), { type: 'nonsense' }] }],
      ['content that is not a list', { ...json, content: { type: 'paragraph' } }],
      ['a child that is not there', { ...json, content: [json.content[0], null] }],
      ['marks that are not a list', { ...json, marks: 'bold' }],
      ['an unknown top node', { type: 'nonsense', content: json.content }],
    ];
    for (const [name, data] of cases) {
      const expected = outcome(() => schema.nodeFromJSON(data)) as { value?: { eq(other: unknown): boolean }; threw?: string };
      const stepped = outcome(() => counted(createDocument.steps(given(data), editor!.schema, editor!))) as { value?: { value: unknown; yields: number }; threw?: string };
      if (expected.threw !== undefined) {
        expect(stepped, name).toEqual(expected);
        continue;
      }
      expect(expected.value!.eq(stepped.value!.value), name).toBe(true);
      expect(stepped.value!.yields, name).toBeGreaterThanOrEqual(((data as { content?: unknown[] }).content ?? []).length);
    }
    editor?.destroy();
  });

  test('two builds in steps taken in turns each give what they give alone, their import diagnostics included', async () => {
    const { SuperConverter, createDocument } = await engine();
    // Of one length, so that each converts its body while the other does.
    const docs = await Promise.all([constructs(3), constructs(3)].map((bytes) => prepared(bytes)));
    const alone = docs.map(({ params, editor }) => {
      const converter = new SuperConverter(params);
      const made = createDocument(converter, editor!.schema, editor!).toJSON();
      return comparable({ made, importDiagnostics: converter.importDiagnostics, numbering: converter.numbering, comments: converter.comments });
    });
    expect((alone[0].value as { importDiagnostics: unknown[] }).importDiagnostics.length).toBeGreaterThan(0);
    const converters = docs.map(({ params }) => new SuperConverter({ ...params, deferParse: true }));
    const steps = docs.map(function* ({ editor }, i): Steps<DocumentNode> {
      yield* converters[i].parseFromXmlSteps();
      return yield* createDocument.steps(converters[i], editor!.schema, editor!);
    });
    const made: (DocumentNode | undefined)[] = [undefined, undefined];
    while (made.some((m) => m === undefined)) {
      steps.forEach((s, i) => {
        if (made[i] !== undefined) return;
        const next = s.next();
        if (next.done) made[i] = next.value;
      });
    }
    const inTurns = made.map((node, i) =>
      comparable({ made: node!.toJSON(), importDiagnostics: converters[i].importDiagnostics, numbering: converters[i].numbering, comments: converters[i].comments }),
    );
    inTurns.forEach((result, i) => expectSame(result, alone[i], `document ${i + 1}`));
    for (const { editor } of docs) editor?.destroy();
  });
});

describe('what the conversion copies', () => {
  // Copies go through JSON text; each paragraph's properties are copied once.
  // Copying the children of every node, or every node at every depth, made
  // this many times the number of elements, however few of them needed it.
  test.each([
    ['the table-heavy document', () => generatedTableHeavyDocument()],
    ['the contract', () => generatedContractDocument()],
  ])('%s: about one copy per paragraph', async (_name, make) => {
    const { SuperConverter } = await engine();
    const bytes = make();
    const { params, editor } = await prepared(bytes);
    const converter = new SuperConverter(params);
    const paragraphs = (new TextDecoder().decode(zipEntries(bytes).get('word/document.xml')!).match(/<w:p[ >/]/g) ?? []).length;
    const partLength = JSON.stringify((converter.convertedXml as Record<string, unknown>)['word/document.xml']).length;
    const stringify = JSON.stringify;
    let copies = 0;
    let copied = 0;
    JSON.stringify = function (this: unknown, ...args: Parameters<typeof JSON.stringify>) {
      const text = stringify.apply(this, args);
      copies += 1;
      copied += text?.length ?? 0;
      return text;
    } as typeof JSON.stringify;
    try {
      converter.getSchema(editor!);
    } finally {
      JSON.stringify = stringify;
      editor?.destroy();
    }
    expect(paragraphs).toBeGreaterThan(5000);
    expect(copies).toBeLessThan(1.5 * paragraphs);
    // the body is copied once whole, and little else
    expect(copied).toBeLessThan(2 * partLength);
  });

  test('alternate content is still resolved where it stands: the choice the engine supports, else the fallback', async () => {
    const editor = await Editor.open(Buffer.from(constructs(1)), { isHeadless: true, telemetry: { enabled: false } });
    try {
      const text = (editor.state.doc as unknown as { textContent: string }).textContent;
      for (const shown of ['the choice', 'fallen back', 'a chosen paragraph', 'in a cell']) expect(text).toContain(shown);
      for (const hidden of ['the fallback', 'unknown choice', 'a fallback paragraph', 'cell fallback']) expect(text).not.toContain(hidden);
    } finally {
      editor.destroy();
    }
  });
});
