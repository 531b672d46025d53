// @vitest-environment node
// The engine's own changes that the document actions rely on, held against
// the catalogue so the two cannot drift apart.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { expect, test, vi } from 'vitest';

// The engine loads and works slowly on a busy machine.
vi.setConfig({ testTimeout: 60_000 });
import { DOCUMENT_ACTION_OPERATION_CATALOG } from '../../document-engine/operationCatalog';

const patches = resolve(__dirname, '../../document-engine/patches');
const TEXT_BLOCKS = ['paragraph', 'heading', 'listItem'];

test.each(['es', 'cjs'])('block targets the %s build lets each table step reach are the catalogue’s', (format) => {
  const change = JSON.parse(readFileSync(resolve(patches, `12-block-targets-of-table-steps.${format}.json`), 'utf8'));
  const reach = JSON.parse(/const reachableBlockTypes = (\{.*?\});/.exec(change.to)![1]);
  const expected: Record<string, string[]> = {};
  for (const entry of DOCUMENT_ACTION_OPERATION_CATALOG) {
    if (entry.domain !== 'tables' && entry.op !== 'create.table' && entry.op !== 'structural.insert') continue;
    const beyondText = entry.target.blockNodeTypes.filter((type) => !TEXT_BLOCKS.includes(type));
    if (beyondText.length > 0) expected[entry.op] = beyondText;
  }
  expect(reach).toEqual(expected);
});

test('both module formats of the package carry every engine change', () => {
  const engine = JSON.parse(readFileSync(resolve(__dirname, '../../document-engine/engine.json'), 'utf8'));
  const files = Object.keys(engine.files);
  expect(files.filter((file) => file.endsWith('.es.js')).length).toBe(files.filter((file) => file.endsWith('.cjs')).length);
});

test('the CommonJS build previews, applies and undoes like the module build', async ({ skip }) => {
  const { createRequire } = await import('node:module');
  const { createDocumentFacet } = await import('../../document-engine/documentFacet');
  const { docxCorpus, docxFixturesDir } = await import('../fixtures');
  if (docxCorpus() === null) skip();
  const { Editor } = createRequire(__filename)('superdoc/super-editor') as typeof import('superdoc/super-editor');
  const editor = await Editor.open(readFileSync(resolve(docxFixturesDir, 'tbl-cell-access.docx')), { isHeadless: true, telemetry: { enabled: false } });
  try {
    const facet = createDocumentFacet({ activeEditor: editor as never }, { begin: () => () => [] });
    const doc = (editor as unknown as { doc: { find(i: unknown): { items: { node: { id: string } }[] } } }).doc;
    const table = doc.find({ select: { type: 'node', nodeType: 'table' } }).items[0].node.id;
    const blocks = facet.extract().blocks.length;
    const action = {
      schemaVersion: 'vrel-document-actions/1.2',
      actionId: 'cjs_1',
      summary: '删除表格',
      expectedRevision: facet.extract().revision,
      operations: [{ id: 'a', op: 'tables.delete', target: { kind: 'block', nodeType: 'table', nodeId: table }, args: {} }],
    };
    expect(facet.previewActions!(action).steps[0]).toMatchObject({ effect: 'changed', matchCount: 1 });
    const result = facet.applyActions!(action);
    expect(facet.extract().blocks.length).toBe(blocks - 9);
    facet.undoAction!({ actionId: 'cjs_1', expectedRevision: result.receipt.revision.after });
    expect(facet.extract().blocks.length).toBe(blocks);
  } finally {
    editor.destroy();
  }
});
