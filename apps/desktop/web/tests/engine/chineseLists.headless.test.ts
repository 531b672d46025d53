// @vitest-environment node
// Chinese, Japanese and Korean list labels on the real engine without a page:
// each number format counted as Word counts it (十一, 二十, 一百零一 …) in the
// level texts contracts number their articles with, in the label the engine
// keeps on each list paragraph (what the painter draws and the document's
// list reading gives), and the same labels after a zero-edit export, whose
// numbering keeps its formats and level texts. The document's extraction
// gives every list paragraph, of these formats and the others the engine
// draws, its label beside its text, which stays the text; and the assistant's
// reads show each article's label before its text.
import { describe, expect, test, vi } from 'vitest';
import {
  CONTRACT_ARTICLES,
  LEVEL_TEXTS,
  LIST_LABELS,
  LIST_VALUES,
  chineseContractDocument,
  chineseDocument,
  paragraph,
  run,
} from '../../../../../bench/engine/chinese-documents.mjs';
import { DocumentContextIndex } from '../../assistant/documentContextIndex';
import { executeReadTools } from '../../assistant/readTools';
import { buildDocumentContext, type ContextExtraction, type TurnContextController } from '../../assistant/turnContext';
import type { ExtractedBlock } from '../../document-engine/types';
import { headlessEditors, viewingFacet } from '../headlessEditor';
import { zipText } from './zip';

// Loading and exporting runs the whole engine: slow on a busy machine.
vi.setConfig({ testTimeout: 120_000 });

type Paragraph = { type: { name: string }; textContent: string; attrs: { listRendering?: { markerText?: string } | null } };
type Opened = {
  state: { doc: { descendants(f: (node: Paragraph) => boolean | void): void } };
  doc?: { lists?: { list(input?: unknown): { items: { marker?: string | null; text?: string | null }[] } } };
  exportDocx<T>(): Promise<T>;
};

const openEditor = headlessEditors();

async function open(bytes: Uint8Array): Promise<Opened> {
  const failures: unknown[] = [];
  const editor = (await openEditor(bytes, { onException: (e: unknown) => failures.push(e) } as never)) as unknown as Opened;
  expect(failures).toEqual([]);
  return editor;
}

/** Each list paragraph's text and label. */
function labels(editor: Opened): Record<string, string> {
  const out: Record<string, string> = {};
  editor.state.doc.descendants((node) => {
    if (node.type.name !== 'paragraph') return;
    out[node.textContent] = node.attrs.listRendering?.markerText ?? '';
    return false;
  });
  return out;
}

const FORMATS = Object.keys(LIST_LABELS);
/** The other formats the engine draws, each in a level text of its own, with its labels at LIST_VALUES. */
const OTHER_FORMATS: Record<string, { levelText: string; labels: string[] }> = {
  decimal: { levelText: '%1.', labels: ['1', '10', '11', '20', '101'] },
  upperRoman: { levelText: '%1.', labels: ['I', 'X', 'XI', 'XX', 'CI'] },
  lowerRoman: { levelText: '(%1)', labels: ['i', 'x', 'xi', 'xx', 'ci'] },
  upperLetter: { levelText: '%1)', labels: ['A', 'J', 'K', 'T', 'WWWW'] },
  lowerLetter: { levelText: '%1.', labels: ['a', 'j', 'k', 't', 'wwww'] },
  ordinal: { levelText: '%1', labels: ['1st', '10th', '11th', '20th', '101st'] },
  bullet: { levelText: '•', labels: ['', '', '', '', ''] },
};
const levelText = (f: number) => LEVEL_TEXTS[f % LEVEL_TEXTS.length];
/** One list per format, counting from 1 to 101 in one paragraph each, so that the count itself reaches each value. */
function countedDocument(formats: { format: string; levelText: string }[] = FORMATS.map((format, f) => ({ format, levelText: levelText(f) }))): Uint8Array {
  let numbering = '';
  let body = '';
  formats.forEach(({ format, levelText: text }, f) => {
    numbering +=
      `<w:abstractNum w:abstractNumId="${f}"><w:multiLevelType w:val="singleLevel"/><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="${format}"/>` +
      `<w:lvlText w:val="${text}"/><w:lvlJc w:val="left"/></w:lvl></w:abstractNum>`;
  });
  formats.forEach((_format, f) => {
    numbering += `<w:num w:numId="${f + 1}"><w:abstractNumId w:val="${f}"/></w:num>`;
  });
  formats.forEach(({ format }, f) => {
    for (let value = 1; value <= 101; value += 1) body += paragraph(`<w:numPr><w:ilvl w:val="0"/><w:numId w:val="${f + 1}"/></w:numPr>`, run(`${format}${value}`));
  });
  return chineseDocument(paragraph('', run('前言')) + body, { numbering });
}

const expected = () =>
  Object.fromEntries(FORMATS.flatMap((format, f) => LIST_VALUES.map((value, v) => [`${format}${value}`, LEVEL_TEXTS[f % LEVEL_TEXTS.length].replace('%1', LIST_LABELS[format][v])])));
const picked = (all: Record<string, string>) => Object.fromEntries(Object.keys(expected()).map((key) => [key, all[key]]));

describe('Chinese, Japanese and Korean list labels', () => {
  test('counted through 101 paragraphs, each format labels 1, 10, 11, 20 and 101 as Word does', async () => {
    const editor = await open(countedDocument());
    expect(picked(labels(editor))).toEqual(expected());
  });

  test('the document’s list reading gives the same labels', async () => {
    const editor = await open(countedDocument());
    const items = editor.doc?.lists?.list({}).items ?? [];
    const byText = Object.fromEntries(items.map((item) => [item.text ?? '', item.marker ?? '']));
    expect(picked(byText)).toEqual(expected());
  });

  test('a zero-edit export keeps the formats and level texts, and opens to the same labels', async () => {
    const file = countedDocument();
    const editor = await open(file);
    const before = labels(editor);
    const out = new Uint8Array(await editor.exportDocx<Buffer>());
    const numbering = zipText(out, 'word/numbering.xml') ?? '';
    for (const [f, format] of FORMATS.entries()) {
      expect(numbering, format).toContain(`w:val="${format}"`);
      expect(numbering, format).toContain(`w:val="${LEVEL_TEXTS[f % LEVEL_TEXTS.length]}"`);
    }
    expect(labels(await open(out))).toEqual(before);
  });
});

describe('list labels in the document’s extraction', () => {
  test('every list paragraph, in every format drawn, carries its label beside its text, and its text is its own', async () => {
    const all = [...FORMATS.map((format, f) => ({ format, levelText: levelText(f) })), ...Object.entries(OTHER_FORMATS).map(([format, { levelText: text }]) => ({ format, levelText: text }))];
    const editor = await open(countedDocument(all));
    const blocks = viewingFacet(editor as never).extract().blocks;
    // The text is the paragraph's text alone, as before the labels were given.
    const texts: string[] = [];
    editor.state.doc.descendants((node) => {
      if (node.type.name !== 'paragraph') return;
      texts.push(node.textContent);
      return false;
    });
    expect(blocks.map((block) => block.text)).toEqual(texts);
    expect(blocks[0]).toEqual({ nodeId: blocks[0].nodeId, type: 'paragraph', text: '前言' });
    const byText = new Map(blocks.map((block) => [block.text, block]));
    const labelled = (format: string, labels: string[], text: string) => LIST_VALUES.map((value, v) => [`${format}${value}`, text.replace('%1', labels[v])]);
    const expected = Object.fromEntries([
      ...FORMATS.flatMap((format, f) => labelled(format, LIST_LABELS[format], levelText(f))),
      ...Object.entries(OTHER_FORMATS).flatMap(([format, { levelText: text, labels }]) => labelled(format, labels, text)),
    ]);
    expect(Object.fromEntries(Object.keys(expected).map((key) => [key, byText.get(key)?.label]))).toEqual(expected);
    expect(new Set(Object.keys(expected).map((key) => byText.get(key)?.type))).toEqual(new Set(['listItem']));
  });
});

describe('the assistant reads each article’s label', () => {
  const numbers = ['一', '二', '三', '四', '五', '六', '七', '八', '九', '十', '十一'];

  async function contract() {
    const editor = await open(chineseContractDocument());
    const extraction = viewingFacet(editor as never).extract() as ContextExtraction & { blocks: ExtractedBlock[] };
    const articles = extraction.blocks.filter((block) => block.type === 'listItem');
    return { extraction, articles, index: new DocumentContextIndex(extraction) };
  }

  const call = (name: string, args: unknown) => ({ id: `call_${name}`, name, arguments: args, rawArguments: JSON.stringify(args) });
  const readContent = (index: DocumentContextIndex, name: string, args: unknown) => {
    const round = executeReadTools({ calls: [call(name, args)], index, remainingTokens: 20_000 });
    expect(round.failures).toBe(0);
    return JSON.parse(round.messages[1].content as string) as { content: string; blockIds: string[] };
  };

  test('the articles are extracted with their labels, their headings as their text', async () => {
    const { articles } = await contract();
    expect(articles.map((block) => [block.label, block.text])).toEqual(CONTRACT_ARTICLES.map((heading, i) => [`第${numbers[i]}条`, heading]));
  });

  test('a search for 第十一条 finds the eleventh article, and reading it shows the label before its text', async () => {
    const { articles, index } = await contract();
    const eleventh = articles[10];
    const found = readContent(index, 'document_search', { query: '第十一条' });
    expect(found.blockIds[0]).toBe(eleventh.nodeId);
    expect(JSON.parse(found.content)[0]).toMatchObject({ nodeId: eleventh.nodeId, type: 'listItem', label: '第十一条', excerpt: '其他约定' });
    expect(readContent(index, 'document_search', { query: '第三条' }).blockIds[0]).toBe(articles[2].nodeId);
    const read = readContent(index, 'document_read_blocks', { blockIds: [eleventh.nodeId, articles[0].nodeId] });
    expect(read.content).toBe(`[listItem id=${articles[0].nodeId} label="第一条"]\n合同标的\n\n[listItem id=${eleventh.nodeId} label="第十一条"]\n其他约定`);
  });

  test('a question about an article brings it into the turn’s evidence, while the text actions may quote stays the text', async () => {
    const { extraction, articles } = await contract();
    const controller = { extractDocument: () => extraction } as unknown as TurnContextController;
    const context = buildDocumentContext(controller, '第十一条约定了什么？');
    expect(context.read.content).toContain(`[listItem id=${articles[10].nodeId} label="第十一条"]\n其他约定`);
    expect(context.write.actionScope.blockTargets).toContainEqual({ kind: 'block', nodeType: 'listItem', nodeId: articles[10].nodeId });
    expect(context.write.actionScope.literalText).toContain('其他约定');
    expect(context.write.actionScope.literalText).not.toContain('第十一条');
  });
});
