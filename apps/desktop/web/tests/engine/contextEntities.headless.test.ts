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

test('a table and a cell name the layout ids the painted fragment and the layout give', async () => {
  const editor = (await open(readFileSync(join(docxFixturesDir, 'tbl-2x2-table.docx')))) as unknown as TablesEditor;
  const index = tableBlockIndex(editor);
  const [table] = nodesOf(editor, ['table']);
  const row = table.node.child(0);
  const cell = row.child(0);
  const [tableId, rowId, cellId] = [table.node, row, cell].map((node) => index.idOf(node)!);
  const cellEntity = { type: 'tableCell', id: cellId, tableId, rowId, rowIndex: 0, cellIndex: 0, gridColumnStart: 0 };

  const fragment = painted({ 'data-pm-start': table.pos + 1 }, [TABLE_FRAGMENT_CLASS]);
  (fragment as unknown as { getAttribute(name: string): string | null }).getAttribute = (name) =>
    name === 'data-pm-start' ? String(table.pos + 1) : name === 'data-block-id' ? '7-table' : null;
  expect(tableEntityOf(editor, fragment)).toEqual({ type: 'table', id: tableId, layoutId: '7-table' });
  // Inside the first paragraph of the first cell.
  const inCell = painted({ 'data-pm-start': table.pos + 4 }, [], fragment);
  // Without a laid-out document only the fragment's id is known.
  expect(tableEntityOf(editor, inCell)).toEqual({ ...cellEntity, tableLayoutId: '7-table' });

  // With one: the laid-out table's first row and cell, by position.
  const laidOut = {
    blocks: [
      { kind: 'paragraph', id: 'p' },
      {
        kind: 'table',
        id: '7-table',
        rows: Array.from({ length: table.node.childCount }, (_r, r) => ({
          id: `3-row-${r}`,
          cells: Array.from({ length: table.node.child(r).childCount }, (_c, c) => ({ id: `1-cell-${r}-${c}`, blocks: [] })),
        })),
      },
    ],
  };
  // The layout editor a page's engine puts beside its document editor.
  const withLayout = Object.assign(editor, { presentationEditor: { getLayoutSnapshot: () => laidOut } });
  expect(tableEntityOf(withLayout, inCell)).toEqual({ ...cellEntity, tableLayoutId: '7-table', layoutId: '1-cell-0-0', rowLayoutId: '3-row-0' });
  // A layout that left a row out names neither.
  laidOut.blocks[1].rows!.pop();
  expect(tableEntityOf(withLayout, inCell)).toEqual({ ...cellEntity, tableLayoutId: '7-table' });
});
