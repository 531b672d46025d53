// @vitest-environment node
// Export round trips of small documents on the real engine, without a page,
// judged by the save guard's own reading of the two packages: the text the
// engine used to drop is kept, an export that still loses text is refused, and
// an applied action's change is the only loss allowed, for the stories' text
// and for deleted text, field instructions, text boxes and comments alike.
import { describe, expect, test, vi } from 'vitest';
import { zipEntries } from './zip';
import { Editor } from 'superdoc/super-editor';
import { missingText, readPackageText } from '../../documents/packageText';
import { SAVE_LOSES_TEXT_MESSAGE, SaveTextGuard } from '../../documents/saveGuard';
import { comment, commentedParagraph, complexField, deletedRun, docxPackage, paragraph, textBox, zipPackage } from '../docxPackage';
import { createDocumentFacet } from '../../document-engine/documentFacet';
import { headlessEditors, viewingFacet } from '../headlessEditor';

// Loading and exporting runs the whole engine: slow on a busy machine.
vi.setConfig({ testTimeout: 180_000 });

const openEditor = headlessEditors();

async function open(bytes: Uint8Array) {
  const editor = await openEditor(bytes);
  return { editor, facet: viewingFacet(editor, { exportable: true }) };
}

const exported = async (editor: Editor) => new Uint8Array(await editor.exportDocx<Buffer>());
const link = (inner: string) => `<w:hyperlink w:anchor="target">${inner}</w:hyperlink>`;
const t = (text: string) => `<w:t xml:space="preserve">${text}</w:t>`;

describe('hyperlink runs keep all their text on export', () => {
  test.each([
    ['a run with two text elements', `<w:p><w:r>${t('the ')}</w:r>${link(`<w:r>${t('first ')}${t('one')}</w:r>`)}<w:r>${t(' here')}</w:r></w:p>`],
    ['a run split by a rendered page break', `<w:p>${link(`<w:r>${t('before the break ')}<w:lastRenderedPageBreak/>${t('after the break')}</w:r>`)}</w:p>`],
    ['a smart tag', `<w:p>${link(`<w:r>${t('the first ')}</w:r><w:smartTag w:element="place"><w:r>${t('one')}</w:r></w:smartTag><w:r>${t(' here')}</w:r>`)}</w:p>`],
    ['a custom XML element', `<w:p>${link(`<w:r>${t('the first ')}</w:r><w:customXml w:element="x"><w:customXmlPr/><w:r>${t('one')}</w:r></w:customXml>`)}</w:p>`],
    ['a content control', `<w:p>${link(`<w:r>${t('the first ')}</w:r><w:sdt><w:sdtPr><w:alias w:val="n"/></w:sdtPr><w:sdtContent><w:r>${t('one')}</w:r></w:sdtContent></w:sdt>`)}</w:p>`],
    ['a content control holding a smart tag', `<w:p>${link(`<w:sdt><w:sdtContent><w:smartTag w:element="x"><w:r>${t('deep one')}</w:r></w:smartTag></w:sdtContent></w:sdt>`)}</w:p>`],
  ])('%s', async (_label, body) => {
    const file = docxPackage(body);
    const { editor } = await open(file);
    const out = await exported(editor);
    const before = await readPackageText(file);
    const after = await readPackageText(out);
    expect(missingText(before.counts, after.counts)).toEqual({ missing: 0, sample: '' });
    expect([...after.parts.values()].join('')).toBe([...before.parts.values()].join(''));
  });
});

test('an endnote mark is written back where it stood', async () => {
  const note = `<w:endnote w:id="1"><w:p><w:r><w:endnoteRef/></w:r><w:r>${t(' The note.')}</w:r></w:p></w:endnote>`;
  const file = docxPackage(`<w:p><w:r>${t('Noted')}</w:r><w:r><w:endnoteReference w:id="1"/></w:r><w:r>${t(' here.')}</w:r></w:p>`, { endnotes: note });
  const { editor } = await open(file);
  const out = await exported(editor);
  const { zipText } = await import('./zip');
  expect(zipText(out, 'word/document.xml')).toMatch(/Noted<\/w:t><\/w:r><w:r>(<w:rPr>.*?<\/w:rPr>)?<w:endnoteReference w:id="1"\s*\/>/);
  expect(missingText((await readPackageText(file)).counts, (await readPackageText(out)).counts).missing).toBe(0);
});

test('a main document with several bodies keeps the text of each, shown and written back', async () => {
  const file = docxPackage(`${paragraph('first body')}</w:body><w:body>${paragraph('second body')}<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr></w:body><w:body>${paragraph('third body')}`);
  const { editor } = await open(file);
  expect((editor as unknown as { state: { doc: { textContent: string } } }).state.doc.textContent).toBe('first bodysecond bodythird body');
  const out = await exported(editor);
  expect([...(await readPackageText(out)).parts.values()].join('')).toBe('first bodysecond bodythird body');
});

describe('the save guard on real exports', () => {
  // A hyperlink word the engine still drops: one inside a bidirectional embedding.
  const wordInEmbedding = docxPackage(`<w:p>${link(`<w:r>${t('the first ')}</w:r><w:dir w:val="ltr"><w:r>${t('one')}</w:r></w:dir><w:r>${t(' here')}</w:r>`)}</w:p>`);

  test('refuses an export that drops a word of a hyperlink', async () => {
    const { editor } = await open(wordInEmbedding);
    const guard = new SaveTextGuard(wordInEmbedding);
    await expect(guard.check(await exported(editor), [])).rejects.toThrow(SAVE_LOSES_TEXT_MESSAGE);
  });

  test('accepts an unchanged export of page numbers, which the engine writes without their shown result', async () => {
    const page = `<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText>PAGE</w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r>${t('3')}</w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>`;
    const file = docxPackage(`<w:p><w:r>${t('Page ')}</w:r>${page}</w:p>`, { header: `<w:p>${page}</w:p>` });
    const { editor } = await open(file);
    await expect(new SaveTextGuard(file).check(await exported(editor), [])).resolves.toBeDefined();
  });

  test('accepts an export whose only difference is an applied action’s change, and refuses it once the action is undone', async () => {
    const file = docxPackage(paragraph('Keep this paragraph.') + paragraph('Remove these words entirely.'));
    const { editor, facet } = await open(file);
    const guard = new SaveTextGuard(file);
    const result = facet.applyActions!({
      schemaVersion: 'vrel-document-actions/1.2',
      actionId: 'act_1',
      summary: '改写段落',
      expectedRevision: facet.extract().revision,
      operations: [{ id: 'op_1', op: 'text.rewrite', target: { kind: 'text', pattern: 'Remove these words entirely.', occurrence: 'exactlyOne' }, args: { replacement: { text: '新的' } } }],
    });
    const changes = facet.textChanges!();
    expect(changes).toEqual([{ removed: 'Remove these words entirely.', inserted: '新的' }]);
    const afterAction = await exported(editor);
    await expect(guard.check(afterAction, changes)).resolves.toBeDefined();
    // Without the action's receipt the same export is a loss.
    await expect(new SaveTextGuard(file).check(afterAction, [])).rejects.toThrow(SAVE_LOSES_TEXT_MESSAGE);

    facet.undoAction!({ actionId: 'act_1', expectedRevision: result.receipt.revision.after });
    expect(facet.textChanges!()).toHaveLength(2);
    // Undone, the action allows nothing: the stale export is refused, a new one passes.
    await expect(guard.check(afterAction, facet.textChanges!())).rejects.toThrow(SAVE_LOSES_TEXT_MESSAGE);
    await expect(guard.check(await exported(editor), facet.textChanges!())).resolves.toBeDefined();
  });
});

describe('the save guard on real exports of text beside the ordinary runs', () => {
  const run = (text: string) => `<w:r>${t(text)}</w:r>`;
  const file = docxPackage(
    paragraph('Rewrite this sentence.') +
      `<w:p>${run('Kept ')}${deletedRun('struck words')}${run(' end.')}</w:p>` +
      `<w:p>${run('See ')}${complexField('REF section_two \\h', 'Section 2')}${run(' for details.')}</w:p>` +
      `<w:p>${run('Beside the box ')}${textBox(paragraph('boxed words'))}</w:p>` +
      commentedParagraph(0, 'Commented sentence.'),
    { comments: comment(0, 'Reviewer remark here.') },
  );
  const action = (facet: ReturnType<typeof createDocumentFacet>, id: string, op: string, pattern: string, args: Record<string, unknown>) =>
    facet.applyActions!({
      schemaVersion: 'vrel-document-actions/1.2',
      actionId: id,
      summary: '修改',
      expectedRevision: facet.extract().revision,
      operations: [{ id: 'op_1', op, target: { kind: 'text', pattern, occurrence: 'exactlyOne' }, args }],
    });

  /** The export with one part's XML rewritten, or the part left out. */
  function crafted(bytes: Uint8Array, part: string, edit: ((xml: string) => string) | null): Uint8Array {
    const parts: Record<string, Uint8Array | string> = {};
    for (const [name, data] of zipEntries(bytes)) {
      if (name.endsWith('/')) continue;
      if (name !== part) parts[name] = data;
      else if (edit) {
        const xml = new TextDecoder().decode(data);
        const changed = edit(xml);
        expect(changed).not.toBe(xml);
        parts[name] = changed;
      }
    }
    return zipPackage(parts, { deflate: true });
  }

  test.each<[string, string, ((xml: string) => string) | null]>([
    ['the tracked deletion', 'word/document.xml', (xml) => xml.replace(/<w:del\b[^>]*>.*?<\/w:del>/, '')],
    ['the field instruction', 'word/document.xml', (xml) => xml.replace(/<w:instrText[^>]*>[^<]*<\/w:instrText>/, '')],
    ['the text box', 'word/document.xml', (xml) => xml.replace(/<w:txbxContent>.*?<\/w:txbxContent>/g, '<w:txbxContent><w:p/></w:txbxContent>')],
    ['the comment', 'word/comments.xml', (xml) => xml.replace(/Reviewer remark here\./, '')],
    ['the comments part', 'word/comments.xml', null],
  ])('refuses the real export with %s taken out', async (_label, part, edit) => {
    const { editor } = await open(file);
    const out = await exported(editor);
    const guard = new SaveTextGuard(file);
    await expect(guard.check(out, [])).resolves.toBeDefined();
    await expect(new SaveTextGuard(file).check(crafted(out, part, edit), [])).rejects.toThrow(SAVE_LOSES_TEXT_MESSAGE);
  });

  test('accepts the export of an applied rewrite beside all of them, and of deleted paragraphs that took a field and a text box along', async () => {
    const { editor, facet } = await open(file);
    const guard = new SaveTextGuard(file);
    action(facet, 'act_1', 'text.rewrite', 'Rewrite this sentence.', { replacement: { text: '新的句子' } });
    const rewritten = await exported(editor);
    await expect(guard.check(rewritten, facet.textChanges!())).resolves.toBeDefined();

    action(facet, 'act_2', 'text.delete', 'See Section 2 for details.', {});
    const boxParagraph = facet.extract().blocks.find((block: { text: string }) => block.text.startsWith('Beside the box'))!;
    facet.applyActions!({
      schemaVersion: 'vrel-document-actions/1.2',
      actionId: 'act_3',
      summary: '删除段落',
      expectedRevision: facet.extract().revision,
      operations: [{ id: 'op_1', op: 'text.delete', target: { kind: 'block', nodeType: 'paragraph', nodeId: boxParagraph.nodeId }, args: {} }],
    });
    const deleted = await exported(editor);
    const { zipText } = await import('./zip');
    // the engine took the field and the box out with their paragraphs' text
    const body = zipText(deleted, 'word/document.xml') ?? '';
    expect(body).not.toContain('REF section_two');
    expect(body).not.toContain('boxed words');
    await expect(guard.check(deleted, facet.textChanges!())).resolves.toBeDefined();
    // the same export without the actions' changes is a loss
    await expect(new SaveTextGuard(file).check(deleted, [])).rejects.toThrow(SAVE_LOSES_TEXT_MESSAGE);
  });
});
