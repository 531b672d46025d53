// @vitest-environment node
// A change to a document protected read-only, or to the content of a locked
// content control, is refused at preview and at apply with a message that
// says so, and nothing moves: not the model, not the revision, not the undo
// history, not the unsaved flag. The same change to an unprotected part, or
// to a document whose protection is not enforced, applies.
import { describe, expect, test, vi } from 'vitest';
import { docxPackage, paragraph } from '../docxPackage';
import { actionFor, documentOpener, modelOf, refusal, type OpenedDocument, type Rec } from './actionRun';

vi.setConfig({ testTimeout: 120_000 });

const PROTECTED_DOCUMENT = '此文档设置了只读保护，不能修改。';
const LOCKED_CONTROL = '要修改的内容在锁定的内容控件中，文档的这一部分受保护，不能修改。';

const protection = (edit: string, enforcement: string) => `<w:documentProtection w:edit="${edit}" w:enforcement="${enforcement}"/>`;
const readOnly = (enforcement: string) => docxPackage(paragraph('Hello world') + paragraph('Second paragraph'), { settings: protection('readOnly', enforcement) });

const lockedBlock = (lock: string, content: string) => `<w:sdt><w:sdtPr><w:lock w:val="${lock}"/><w:id w:val="7"/></w:sdtPr><w:sdtContent>${content}</w:sdtContent></w:sdt>`;
const lockedInline = (lock: string, text: string) =>
  `<w:p><w:r><w:t xml:space="preserve">Open text </w:t></w:r><w:sdt><w:sdtPr><w:lock w:val="${lock}"/><w:id w:val="8"/></w:sdtPr><w:sdtContent><w:r><w:t>${text}</w:t></w:r></w:sdtContent></w:sdt></w:p>`;
const oneCellTable = (text: string) =>
  `<w:tbl><w:tblGrid><w:gridCol w:w="3000"/><w:gridCol w:w="3000"/></w:tblGrid><w:tr><w:tc><w:p><w:r><w:t>${text}</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>B</w:t></w:r></w:p></w:tc></w:tr></w:tbl>`;

const bold = { inline: { bold: true } };
const textTarget = (pattern: string) => ({ kind: 'text', pattern, occurrence: 'first' });
const wholeBody = { kind: 'document', scope: 'body' };

type Case = [name: string, document: () => Uint8Array, operation: (opened: OpenedDocument) => Rec, refusedWith: string | null];

const cases: Case[] = [
  ['read-only, enforcement 1: bold on a word', () => readOnly('1'), () => ({ op: 'format.apply', target: textTarget('Hello'), args: bold }), PROTECTED_DOCUMENT],
  ['read-only, enforcement true: the whole-body font', () => readOnly('true'), () => ({ op: 'format.apply', target: wholeBody, args: { inline: { fontFamily: '宋体' } } }), PROTECTED_DOCUMENT],
  ['read-only, enforcement on: a new paragraph', () => readOnly('on'), (o) => ({ op: 'create.paragraph', target: { kind: 'block', nodeType: 'paragraph', nodeId: o.ids('paragraph')[0] }, args: { position: 'after', text: '新段落' } }), PROTECTED_DOCUMENT],
  ['read-only, enforcement on: a rewrite', () => readOnly('on'), () => ({ op: 'text.rewrite', target: textTarget('Second'), args: { replacement: { text: 'Third' } } }), PROTECTED_DOCUMENT],
  ['read-only, not enforced: bold applies', () => readOnly('0'), () => ({ op: 'format.apply', target: textTarget('Hello'), args: bold }), null],
  ['comments only (not read-only): bold applies', () => docxPackage(paragraph('Hello world'), { settings: protection('comments', '0') }), () => ({ op: 'format.apply', target: textTarget('Hello'), args: bold }), null],
  ['contentLocked block control: bold inside', () => docxPackage(paragraph('Before') + lockedBlock('contentLocked', paragraph('Locked words')) + paragraph('After')), () => ({ op: 'format.apply', target: textTarget('Locked'), args: bold }), LOCKED_CONTROL],
  ['contentLocked block control: a rewrite inside', () => docxPackage(paragraph('Before') + lockedBlock('contentLocked', paragraph('Locked words')) + paragraph('After')), () => ({ op: 'text.rewrite', target: textTarget('Locked words'), args: { replacement: { text: 'Changed words' } } }), LOCKED_CONTROL],
  ['contentLocked block control: the whole-body font', () => docxPackage(paragraph('Before') + lockedBlock('contentLocked', paragraph('Locked words')) + paragraph('After')), () => ({ op: 'format.apply', target: wholeBody, args: { inline: { fontFamily: '宋体' } } }), LOCKED_CONTROL],
  ['contentLocked block control: bold outside applies', () => docxPackage(paragraph('Before') + lockedBlock('contentLocked', paragraph('Locked words')) + paragraph('After')), () => ({ op: 'format.apply', target: textTarget('After'), args: bold }), null],
  ['sdtContentLocked inline control: insert inside', () => docxPackage(lockedInline('sdtContentLocked', 'Fixed')), () => ({ op: 'text.insert', target: textTarget('Fixed'), args: { position: 'after', content: { text: '!' } } }), LOCKED_CONTROL],
  ['sdtContentLocked inline control: bold on the open text applies', () => docxPackage(lockedInline('sdtContentLocked', 'Fixed')), () => ({ op: 'format.apply', target: textTarget('Open'), args: bold }), null],
  ['sdtLocked control (content editable): bold inside applies', () => docxPackage(paragraph('Before') + lockedBlock('sdtLocked', paragraph('Locked words'))), () => ({ op: 'format.apply', target: textTarget('Locked'), args: bold }), null],
  [
    'a table in a contentLocked control: a table step',
    () => docxPackage(paragraph('Before') + lockedBlock('contentLocked', oneCellTable('A') + paragraph('x')) + paragraph('After')),
    (o) => ({ op: 'tables.setShading', target: { kind: 'block', nodeType: 'table', nodeId: o.ids('table')[0] }, args: { color: 'FFFF00' } }),
    LOCKED_CONTROL,
  ],
];

const open = documentOpener();

describe('changes to protected documents and locked content controls', () => {
  test.each(cases)('%s', async (_name, document, operation, refusedWith) => {
    const opened = await open(document());
    const states: boolean[] = [];
    opened.facet.observe((state) => states.push(state.dirty));
    const input = actionFor(opened, [operation(opened)]);
    const model = modelOf(opened.editor);
    if (refusedWith === null) {
      expect(refusal(() => opened.facet.previewActions!(input))).toBeNull();
      expect(refusal(() => opened.facet.applyActions!(input))).toBeNull();
      expect(modelOf(opened.editor)).not.toBe(model);
      return;
    }
    expect(refusal(() => opened.facet.previewActions!(input))).toBe(refusedWith);
    expect(refusal(() => opened.facet.applyActions!(input))).toBe(refusedWith);
    await Promise.resolve();
    expect(modelOf(opened.editor)).toBe(model);
    expect(opened.facet.extract().revision).toBe('0');
    expect(opened.doc.history.get().undoDepth).toBe(0);
    expect(states).toEqual([false]);
  });
});
