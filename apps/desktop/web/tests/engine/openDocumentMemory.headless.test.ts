// @vitest-environment node
// What an open document keeps once it is loaded: of the XML trees the import
// made of the body, only the section properties stay, the part's text is let
// go, and everything read from them later (the export, the layout's note
// settings per section) is what it was when the trees were kept whole.
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, test, vi } from 'vitest';
import type { Editor } from 'superdoc/super-editor';
import { generatedContractDocument } from '../../../../../bench/engine/documents.mjs';
import { docxPackage, paragraph } from '../docxPackage';
import { headlessEditors } from '../headlessEditor';
import { zipEntries } from './zip';

vi.setConfig({ testTimeout: 300_000 });

const openEditor = headlessEditors();

type XmlElement = { name?: string; elements?: XmlElement[] };
type Converter = {
  docx: { name: string; content: unknown }[];
  convertedXml: Record<string, { elements?: XmlElement[] }>;
  savedTagsToRestore: XmlElement[];
  parseXmlToJson(xml: string): { elements?: XmlElement[] };
};
type ConverterClass = { prototype: { releaseConvertedBody(): void } };

// Taken from the chunk the engine itself loads, as the engine names them there.
const chunks = resolve(__dirname, '../../node_modules/superdoc/dist/chunks');
const CONVERTER_CHUNK = 'SuperConverter-C_k6Kyxn.es.js';
async function converterChunk() {
  const tail = readFileSync(join(chunks, CONVERTER_CHUNK), 'utf8').slice(-30_000);
  const alias = (name: string) => {
    const found = new RegExp(`\\b${name} as (\\w+)`).exec(tail)?.[1];
    if (!found) throw new Error(`the engine no longer exports ${name}`);
    return found;
  };
  const chunk = await import(join(chunks, CONVERTER_CHUNK));
  return {
    SuperConverter: chunk[alias('SuperConverter')] as ConverterClass,
    readSectionNoteConfigs: chunk[alias('readSectionNoteConfigs')] as (root: unknown, container: string) => Map<number, unknown>,
  };
}

const converterOf = (editor: Editor) => (editor as unknown as { converter: Converter }).converter;
const bodiesOf = (part: { elements?: XmlElement[] } | undefined) => (part?.elements?.[0]?.elements ?? []).filter((el) => el.name === 'w:body');
const elementsUnder = (root: XmlElement | undefined): number => (root?.elements ?? []).reduce((sum, child) => sum + 1 + elementsUnder(child), 0);

// Sections that end inside the body (in a paragraph's properties) and the
// body's own, each with its own note settings, among many paragraphs.
const notes = (container: string, format: string, start: number) => `<${container}><w:numFmt w:val="${format}"/><w:numStart w:val="${start}"/></${container}>`;
const sectionBreak = (width: number, format: string) =>
  `<w:p><w:pPr><w:sectPr>${notes('w:footnotePr', format, 3)}${notes('w:endnotePr', 'upperLetter', 2)}<w:pgSz w:w="${width}" w:h="15840"/><w:pgMar w:top="1440" w:right="1000" w:bottom="1440" w:left="1000"/></w:sectPr></w:pPr><w:r><w:t>end of a section</w:t></w:r></w:p>`;
const paragraphs = (count: number, label: string) => Array.from({ length: count }, (_, at) => paragraph(`${label} paragraph ${at} with some words`)).join('');
const sectioned = () =>
  docxPackage(`${paragraphs(60, 'first')}${sectionBreak(12240, 'lowerRoman')}${paragraphs(60, 'second')}${sectionBreak(11906, 'chicago')}${paragraphs(60, 'third')}`, {
    section: `<w:sectPr>${notes('w:footnotePr', 'upperRoman', 1)}<w:pgSz w:w="16838" w:h="11906" w:orient="landscape"/><w:pgMar w:top="720" w:right="720" w:bottom="720" w:left="720"/></w:sectPr>`,
  });
const cases: [string, () => Uint8Array][] = [
  ['a body of three sections with their own note settings', sectioned],
  ['a body without section properties of its own', () => docxPackage(paragraphs(50, 'only'), { section: '' })],
  ['the generated contract', () => generatedContractDocument({ articles: 6, scheduleRows: 8 })],
];

/** An editor whose converter keeps the body's trees whole, as the engine did before. */
async function withBodyKept<T>(open: () => Promise<T>): Promise<T> {
  const { SuperConverter } = await converterChunk();
  const release = SuperConverter.prototype.releaseConvertedBody;
  SuperConverter.prototype.releaseConvertedBody = () => {};
  try {
    return await open();
  } finally {
    SuperConverter.prototype.releaseConvertedBody = release;
  }
}

const documentXml = async (editor: Editor) => new TextDecoder().decode(zipEntries(new Uint8Array(await editor.exportDocx<Buffer>())).get('word/document.xml'));
// Identities the engine makes at random differ between two opens.
const comparable = (xml: string) => xml.replace(/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/g, '<id>').replace(/w14:(paraId|textId)="[0-9A-F]{8}"/g, 'w14:$1=""');

describe('an open document keeps only the section properties of its body as XML, and not its text', () => {
  test.each(cases)('%s', async (_label, make) => {
    const bytes = make();
    const editor = await openEditor(bytes);
    const converter = converterOf(editor);
    const parsed = converter.convertedXml['word/document.xml'];
    const saved = converter.savedTagsToRestore.filter((tag) => tag.name === 'w:body');
    expect(saved).toHaveLength(1);
    // Section properties (with their few children) and, for a section that
    // ends inside the body, the paragraph properties holding them.
    for (const body of [...bodiesOf(parsed), ...saved]) {
      for (const child of body.elements ?? []) expect(['w:sectPr', 'w:p']).toContain(child.name);
      expect(elementsUnder(body)).toBeLessThan(40);
    }
    // Nor the part's text, in the converter's package list or the editor's;
    // the package's other parts keep theirs.
    const packageLists = [converter.docx, (editor as unknown as { options: { content: Converter['docx'] } }).options.content];
    for (const files of packageLists) {
      const texts = new Map(files.map((file) => [file.name, file.content]));
      expect(texts.get('word/document.xml')).toBe('');
      expect(String(texts.get('word/styles.xml')).length).toBeGreaterThan(100);
    }

    // What is read again is what the whole trees gave.
    const whole = converter.parseXmlToJson(new TextDecoder().decode(zipEntries(bytes).get('word/document.xml')));
    const { readSectionNoteConfigs } = await converterChunk();
    for (const container of ['w:footnotePr', 'w:endnotePr']) {
      expect([...readSectionNoteConfigs(parsed, container)]).toStrictEqual([...readSectionNoteConfigs(whole, container)]);
    }
    const kept = await withBodyKept(() => openEditor(bytes));
    expect(elementsUnder(bodiesOf(converterOf(kept).convertedXml['word/document.xml'])[0])).toBeGreaterThan(100);
    expect(comparable(await documentXml(editor))).toBe(comparable(await documentXml(kept)));
  });
});
