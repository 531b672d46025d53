// @vitest-environment node
// The entities a point names, over the real engine's document: an image
// names the block it lies in by the id the extraction gives that block, and
// a table or cell names the ids its pages render it under (its internal block
// id) beside its node id.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, expect, test, vi } from 'vitest';
import { objectEntityOf, tableEntityOf, TABLE_FRAGMENT_CLASS } from '../../document-engine/tableDom';
import { tableBlockIndex, type PmNode, type TablesEditor } from '../../document-engine/tablesFacet';
import { docxCorpus, docxFixturesDir } from '../fixtures';
import { headlessEditors } from '../headlessEditor';

vi.setConfig({ testTimeout: 60_000 });
const corpus = docxCorpus();
beforeEach(({ skip }) => {
  if (corpus === null) skip();
});
const open = headlessEditors();

/** A painted element as far as the walk reads it: its positions, classes and parent. */
function painted(attrs: Record<string, number>, classes: string[] = [], parent: Element | null = null): Element {
  return {
    getAttribute: (name: string) => (name in attrs ? String(attrs[name]) : null),
    classList: { contains: (name: string) => classes.includes(name) },
    parentElement: parent,
    querySelector: () => null,
  } as unknown as Element;
}

type Doc = { descendants(f: (node: PmNode, pos: number) => boolean | void): void };
function nodesOf(editor: TablesEditor, names: string[]) {
  const found: { node: PmNode; pos: number }[] = [];
  (editor.state.doc as unknown as Doc).descendants((node, pos) => {
    if (names.includes(node.type.name)) found.push({ node, pos });
  });
  return found;
}

test('an image names the block it lies in, by the extraction’s id', async () => {
  const editor = (await open(readFileSync(join(docxFixturesDir, 'having-images.docx')))) as unknown as TablesEditor & { doc: { extract(i: object): { blocks: { nodeId: string }[] } } };
  const blockIds = editor.doc.extract({}).blocks.map((block) => block.nodeId);
  const images = nodesOf(editor, ['image']);
  expect(images.length).toBeGreaterThan(0);
  for (const { node, pos } of images) {
    const entity = objectEntityOf(editor, painted({ 'data-pm-start': pos, 'data-pm-end': pos + node.nodeSize }));
    expect(entity).toMatchObject({ type: 'image', from: pos, to: pos + node.nodeSize });
    const blockId = (entity as { blockId?: string }).blockId;
    expect(blockIds).toContain(blockId);
  }
});

test('a table and a cell name their layout ids where they differ from their node ids', async () => {
  const editor = (await open(readFileSync(join(docxFixturesDir, 'tbl-2x2-table.docx')))) as unknown as TablesEditor;
  const index = tableBlockIndex(editor);
  const [table] = nodesOf(editor, ['table']);
  const row = table.node.child(0);
  const cell = row.child(0);
  const layout = (node: PmNode) => node.attrs.sdBlockId as string;
  // This fixture's tables, rows and cells all carry internal block ids of their own.
  for (const node of [table.node, row, cell]) expect(layout(node)).not.toBe(index.idOf(node));

  const fragment = painted({ 'data-pm-start': table.pos + 1 }, [TABLE_FRAGMENT_CLASS]);
  expect(tableEntityOf(editor, fragment)).toEqual({ type: 'table', id: index.idOf(table.node), layoutId: layout(table.node) });
  // Inside the first paragraph of the first cell.
  const inCell = painted({ 'data-pm-start': table.pos + 4 }, [], fragment);
  expect(tableEntityOf(editor, inCell)).toEqual({
    type: 'tableCell',
    id: index.idOf(cell),
    tableId: index.idOf(table.node),
    rowId: index.idOf(row),
    layoutId: layout(cell),
    tableLayoutId: layout(table.node),
    rowLayoutId: layout(row),
    rowIndex: 0,
    cellIndex: 0,
    gridColumnStart: 0,
  });
});
