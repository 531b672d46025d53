// @vitest-environment node
// Replacing the open document's file on the real engine: the new content is
// there, the document counts as saved, and an action applied to the old
// content can no longer be undone in the new one.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, expect, test, vi } from 'vitest';
import { createDocumentFacet } from '../../document-engine/documentFacet';
import { docxCorpus, docxFixturesDir } from '../fixtures';
import { headlessEditors } from '../headlessEditor';

vi.setConfig({ testTimeout: 60_000 });
const corpus = docxCorpus();
beforeEach(({ skip }) => {
  if (corpus === null) skip();
});
const open = headlessEditors();

test('replaceFile puts the new document in place of the old, saved, with the old action forgotten', async () => {
  const editor = await open(readFileSync(join(docxFixturesDir, 'par-known-paragraphs.docx')));
  const facet = createDocumentFacet({ activeEditor: editor as never, config: { documentMode: 'viewing' } }, { begin: () => () => [] });
  const applied = facet.applyActions!({
    schemaVersion: 'vrel-document-actions/1.2',
    actionId: 'before_replace',
    summary: '插入文字',
    expectedRevision: facet.extract().revision,
    operations: [{ id: 'a', op: 'text.insert', target: { kind: 'block', nodeType: 'paragraph', nodeId: '00000002' }, args: { position: 'after', content: { text: '补充' } } }],
  });
  expect(facet.getSnapshot().dirty).toBe(true);
  // Without a page the engine reads the package from its bytes.
  await facet.replaceFile!(readFileSync(join(docxFixturesDir, 'tbl-2x2-table.docx')));
  expect(facet.extract().blocks.some((block) => block.tableContext)).toBe(true);
  expect(facet.extract().blocks.map((block) => block.text)).not.toContain('Normal paragraph补充');
  expect(facet.getSnapshot().dirty).toBe(false);
  expect(() => facet.undoAction!({ actionId: 'before_replace', expectedRevision: applied.receipt.revision.after })).toThrow(
    'ui.document.undoAction: this action is no longer the latest applied action.',
  );
});
