// @vitest-environment node
// Every change does what its card says, on the real engine, through the
// assistant's own preview check and verified apply: a rewrite of several
// paragraphs keeps them (each its own style, alignment, indent and identity)
// or reshapes them as many as asked; a font-slot change changes that slot and
// nothing else; a save writes the fonts of untouched runs as they were read;
// and a format over text beside tracked changes leaves the tracked changes
// as they were, its dry run saying what the step does. The documents are made
// as a Chinese installation of the word processor writes them.
import { describe, expect, test, vi } from 'vitest';
import type { AgentToolCall } from '../../assistant/chatTypes';
import { setDocumentActionContractLoader } from '../../assistant/documentActionCatalog';
import { applyDocumentActionWithVerification, checkDocumentActionPreview, previewCompiledPlan, undoLatestDocumentAction, type DocumentActionHost } from '../../assistant/documentActionPreview';
import { buildDocumentActionToolRegistry, type DocumentActionBinding } from '../../assistant/documentActionTools';
import { compileToolPlan } from '../../assistant/toolPlan';
import { docxPackage } from '../docxPackage';
import { actionFor, documentOpener, modelOf, refusal, type OpenedDocument, type Rec } from './actionRun';
import { bodyParagraph, chineseDocx, chineseRun, FONT_RECORDS, headingParagraph, titleParagraph } from './chineseDocument';
import { zipText } from './zip';

vi.setConfig({ testTimeout: 120_000 });

const open = documentOpener();

const WOULD_NOT_CHANGE = / would not change the document\.$/;

/** The assistant's host over an opened document's facet. */
function hostOf(opened: OpenedDocument): DocumentActionHost {
  return {
    previewDocumentActions: (action) => opened.facet.previewActions!(action),
    applyDocumentActions: (action) => opened.facet.applyActions!(action),
    undoDocumentAction: (request) => opened.facet.undoAction!(request),
  };
}

/** The saved main part's paragraphs: each one's properties, identity and text, and whether it holds a line break. */
async function savedParagraphs(opened: OpenedDocument): Promise<{ pPr: string; paraId: string | null; text: string; breaks: number }[]> {
  const bytes = new Uint8Array(await (opened.editor as unknown as { exportDocx(): Promise<Uint8Array> }).exportDocx());
  const xml = zipText(bytes, 'word/document.xml')!;
  const body = xml.slice(xml.indexOf('<w:body>'), xml.lastIndexOf('</w:body>'));
  return [...body.matchAll(/<w:p\b([^>]*?)(?:\/>|>([\s\S]*?)<\/w:p>)/g)].map(([, attributes, inner = '']) => ({
    pPr: /<w:pPr>([\s\S]*?)<\/w:pPr>/.exec(inner)?.[1].replace(/<w:rPr>[\s\S]*?<\/w:rPr>/, '').replace(/ \/>/g, '/>') ?? '',
    paraId: /w14:paraId="([^"]+)"/.exec(attributes)?.[1] ?? null,
    text: [...inner.matchAll(/<w:t(?: [^>]*)?>([^<]*)<\/w:t>/g)].map((match) => match[1]).join(''),
    breaks: (inner.match(/<w:br\b/g) ?? []).length,
  }));
}

async function savedXml(opened: OpenedDocument): Promise<string> {
  const bytes = new Uint8Array(await (opened.editor as unknown as { exportDocx(): Promise<Uint8Array> }).exportDocx());
  return zipText(bytes, 'word/document.xml')!;
}

// ---- a rewrite over several paragraphs ----------------------------------------------

const TITLE = '房屋租赁合同';
const HEADING = '第一条 租赁期限';
const CLAUSE = '租赁期限自2024年1月1日起至2025年12月31日止，共计两年。';
const LATER = '第二条 租金及支付方式';

const REWRITE_BODY = titleParagraph(TITLE) + headingParagraph(1, HEADING) + bodyParagraph('1A2B3C4D', chineseRun(CLAUSE, FONT_RECORDS.latinAndHan)) + headingParagraph(1, LATER);

const CENTRED = /<w:jc w:val="center"\/>/;
const HEADING_STYLE = /<w:pStyle w:val="1"\/>/;
const INDENT = /<w:ind\b[^>]*w:firstLineChars="200"/;

interface RewriteCase {
  name: string;
  /** Where the selection starts in the first paragraph and ends in the third (null: its end). */
  from: number;
  to: number | null;
  mode: 'preserve-blocks' | 'reshape-blocks';
  blocks: string[];
  /** The body's paragraphs afterwards: their text, and a property each must hold. */
  after: { text: string; holds: RegExp; lacks?: RegExp }[];
}

const REWRITES: RewriteCase[] = [
  {
    name: 'three paragraphs, three blocks: each rewritten in place',
    from: 0,
    to: null,
    mode: 'preserve-blocks',
    blocks: ['租赁合同', '第一条 期限', '租期为两年。'],
    after: [
      { text: '租赁合同', holds: CENTRED },
      { text: '第一条 期限', holds: HEADING_STYLE, lacks: CENTRED },
      { text: '租期为两年。', holds: INDENT, lacks: HEADING_STYLE },
      { text: LATER, holds: HEADING_STYLE },
    ],
  },
  {
    name: 'from inside the first to inside the third: the text around the selection stays',
    from: 2,
    to: 6,
    mode: 'preserve-blocks',
    blocks: ['出租', '第一条 租期', '期限为'],
    after: [
      { text: '房屋出租', holds: CENTRED },
      { text: '第一条 租期', holds: HEADING_STYLE },
      { text: `期限为${CLAUSE.slice(6)}`, holds: INDENT },
      { text: LATER, holds: HEADING_STYLE },
    ],
  },
  {
    name: 'three paragraphs into two: the first keeps the title’s properties, the last the clause’s',
    from: 0,
    to: null,
    mode: 'reshape-blocks',
    blocks: ['房屋租赁合同（第一条 租赁期限）', '租期为两年。'],
    after: [
      { text: '房屋租赁合同（第一条 租赁期限）', holds: CENTRED },
      { text: '租期为两年。', holds: INDENT, lacks: CENTRED },
      { text: LATER, holds: HEADING_STYLE },
    ],
  },
  {
    name: 'three paragraphs into four',
    from: 0,
    to: null,
    mode: 'reshape-blocks',
    blocks: ['房屋租赁合同', '第一条 租赁期限', '租期为两年，', '自2024年1月1日起算。'],
    after: [
      { text: '房屋租赁合同', holds: CENTRED },
      { text: '第一条 租赁期限', holds: HEADING_STYLE },
      { text: '租期为两年，', holds: INDENT },
      { text: '自2024年1月1日起算。', holds: INDENT },
      { text: LATER, holds: HEADING_STYLE },
    ],
  },
  {
    name: 'three paragraphs merged into one, as asked: the title’s properties',
    from: 0,
    to: null,
    mode: 'reshape-blocks',
    blocks: ['房屋租赁合同：租期两年。'],
    after: [
      { text: '房屋租赁合同：租期两年。', holds: CENTRED },
      { text: LATER, holds: HEADING_STYLE },
    ],
  },
];

/** A rewrite of the selection from the first paragraph to the third, compiled by the assistant's own tools. */
async function selectionRewrite(opened: OpenedDocument, from: number, to: number | null, mode: RewriteCase['mode'], blocks: string[]) {
  setDocumentActionContractLoader(null);
  const extraction = opened.facet.extract();
  const [first, , third] = extraction.blocks;
  const selection = { kind: 'selection', start: { kind: 'text', blockId: first.nodeId, offset: from }, end: { kind: 'text', blockId: third.nodeId, offset: to ?? third.text.length } };
  const binding = { kind: 'selection', target: selection } as unknown as DocumentActionBinding;
  const scope = { document: false, blockTargets: [], literalText: extraction.blocks.slice(0, 3).map((block) => block.text).join('\n') };
  const selectionStructure = { blockCount: 3 };
  const registry = await buildDocumentActionToolRegistry({ label: '已选文字', binding, selectionStructure, scope });
  const args = { summary: '改写所选段落', target: { kind: 'context' }, args: { replacement: { blocks: blocks.map((text) => ({ text })) } }, structureMode: mode };
  const call: AgentToolCall = { id: 'call_1', name: 'document_rewrite_text', arguments: args, rawArguments: JSON.stringify(args) };
  return compileToolPlan([call], { revision: extraction.revision, boundTarget: binding, selectionStructure, scope, registry, createActionId: () => `document_action_${Math.random().toString(36).slice(2)}` });
}

describe('a rewrite over several paragraphs', () => {
  test.each(REWRITES.map((row) => [row.name, row] as const))('%s', async (_name, row) => {
    const opened = await open(chineseDocx(REWRITE_BODY));
    const host = hostOf(opened);
    const before = await savedParagraphs(opened);
    const model = modelOf(opened.editor);
    const plan = await selectionRewrite(opened, row.from, row.to, row.mode, row.blocks);
    const preview = previewCompiledPlan(host, plan);
    expect(preview.changes[0].structure).toMatchObject({ mode: row.mode, beforeBlockCount: 3, afterBlockCount: row.blocks.length });
    const applied = applyDocumentActionWithVerification(host, plan.input, previewCompiledPlan(host, plan));

    const saved = await savedParagraphs(opened);
    expect(saved.map((paragraph) => paragraph.text)).toEqual(row.after.map((paragraph) => paragraph.text));
    row.after.forEach((paragraph, i) => {
      expect(saved[i].pPr).toMatch(paragraph.holds);
      if (paragraph.lacks) expect(saved[i].pPr).not.toMatch(paragraph.lacks);
      expect(saved[i].breaks).toBe(0);
    });
    if (row.mode === 'preserve-blocks') {
      // each paragraph is the one it was: its properties and its identity, not one paragraph's copied
      expect(saved.map((paragraph) => [paragraph.pPr, paragraph.paraId])).toEqual(before.map((paragraph) => [paragraph.pPr, paragraph.paraId]));
    }
    const after = (applied.receipt.receipt as { revision: { after: string } }).revision.after;
    undoLatestDocumentAction(host, plan.input.actionId, after);
    expect(modelOf(opened.editor)).toBe(model);
  });

  test('the dry run and the apply count the paragraphs each place is left with', async () => {
    const opened = await open(chineseDocx(REWRITE_BODY));
    const counts = (answer: unknown) => (answer as { steps: { data: { selectionResolutions: { resultBlockCount: number }[] } }[] }).steps[0].data.selectionResolutions.map((place) => place.resultBlockCount);
    for (const blocks of [['一', '二', '三'], ['一', '二'], ['一', '二', '三', '四', '五']]) {
      const plan = await selectionRewrite(opened, 0, null, blocks.length === 3 ? 'preserve-blocks' : 'reshape-blocks', blocks);
      expect(counts(opened.facet.previewActions!(plan.input))).toEqual([blocks.length]);
      const applied = opened.facet.applyActions!(plan.input);
      expect(counts(applied.receipt)).toEqual([blocks.length]);
      opened.facet.undoAction!({ actionId: plan.input.actionId, expectedRevision: applied.receipt.revision.after });
    }
  });

  test('paragraphs of two table cells are not reshaped across the cells', async () => {
    const cell = (text: string) => `<w:tc><w:tcPr><w:tcW w:w="4000" w:type="dxa"/></w:tcPr><w:p><w:r><w:t>${text}</w:t></w:r></w:p></w:tc>`;
    const opened = await open(chineseDocx(`<w:tbl><w:tblGrid><w:gridCol w:w="4000"/><w:gridCol w:w="4000"/></w:tblGrid><w:tr>${cell('甲方')}${cell('乙方')}</w:tr></w:tbl><w:p/>`));
    const [first, second] = opened.facet.extract().blocks;
    const selection = { kind: 'selection', start: { kind: 'text', blockId: first.nodeId, offset: 0 }, end: { kind: 'text', blockId: second.nodeId, offset: 2 } };
    const input = actionFor(opened, [{ op: 'text.rewrite', target: { kind: 'context' }, args: { replacement: { blocks: [{ text: '甲乙双方' }] } } }], { boundTarget: { kind: 'selection', target: selection } });
    const model = modelOf(opened.editor);
    expect(refusal(() => opened.facet.previewActions!(input))).toMatch(/^INVALID_TARGET/);
    expect(refusal(() => opened.facet.applyActions!(input))).toMatch(/^INVALID_TARGET/);
    expect(modelOf(opened.editor)).toBe(model);
    // one block for each cell rewrites each cell in place
    const each = actionFor(opened, [{ op: 'text.rewrite', target: { kind: 'context' }, args: { replacement: { blocks: [{ text: '出租方' }, { text: '承租方' }] } } }], { boundTarget: { kind: 'selection', target: selection } });
    expect(refusal(() => opened.facet.applyActions!(each))).toBeNull();
    expect(opened.facet.extract().blocks.slice(0, 2).map((block) => block.text)).toEqual(['出租方', '承租方']);
  });
});

// ---- font slots -------------------------------------------------------------------------

type Slots = Record<string, string>;

/** The font records as written, slot by slot. */
const AS_WRITTEN: Record<keyof typeof FONT_RECORDS, Slots> = {
  latinAndHan: { ascii: 'Times New Roman', hAnsi: 'Times New Roman', eastAsia: '宋体' },
  hanOnly: { eastAsia: '黑体' },
  latinOnly: { ascii: 'Times New Roman' },
  latinPair: { ascii: 'Times New Roman', hAnsi: 'Times New Roman' },
  themeLatinAndHan: { asciiTheme: 'minorHAnsi', hAnsiTheme: 'minorHAnsi', eastAsia: '仿宋' },
};
// A theme font the document defaults give alike is left to them: the same
// fonts in every word processor, one attribute fewer.
const DEFAULTS = { asciiTheme: 'minorHAnsi', hAnsiTheme: 'minorHAnsi', eastAsiaTheme: 'minorEastAsia', cstheme: 'minorBidi' } as Slots;
const asSaved = (slots: Slots, defaults: Slots) => Object.fromEntries(Object.entries(slots).filter(([slot, value]) => defaults[slot] !== value));

const RECORD_NAMES = Object.keys(FONT_RECORDS) as (keyof typeof FONT_RECORDS)[];
const fontText = (name: string) => `${name}：中文正文与Latin`;
// Each record on a run of Chinese text and on a run of a Latin word of its own, as Word splits them.
const FONT_BODY =
  RECORD_NAMES.map((name, i) => bodyParagraph(`0000000${i + 1}`, chineseRun(fontText(name), FONT_RECORDS[name]), chineseRun(`Latin${i}`, FONT_RECORDS[name]))).join('') +
  bodyParagraph('00000009', chineseRun('未改动的段落'));

/** Each run's saved font record, slot by slot, by its text; runs without one are left out. */
function savedFonts(xml: string): Map<string, Slots> {
  const fonts = new Map<string, Slots>();
  for (const [, rPr = '', text] of xml.matchAll(/<w:r>(?:<w:rPr>([\s\S]*?)<\/w:rPr>)?<w:t(?: [^>]*)?>([^<]*)<\/w:t><\/w:r>/g)) {
    const element = /<w:rFonts\b([^>]*)\/>/.exec(rPr)?.[1];
    if (element) fonts.set(text, Object.fromEntries([...element.matchAll(/w:(\w+)="([^"]*)"/g)].map(([, slot, value]) => [slot, value])));
  }
  return fonts;
}

/** The record a slot patch leaves: each direct slot asked takes its family and loses its theme font. */
function patched(slots: Slots, patch: Slots): Slots {
  const theme: Record<string, string> = { ascii: 'asciiTheme', hAnsi: 'hAnsiTheme', eastAsia: 'eastAsiaTheme', cs: 'cstheme' };
  const next = { ...slots };
  for (const [slot, value] of Object.entries(patch)) {
    next[slot] = value;
    delete next[theme[slot]];
  }
  return next;
}

const SLOT_PATCHES: Slots[] = [{ eastAsia: '楷体' }, { ascii: 'Arial', hAnsi: 'Arial' }, { eastAsia: '楷体', ascii: 'Times New Roman', hAnsi: 'Times New Roman' }];

type TargetKind = 'document' | 'block' | 'selection';
function slotTarget(opened: OpenedDocument, kind: TargetKind, name: string): { target: Rec; extra?: Rec } {
  if (kind === 'document') return { target: { kind: 'document', scope: 'body' } };
  const block = opened.facet.extract().blocks.find((candidate) => candidate.text.startsWith(fontText(name)))!;
  if (kind === 'block') return { target: { kind: 'block', nodeType: 'paragraph', nodeId: block.nodeId } };
  const selection = { kind: 'selection', start: { kind: 'text', blockId: block.nodeId, offset: 0 }, end: { kind: 'text', blockId: block.nodeId, offset: block.text.length } };
  return { target: { kind: 'context' }, extra: { boundTarget: { kind: 'selection', target: selection } } };
}

/** The families the marks of one paragraph's text show: of its text with Chinese characters, and of its other text. */
function markFamilies(opened: OpenedDocument, text: string): { han: string | null; latin: string | null } {
  const found = { han: null as string | null, latin: null as string | null };
  type Node = { isText: boolean; text?: string; textContent: string; type: { name: string }; marks: { type: { name: string }; attrs: Rec }[]; descendants(visit: (node: Node) => boolean): void };
  (opened.editor as unknown as { state: { doc: Node } }).state.doc.descendants((paragraph) => {
    if (paragraph.type.name !== 'paragraph') return true;
    if (!paragraph.textContent.startsWith(text)) return false;
    paragraph.descendants((node) => {
      if (!node.isText) return true;
      const attrs = node.marks.find((mark) => mark.type.name === 'textStyle')?.attrs ?? {};
      const family = (value: unknown) => (typeof value === 'string' ? value.split(',')[0].trim() : null);
      if (/[\u4e00-\u9fff]/.test(node.text ?? '')) found.han = family(attrs.eastAsiaFontFamily ?? attrs.fontFamily);
      else found.latin = family(attrs.fontFamily);
      return true;
    });
    return false;
  });
  return found;
}

describe('a font slot changes when asked, and nothing else does', () => {
  const cells: [string, keyof typeof FONT_RECORDS, Slots, TargetKind][] = [];
  for (const name of RECORD_NAMES) for (const patch of SLOT_PATCHES) for (const kind of ['document', 'block', 'selection'] as const) cells.push([`${name} ${JSON.stringify(patch)} on the ${kind}`, name, patch, kind]);

  test.each(cells)('%s', async (_cell, name, patch, kind) => {
    const opened = await open(chineseDocx(FONT_BODY));
    const host = hostOf(opened);
    // (an export fills in empty members of the section properties once: taken first, it is not the change's)
    await savedXml(opened);
    const model = modelOf(opened.editor);
    const { target, extra } = slotTarget(opened, kind, name);
    const input = actionFor(opened, [{ op: 'format.apply', target, args: { inline: { rFonts: patch } } }], extra);
    const preview = checkDocumentActionPreview(input as never, host.previewDocumentActions(input));
    const applied = applyDocumentActionWithVerification(host, input as never, preview);
    expect(applied.changedOperationCount).toBe(1);

    const saved = savedFonts(await savedXml(opened));
    RECORD_NAMES.forEach((other, i) => {
      const expected = asSaved(kind === 'document' || other === name ? patched(AS_WRITTEN[other], patch) : AS_WRITTEN[other], DEFAULTS);
      expect([other, saved.get(fontText(other)), saved.get(`Latin${i}`)]).toEqual([other, expected, expected]);
    });
    // the text shows the slot asked for: text with Chinese characters its East Asian font, other text its Latin one
    const marks = markFamilies(opened, fontText(name));
    if (patch.eastAsia) expect(marks.han).toBe(patch.eastAsia);
    if (patch.ascii && marks.latin !== null) expect(marks.latin).toBe(patch.ascii);
    if (kind !== 'document') expect(saved.has('未改动的段落')).toBe(false);

    // the same patch again has nothing left to do, in the dry run as in the apply
    const again = actionFor(opened, [{ op: 'format.apply', target, args: { inline: { rFonts: patch } } }], extra);
    expect(refusal(() => opened.facet.previewActions!(again))).toMatch(WOULD_NOT_CHANGE);
    expect(refusal(() => opened.facet.applyActions!(again))).toMatch(WOULD_NOT_CHANGE);

    undoLatestDocumentAction(host, input.actionId as string, (applied.receipt.receipt as { revision: { after: string } }).revision.after);
    expect(modelOf(opened.editor)).toBe(model);
  });

  test('the whole-document East Asian font: the approval’s check', async () => {
    const opened = await open(chineseDocx(FONT_BODY));
    const input = actionFor(opened, [{ op: 'format.apply', target: { kind: 'document', scope: 'body' }, args: { inline: { rFonts: { eastAsia: '楷体' } } } }]);
    expect(refusal(() => opened.facet.applyActions!(input))).toBeNull();
    const saved = savedFonts(await savedXml(opened));
    expect([...saved.values()].every((slots) => slots.eastAsia === '楷体')).toBe(true);
    expect(saved.get(fontText('latinAndHan'))).toEqual({ ascii: 'Times New Roman', hAnsi: 'Times New Roman', eastAsia: '楷体' });
  });
});

// ---- the fonts of untouched runs --------------------------------------------------------

describe('a save writes the fonts of untouched runs as they were read', () => {
  const changes: [string, (opened: OpenedDocument) => Rec[]][] = [
    ['nothing changed', () => []],
    ['bold on another paragraph', (opened) => [{ op: 'format.apply', target: { kind: 'block', nodeType: 'paragraph', nodeId: opened.facet.extract().blocks.at(-1)!.nodeId }, args: { inline: { bold: true } } }]],
    ['another paragraph rewritten', (opened) => [{ op: 'text.rewrite', target: { kind: 'block', nodeType: 'paragraph', nodeId: opened.facet.extract().blocks.at(-1)!.nodeId }, args: { replacement: { text: '改写后的段落' } } }]],
    ['the whole document bold', () => [{ op: 'format.apply', target: { kind: 'document', scope: 'body' }, args: { inline: { bold: true } } }]],
  ];
  const packages: [string, (body: string) => Uint8Array, Slots][] = [
    ['a Chinese template document', (body) => chineseDocx(body), DEFAULTS],
    ['a package without document defaults', (body) => docxPackage(body), {}],
  ];
  test.each(packages.flatMap(([what, make, defaults]) => changes.map(([change, operations]) => [`${what}, ${change}`, make, defaults, operations] as const)))('%s', async (_name, make, defaults, operations) => {
    const opened = await open(make(FONT_BODY));
    const list = operations(opened);
    if (list.length > 0) expect(refusal(() => opened.facet.applyActions!(actionFor(opened, list)))).toBeNull();
    const saved = savedFonts(await savedXml(opened));
    RECORD_NAMES.forEach((name, i) => expect([name, saved.get(fontText(name)), saved.get(`Latin${i}`)]).toEqual([name, asSaved(AS_WRITTEN[name], defaults), asSaved(AS_WRITTEN[name], defaults)]));
  });
  // A format over many paragraphs is one transaction of hundreds of steps; the
  // pass after it must still look only at what the steps changed.
  test.each([
    ['the East Asian font', { rFonts: { eastAsia: '楷体' } }],
    ['bold', { bold: true }],
  ])('%s over 160 selected paragraphs: the headings and paragraphs outside the selection are saved as read', async (_name, inline) => {
    const clauses = Array.from({ length: 200 }, (_, i) => bodyParagraph((i + 1).toString(16).padStart(8, '0').toUpperCase(), chineseRun(`第${i + 1}条 条款正文。Clause ${i + 1}.`, FONT_RECORDS.latinAndHan)));
    const body = [headingParagraph(1, '第一章 总则'), ...clauses.slice(0, 20), headingParagraph(1, '第二章 租金'), ...clauses.slice(20), headingParagraph(1, '第三章 附则')].join('');
    const opened = await open(chineseDocx(body));
    const before = await savedParagraphs(opened);
    setDocumentActionContractLoader(null);
    const extraction = opened.facet.extract();
    const blocks = extraction.blocks;
    const [first, last] = [blocks.findIndex((block) => block.text.startsWith('第30条')), blocks.findIndex((block) => block.text.startsWith('第189条'))];
    const selection = { kind: 'selection', start: { kind: 'text', blockId: blocks[first].nodeId, offset: 0 }, end: { kind: 'text', blockId: blocks[last].nodeId, offset: blocks[last].text.length } };
    const binding = { kind: 'selection', target: selection } as unknown as DocumentActionBinding;
    const scope = { document: false, blockTargets: [], literalText: blocks.slice(first, last + 1).map((block) => block.text).join('\n') };
    const selectionStructure = { blockCount: last - first + 1 };
    const registry = await buildDocumentActionToolRegistry({ label: '已选文字', binding, selectionStructure, scope });
    const args = { summary: '设置所选段落格式', target: { kind: 'context' }, args: { inline } };
    const call: AgentToolCall = { id: 'call_1', name: 'document_apply_format', arguments: args, rawArguments: JSON.stringify(args) };
    const plan = compileToolPlan([call], { revision: extraction.revision, boundTarget: binding, selectionStructure, scope, registry, createActionId: () => 'document_action_long_selection' });
    const host = hostOf(opened);
    applyDocumentActionWithVerification(host, plan.input, previewCompiledPlan(host, plan));

    const saved = await savedParagraphs(opened);
    const xml = await savedXml(opened);
    expect(saved.length).toBe(before.length);
    const changed = (text: string) => /^第(\d+)条/.test(text) && Number(/^第(\d+)条/.exec(text)![1]) >= 30 && Number(/^第(\d+)条/.exec(text)![1]) <= 189;
    // every paragraph outside the selection is written as it was read, run properties and all
    const paragraphsOf = (part: string) => [...part.slice(part.indexOf('<w:body>')).matchAll(/<w:p\b[\s\S]*?<\/w:p>/g)].map((match) => match[0]);
    const original = paragraphsOf(await savedXmlOf(chineseDocx(body)));
    const now = paragraphsOf(xml);
    expect(now.length).toBe(original.length);
    const untouched = original.map((paragraph, i) => [paragraph, now[i]] as const).filter(([paragraph]) => !changed(/<w:t(?: [^>]*)?>([^<]*)</.exec(paragraph)?.[1] ?? ''));
    expect(untouched.length).toBe(original.length - 160);
    for (const [was, is] of untouched) expect(is).toBe(was);
  });
});

/** The main part a package is saved with when nothing was changed. */
async function savedXmlOf(bytes: Uint8Array): Promise<string> {
  return savedXml(await open(bytes));
}

// ---- formats beside tracked changes -----------------------------------------------------

const REVISION = 'w:author="审阅人" w:date="2024-03-01T09:00:00Z"';
const deletion = (id: number, text: string) => `<w:del w:id="${id}" ${REVISION}><w:r><w:rPr>${FONT_RECORDS.latinAndHan}</w:rPr><w:delText xml:space="preserve">${text}</w:delText></w:r></w:del>`;
const insertion = (id: number, text: string) => `<w:ins w:id="${id}" ${REVISION}>${chineseRun(text, FONT_RECORDS.latinAndHan)}</w:ins>`;
const moveSource = (text: string) =>
  `<w:moveFromRangeStart w:id="30" ${REVISION} w:name="move1"/><w:moveFrom w:id="31" ${REVISION}><w:r><w:t xml:space="preserve">${text}</w:t></w:r></w:moveFrom><w:moveFromRangeEnd w:id="30"/>`;
const moveDestination = (text: string) => `<w:moveToRangeStart w:id="40" ${REVISION} w:name="move1"/><w:moveTo w:id="41" ${REVISION}>${chineseRun(text)}</w:moveTo><w:moveToRangeEnd w:id="40"/>`;
const p = (...content: string[]) => `<w:p><w:pPr><w:ind w:firstLineChars="200" w:firstLine="420"/></w:pPr>${content.join('')}</w:p>`;

/** Bodies with tracked changes; whether a format of the whole body has anything to do in each. */
const TRACKED_BODIES: [string, string, boolean][] = [
  ['only deleted text', p(deletion(10, '本条款已删除。')), false],
  ['only a move’s source', p(moveSource('移走的文字')), false],
  ['kept text and a deletion', p(chineseRun('保留的文字，', FONT_RECORDS.latinAndHan), deletion(10, '删除的文字')), true],
  ['kept text and an insertion', p(chineseRun('保留的文字，', FONT_RECORDS.latinAndHan), insertion(11, '插入的文字')), true],
  ['a replacement: a deletion beside an insertion', p(chineseRun('租金为', FONT_RECORDS.latinAndHan), deletion(12, '每月3000元'), insertion(13, '每月3500元'), chineseRun('。')), true],
  ['a move', p(chineseRun('甲方', FONT_RECORDS.latinAndHan), moveSource('移走的文字')) + p(chineseRun('乙方'), moveDestination('移来的文字')), true],
];

const TRACKED_PATCHES: Rec[] = [{ bold: true }, { color: '336699' }, { fontFamily: '宋体' }, { rFonts: { eastAsia: '楷体' } }, { fontSize: 14 }, { highlight: 'yellow' }];

/** What a tracked change of the saved body holds: its kind, its identity and its text. */
function savedRevisions(xml: string): string[] {
  return [...xml.matchAll(/<w:(del|ins|moveFrom|moveTo)\b[^>]*w:id="(\d+)"[^>]*>([\s\S]*?)<\/w:\1>/g)].map(
    ([, kind, id, inner]) => `${kind} ${id}: ${[...inner.matchAll(/<w:(?:t|delText)(?: [^>]*)?>([^<]*)<\/w:(?:t|delText)>/g)].map((match) => match[1]).join('')}`,
  );
}

describe('a format beside tracked changes', () => {
  const cells = TRACKED_BODIES.flatMap(([name, body, changes]) => TRACKED_PATCHES.map((inline) => [`${name}, ${JSON.stringify(inline)}`, body, changes, inline] as const));

  test.each(cells)('%s: the dry run says what the step does, once and again', async (_name, body, changes, inline) => {
    const opened = await open(chineseDocx(body));
    const xml = await savedXml(opened);
    const revisions = savedRevisions(xml);
    const tracked = JSON.stringify(opened.facet.extract().trackedChanges);
    const model = modelOf(opened.editor);
    const operation = { op: 'format.apply', target: { kind: 'document', scope: 'body' }, args: { inline } };
    const first = actionFor(opened, [operation]);
    const previewed = refusal(() => opened.facet.previewActions!(first));
    if (!changes) {
      expect(previewed).toMatch(WOULD_NOT_CHANGE);
      expect(refusal(() => opened.facet.applyActions!(first))).toBe(previewed);
      expect(modelOf(opened.editor)).toBe(model);
      return;
    }
    expect(previewed).toBeNull();
    const applied = opened.facet.applyActions!(first);
    // the tracked changes are the ones the document had, with the text they had, and no new ones
    expect(JSON.stringify(opened.facet.extract().trackedChanges)).toBe(tracked);
    const saved = await savedXml(opened);
    expect(savedRevisions(saved)).toEqual(revisions);
    expect(saved).not.toMatch(/<w:rPrChange\b/);
    // the same format again has nothing left to do
    const again = actionFor(opened, [operation]);
    expect(refusal(() => opened.facet.previewActions!(again))).toMatch(WOULD_NOT_CHANGE);
    expect(refusal(() => opened.facet.applyActions!(again))).toMatch(WOULD_NOT_CHANGE);
    opened.facet.undoAction!({ actionId: first.actionId as string, expectedRevision: applied.receipt.revision.after });
    expect(modelOf(opened.editor)).toBe(model);
  });
});
