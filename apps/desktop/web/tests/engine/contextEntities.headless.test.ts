// @vitest-environment node
// The entities a point names, over the real engine's document: an image
// names the block it lies in by the id the extraction gives that block, and
// a table or cell names the ids its pages render it under (its internal block
// id) beside its node id.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { entitiesAt, objectEntityOf, tableEntityOf, TABLE_FRAGMENT_CLASS } from '../../document-engine/tableDom';
import { tableBlockIndex, type PmNode, type TablesEditor } from '../../document-engine/tablesFacet';
import { docxPackage } from '../docxPackage';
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

describe('a table nested in a cell', () => {
  const p = (text: string) => `<w:p><w:r><w:t xml:space="preserve">${text}</w:t></w:r></w:p>`;
  const grid = (...widths: number[]) => `<w:tblGrid>${widths.map((w) => `<w:gridCol w:w="${w}"/>`).join('')}</w:tblGrid>`;
  const row = (...cells: string[]) => `<w:tr>${cells.map((content) => `<w:tc>${content}</w:tc>`).join('')}</w:tr>`;
  const inner = `<w:tbl>${grid(2000, 2000)}${row(p('Inner A'), p('Inner B'))}${row(p('Inner C'), p('Inner D'))}</w:tbl>`;
  // The outer table's first cell starts with the nested table, as Word allows.
  const nestedDocument = docxPackage(`<w:tbl>${grid(5000, 3000)}${row(`${inner}${p('Outer after')}`, p('Outer right'))}</w:tbl><w:p/>`);

  /** An element as the pages paint it: its own position (or none), classes, parent, and the first position painted inside it. */
  function element(own: number | null, classes: string[], parent: Element | null, inside: () => Element | null = () => null): Element {
    return {
      getAttribute: (name: string) => (name === 'data-pm-start' && own !== null ? String(own) : null),
      classList: { contains: (name: string) => classes.includes(name) },
      parentElement: parent,
      querySelector: () => inside(),
    } as unknown as Element;
  }

  test('a right-click on its text names its cell and itself first, then the outer cell and table', async () => {
    const editor = (await open(nestedDocument)) as unknown as TablesEditor;
    const index = tableBlockIndex(editor);
    const [outer, nested] = nodesOf(editor, ['table']);
    const cells = nodesOf(editor, ['tableCell']);
    const texts = nodesOf(editor, ['paragraph']).map(({ node, pos }) => ({ text: (node as unknown as { textContent: string }).textContent, pos }));
    const at = (text: string) => texts.find((candidate) => candidate.text === text)!.pos + 2;
    // Painted as the engine paints it: the nested fragment carries no position of its own.
    let innerLine: Element | null = null;
    const outerFragment = element(outer.pos + 1, [TABLE_FRAGMENT_CLASS], null);
    const outerCell = element(null, [], outerFragment, () => innerLine);
    const nestedFragment = element(null, [TABLE_FRAGMENT_CLASS], element(null, [], outerCell), () => innerLine);
    const nestedCell = element(null, [], nestedFragment, () => innerLine);
    innerLine = element(at('Inner D'), [], element(null, [], nestedCell));
    const host = { contains: () => true, querySelectorAll: () => [] } as unknown as Element;
    const entities = entitiesAt(editor, host, [innerLine], { x: 0, y: 0 }, (id) => id);
    // The nested table's cells come after the outer table's first cell in document order: A, B, C, D.
    const nestedCells = cells.filter(({ pos }) => pos > nested.pos && pos < nested.pos + nested.node.nodeSize);
    const innerD = nestedCells[3];
    expect(entities.map((entity) => entity.type)).toEqual(['tableCell', 'table', 'tableCell', 'table']);
    expect(entities[0]).toMatchObject({ type: 'tableCell', id: index.idOf(innerD.node), tableId: index.idOf(nested.node), rowIndex: 1, cellIndex: 1 });
    expect(entities[1]).toEqual({ type: 'table', id: index.idOf(nested.node) });
    expect(entities[2]).toMatchObject({ type: 'tableCell', id: index.idOf(cells[0].node), tableId: index.idOf(outer.node), rowIndex: 0, cellIndex: 0 });
    expect(entities[3]).toEqual({ type: 'table', id: index.idOf(outer.node) });
    expect(index.idOf(nested.node)).not.toBe(index.idOf(outer.node));
  });
});
