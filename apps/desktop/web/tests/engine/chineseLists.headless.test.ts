// @vitest-environment node
// Chinese, Japanese and Korean list labels on the real engine without a page:
// each number format counted as Word counts it (十一, 二十, 一百零一 …) in the
// level texts contracts number their articles with, in the label the engine
// keeps on each list paragraph (what the painter draws and the document's
// list reading gives), and the same labels after a zero-edit export, whose
// numbering keeps its formats and level texts.
import { describe, expect, test, vi } from 'vitest';
import { LEVEL_TEXTS, LIST_LABELS, LIST_VALUES, chineseDocument, paragraph, run } from '../../../../../bench/engine/chinese-documents.mjs';
import { headlessEditors } from '../headlessEditor';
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
/** One list per format, counting from 1 to 101 in one paragraph each, so that the count itself reaches each value. */
function countedDocument(): Uint8Array {
  let numbering = '';
  let body = '';
  FORMATS.forEach((format, f) => {
    numbering +=
      `<w:abstractNum w:abstractNumId="${f}"><w:multiLevelType w:val="singleLevel"/><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="${format}"/>` +
      `<w:lvlText w:val="${LEVEL_TEXTS[f % LEVEL_TEXTS.length]}"/><w:lvlJc w:val="left"/></w:lvl></w:abstractNum>`;
  });
  FORMATS.forEach((_format, f) => {
    numbering += `<w:num w:numId="${f + 1}"><w:abstractNumId w:val="${f}"/></w:num>`;
  });
  FORMATS.forEach((format, f) => {
    for (let value = 1; value <= 101; value += 1) body += paragraph(`<w:numPr><w:ilvl w:val="0"/><w:numId w:val="${f + 1}"/></w:numPr>`, run(`${format}${value}`));
  });
  return chineseDocument(body, { numbering });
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
