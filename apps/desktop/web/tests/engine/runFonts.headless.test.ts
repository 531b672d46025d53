// @vitest-environment node
// A run's font slots on the real engine, without a page: a paragraph with
// properties of its own hands its run the run's own fonts, so an export
// writes back each slot the document named (Times New Roman for Latin text,
// 宋体 for Chinese) and the East Asian hint, as a paragraph without
// properties does.
import { describe, expect, test, vi } from 'vitest';
import { Editor } from 'superdoc/super-editor';
import { zipText } from './zip';
import { docxPackage } from '../docxPackage';
import { headlessEditors } from '../headlessEditor';

// Loading and exporting runs the whole engine: slow on a busy machine.
vi.setConfig({ testTimeout: 180_000 });

const openEditor = headlessEditors();
const FONTS = '<w:rFonts w:ascii="Times New Roman" w:hAnsi="Times New Roman" w:eastAsia="宋体"/>';
const HINTED = '<w:rFonts w:hint="eastAsia" w:ascii="Times New Roman" w:hAnsi="Times New Roman" w:eastAsia="宋体"/>';
const paragraph = (pPr: string, rPr: string, text: string) => `<w:p>${pPr ? `<w:pPr>${pPr}</w:pPr>` : ''}<w:r><w:rPr>${rPr}</w:rPr><w:t xml:space="preserve">${text}</w:t></w:r></w:p>`;

/** The attributes of the rFonts of the exported run holding `text`. */
function exportedFonts(documentXml: string, text: string): Record<string, string> {
  const at = documentXml.indexOf(`${text}</w:t>`);
  expect(at, text).toBeGreaterThan(-1);
  const runStart = documentXml.lastIndexOf('<w:r>', at);
  const fonts = /<w:rFonts\b([^>]*)\/>/.exec(documentXml.slice(runStart, at))?.[1] ?? '';
  return Object.fromEntries([...fonts.matchAll(/w:(\w+)="([^"]*)"/g)].map((m) => [m[1], m[2]]));
}

describe.each([
  ['none', ''],
  ['a justification', '<w:jc w:val="both"/>'],
  ['an indent', '<w:ind w:firstLineChars="200" w:firstLine="420"/>'],
  ['a line spacing', '<w:spacing w:line="360" w:lineRule="auto"/>'],
])('a run in a paragraph whose properties are %s', (_name, pPr) => {
  test('keeps its Latin and East Asian fonts and its hint on export', async () => {
    const editor: Editor = await openEditor(docxPackage(paragraph(pPr, FONTS, '合同编号1.1 ISO-9001') + paragraph(pPr, HINTED, '依“1.1”条')));
    const documentXml = zipText(new Uint8Array(await editor.exportDocx<Buffer>()), 'word/document.xml') ?? '';
    expect(exportedFonts(documentXml, '合同编号1.1 ISO-9001')).toMatchObject({ ascii: 'Times New Roman', hAnsi: 'Times New Roman', eastAsia: '宋体' });
    expect(exportedFonts(documentXml, '依“1.1”条')).toMatchObject({ hint: 'eastAsia', ascii: 'Times New Roman', hAnsi: 'Times New Roman', eastAsia: '宋体' });
  });
});
