// @vitest-environment node
// Table snapshots over the real engine without a page: the structural grid,
// text forms and fingerprints of real documents, and the checks of earlier
// snapshots after edits and reloads.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { Editor } from 'superdoc/super-editor';
import { createTablesFacet, tableBlockIndex, type PmNode, type TablesEditor } from '../../document-engine/tablesFacet';
import type { TableSelectionTarget, TableSnapshot } from '../../document-engine/tableSnapshot';
import { currentTableTarget, selectTableSelection, tableQuotedText, type SelectionEditor } from '../../document-engine/tableSelection';
import type { BlockNodeAddress } from '../../document-engine/types';
import { docxCorpus, fixturesDir } from '../fixtures';
import { generatedTableDocument } from '../../../../../bench/engine/documents.mjs';
import { headlessEditors } from '../headlessEditor';

vi.setConfig({ testTimeout: 120_000 });

const corpus = docxCorpus();
const open = headlessEditors();

const fixture = (name: string) => readFileSync(join(corpus ?? '', name));

function facetOver(editor: Editor) {
  return createTablesFacet(() => editor as unknown as TablesEditor, () => null);
}

type FindingEditor = { doc: { find(query: unknown): { items?: { address: BlockNodeAddress }[] } } };
function tables(editor: Editor): BlockNodeAddress[] {
  const found = (editor as unknown as FindingEditor).doc.find({ select: { type: 'node', nodeType: 'table' }, limit: 100 });
  return (found?.items ?? []).map((item) => item.address);
}

beforeEach(({ skip }) => {
  if (corpus === null) skip();
});

describe('tbl-cell-access.docx', () => {
  const expected = [
    { cells: 9, tsv: '1\t2\t3\n4\t5\t6\n7\t8\t9', text: '1\t2\t3\n4\t5\t6\n7\t8\t9', origins: '111111111' },
    { cells: 8, tsv: '1\t2\t3\n4\t\t6\n7\t8\t9', text: '1\t2\t3\n4\t6\n7\t8\t9', origins: '111101111' },
    { cells: 8, tsv: '1\t2\t3\n4\t5\t6\n7\t\t9', text: '1\t2\t3\n4\t5\t6\n7\t9', origins: '111111101' },
    { cells: 6, tsv: '1\t2\t3\n4\t\t6\n\t\t9', text: '1\t2\t3\n4\t6\n9', origins: '111101001' },
  ];
  test.each(expected.map((e, i) => [i, e] as const))('table %i', async (i, want) => {
    const editor = await open(fixture('tbl-cell-access.docx'));
    const snap = facetOver(editor).getSnapshot(tables(editor)[i])!;
    expect(snap).not.toBeNull();
    expect([snap.rowCount, snap.columnCount, snap.cells.length]).toEqual([3, 3, want.cells]);
    expect(snap.grid.flat().map((slot) => (slot.isOrigin ? '1' : '0')).join('')).toBe(want.origins);
    expect(snap.tsv).toBe(want.tsv);
    expect(snap.text).toBe(want.text);
    expect(snap.revision).toBe('0');
    expect(snap.diagnostics).toEqual([]);
    expect(Object.isFrozen(snap.cells[0])).toBe(true);
  });

  test('a whole-column selection, and a stale one', async () => {
    const editor = await open(fixture('tbl-cell-access.docx'));
    const facet = facetOver(editor);
    const plain = facet.getSnapshot(tables(editor)[0])!;
    const column = plain.cells.filter((cell) => cell.gridColumnStart === 1);
    const points = column.map(({ cell, row, rowIndex, cellIndex, gridColumnStart, rowSpan, columnSpan }) => ({
      cell, row, rowIndex, cellIndex, gridColumnStart, rowSpan, columnSpan,
    }));
    const selection: TableSelectionTarget = {
      kind: 'tableSelection',
      scope: 'column',
      table: plain.table,
      anchor: points[0],
      head: points[2],
      cells: points,
      rectangle: { fromRow: 0, toRowExclusive: 3, fromColumn: 1, toColumnExclusive: 2 },
    };
    const snap = facet.getSnapshot(selection)!;
    expect(snap.selectionTsv).toBe('2\n5\n8');
    expect(snap.selectionText).toBe('2\n5\n8');
    expect(snap.cells.filter((cell) => cell.selected).length).toBe(3);
    const other = facet.getSnapshot({ ...selection, table: tables(editor)[1] })!;
    expect(other.selection).toBeNull();
    expect(other.diagnostics.map((d) => d.code)).toEqual(['stale_selection']);
  });
});

test('tbl-2x2-table.docx: node ids and fingerprint', async () => {
  const editor = await open(fixture('tbl-2x2-table.docx'));
  const snap = facetOver(editor).getSnapshot({ kind: 'block', nodeType: 'table', nodeId: 'table-auto-50ff8462' })!;
  expect(snap.rows.map((row) => row.row.nodeId)).toEqual(['00000001', '00000004']);
  expect(snap.cells.map((cell) => cell.cell.nodeId)).toEqual(['cell-auto-fb6d1086', 'cell-auto-fc6d1219', 'cell-auto-8249a7cd', 'cell-auto-8149a63a']);
  expect(snap.structureFingerprint).toBe('fnv1a32:e9de115f');
  expect(snap.tsv).toBe('\t\n\t');
});

test('addresses that name no table give null', async () => {
  const editor = await open(fixture('tbl-2x2-table.docx'));
  const facet = facetOver(editor);
  expect(facet.getSnapshot({ kind: 'block', nodeType: 'tableCell', nodeId: 'cell-auto-fb6d1086' })).toBeNull();
  expect(facet.getSnapshot({ kind: 'block', nodeType: 'table', nodeId: 'nope' })).toBeNull();
  expect(facet.getSnapshot()).toBeNull();
  expect(createTablesFacet(() => null, () => null).getSnapshot({ kind: 'block', nodeType: 'table', nodeId: 'x' })).toBeNull();
});

test('bug65738.docx: the nested table and its part of the fingerprint', async () => {
  const editor = await open(readFileSync(join(fixturesDir, 'docx-poi/bug65738.docx')));
  const facet = facetOver(editor);
  const snaps = tables(editor).map((address) => facet.getSnapshot(address));
  const outer = snaps.find((snap) => snap && snap.cells.some((cell) => cell.nestedTables.length > 0)) as TableSnapshot;
  expect(outer).toBeTruthy();
  const holder = outer.cells.find((cell) => cell.nestedTables.length > 0)!;
  const nested = holder.nestedTables[0];
  expect(nested.rowCount).toBeGreaterThan(0);
  expect(holder.text).toContain(nested.cells[0].text);
  expect(holder.content.some((block) => (block as { kind?: string }).kind === 'table')).toBe(true);
  // The nested table's own structure is part of its parent's.
  const inner = snaps.find((snap) => snap?.table.nodeId === nested.table.nodeId);
  expect(inner?.structureFingerprint).toBe(nested.structureFingerprint);
});

describe('validate', () => {
  test('any edit, even outside the table, makes a snapshot stale; a new snapshot after a cell edit keeps the fingerprint', async () => {
    const editor = await open(fixture('tbl-cell-access.docx'));
    const facet = facetOver(editor);
    const snap = facet.getSnapshot(tables(editor)[0])!;
    expect(facet.validate(snap)).toEqual({ valid: true, currentRevision: '0', structureFingerprint: snap.structureFingerprint });
    // Text typed into the first cell's paragraph.
    let cellPos = -1;
    editor.state.doc.descendants((node, pos) => {
      if (cellPos < 0 && node.type.name === 'paragraph' && node.textContent === '1') cellPos = pos + 1;
    });
    editor.dispatch(editor.state.tr.insertText('X', cellPos));
    const stale = facet.validate(snap);
    expect(stale).toEqual({ valid: false, reason: 'stale-revision', currentRevision: '1', structureFingerprint: null });
    const fresh = facet.getSnapshot(tables(editor)[0])!;
    expect(fresh.text.startsWith('X1') || fresh.text.startsWith('1X')).toBe(true);
    expect(fresh.structureFingerprint).toBe(snap.structureFingerprint);
  });

  test('in a new editor back at "0": missing-table without it, structure-changed with a row more', async () => {
    const withTable = await open(fixture('tbl-2x2-table.docx'));
    const snap = facetOver(withTable).getSnapshot(tables(withTable)[0])!;
    const withoutTable = await open(fixture('par-known-paragraphs.docx'));
    expect(facetOver(withoutTable).validate(snap)).toEqual({ valid: false, reason: 'missing-table', currentRevision: '0', structureFingerprint: null });

    const grown = await open(fixture('tbl-2x2-table.docx'));
    const doc = (grown as unknown as { doc: { tables: { insertRow(input: unknown): unknown } } }).doc;
    doc.tables.insertRow({ target: tables(grown)[0], rowIndex: 1, position: 'below' });
    const reopened = await open(await grown.exportDocx<Buffer>());
    const result = facetOver(reopened).validate(snap);
    expect(result.reason).toBe('structure-changed');
    expect(result.structureFingerprint).toMatch(/^fnv1a32:[0-9a-f]{8}$/);
    expect(result.structureFingerprint).not.toBe(snap.structureFingerprint);
  });
});

describe('table selections', () => {
  async function opened() {
    const editor = await open(fixture('tbl-cell-access.docx'));
    const selection = editor as unknown as SelectionEditor;
    const [first, second, , fourth] = tables(editor);
    const facet = facetOver(editor);
    return { editor, selection, first, second, fourth, facet };
  }

  test.each([
    ['table', () => ({ scope: 'table' as const }), 'table', [0, 3, 0, 3], '1\t2\t3\n4\t5\t6\n7\t8\t9'],
    ['cell', (s: TableSnapshot) => ({ scope: 'cell' as const, cell: s.cells[4].cell }), 'cell', [1, 2, 1, 2], '5'],
    ['cells', (s: TableSnapshot) => ({ scope: 'cells' as const, anchorCell: s.cells[0].cell, headCell: s.cells[4].cell }), 'cells', [0, 2, 0, 2], '1\t2\n4\t5'],
    ['row', (s: TableSnapshot) => ({ scope: 'row' as const, anchorRow: s.rows[1].row }), 'row', [1, 2, 0, 3], '4\t5\t6'],
    ['all rows keep their scope', (s: TableSnapshot) => ({ scope: 'row' as const, anchorRow: s.rows[0].row, headRow: s.rows[2].row }), 'row', [0, 3, 0, 3], '1\t2\t3\n4\t5\t6\n7\t8\t9'],
    ['column', () => ({ scope: 'column' as const, anchorColumn: 2 }), 'column', [0, 3, 2, 3], '3\n6\n9'],
  ])('%s', async (_name, request, scope, rect, quoted) => {
    const { selection, first, facet } = await opened();
    const snap = facet.getSnapshot(first)!;
    expect(selectTableSelection(selection, true, { table: first, ...request(snap) })).toBe(true);
    const target = currentTableTarget(selection)!;
    expect(target.scope).toBe(scope);
    const r = target.rectangle;
    expect([r.fromRow, r.toRowExclusive, r.fromColumn, r.toColumnExclusive]).toEqual(rect);
    expect(tableQuotedText(selection, target)).toBe(quoted);
    // The snapshot of the selection carries it.
    const withSelection = facet.getSnapshot(target)!;
    expect(withSelection.selection).toEqual(target);
    expect(withSelection.selectionText).toBe(quoted);
  });

  test('a merged block: the shape of a selection over it', async () => {
    const { selection, fourth, facet } = await opened();
    const snap = facet.getSnapshot(fourth)!;
    expect(selectTableSelection(selection, true, { scope: 'cell', table: fourth, cell: snap.cells[3].cell })).toBe(true);
    const target = currentTableTarget(selection)!;
    expect(target.rectangle).toEqual({ fromRow: 1, toRowExclusive: 3, fromColumn: 0, toColumnExclusive: 2 });
    expect(target.cells.map((c) => c.cell.nodeId)).toEqual([snap.cells[3].cell.nodeId]);
  });

  test.each([
    ['a cell of another table', (s2: TableSnapshot) => ({ scope: 'cell' as const, cell: s2.cells[0].cell })],
    ['a column past the grid', () => ({ scope: 'column' as const, anchorColumn: 3 })],
    ['a fractional column', () => ({ scope: 'column' as const, anchorColumn: 0.5 })],
    ['an unknown scope', () => ({ scope: 'diagonal' as never })],
  ])('%s answers false and leaves the selection', async (_name, request) => {
    const { editor, selection, first, second, facet } = await opened();
    const before = editor.state.selection;
    expect(selectTableSelection(selection, true, { table: first, ...request(facet.getSnapshot(second)!) })).toBe(false);
    expect(editor.state.selection).toBe(before);
    expect(currentTableTarget(selection)).toBeNull();
  });

  test('a read-only editor selects only where selection in viewing mode is allowed', async () => {
    const { editor, selection, first } = await opened();
    expect(editor.isEditable).toBe(false);
    expect(selectTableSelection(selection, false, { scope: 'table', table: first })).toBe(false);
    expect(selectTableSelection(selection, true, { scope: 'table', table: first })).toBe(true);
  });
});

test('a generated table with a short row: the engine pads the row with an empty cell, which the grid then covers', async () => {
  const editor = await open(generatedTableDocument(3, 3, { shortRow: 1 }));
  const snap = facetOver(editor).getSnapshot(tables(editor)[0])!;
  expect(snap.cells.length).toBe(9);
  expect(snap.tsv).toBe('r0c0\tr0c1\tr0c2\nr1c0\tr1c1\t\nr2c0\tr2c1\tr2c2');
});

test('a generated table with an unknown block in a cell: a placeholder in the content and a diagnostic, the rest intact', async () => {
  const editor = await open(
    generatedTableDocument(2, 2, { cellContent: (r: number, c: number) => (r === 0 && c === 1 ? '<w:p><w:r><w:t>z</w:t></w:r></w:p><w:fooBlock/>' : null) }),
  );
  const snap = facetOver(editor).getSnapshot(tables(editor)[0])!;
  expect(snap).not.toBeNull();
  const cell = snap.cells[1];
  expect(cell.text).toBe('z');
  expect(cell.content).toHaveLength(2);
  expect((cell.content[0] as { kind: string }).kind).toBe('paragraph');
  const placeholder = cell.content[1] as { kind: string; nodeType: string; text: string };
  expect(placeholder).toEqual({ kind: `ext.superdoc.${placeholder.nodeType}`, nodeType: placeholder.nodeType, text: '' });
  expect(['paragraph', 'table']).not.toContain(placeholder.nodeType);
  expect(snap.diagnostics).toEqual([
    { code: 'unsupported_content', message: `Table cell contains an unsupported block node "${placeholder.nodeType}".`, nodeType: placeholder.nodeType },
  ]);
  expect(snap.tsv).toBe('r0c0\tz\nr1c0\tr1c1');
  expect(snap.cells.filter((c) => c !== cell).every((c) => c.content.length === 1)).toBe(true);
});

// The module keys tables, rows and cells itself from the engine's identity
// rule; it must agree with the engine's own block index as its list shows it.
test.each([
  ['tbl-2x2-table.docx', ''],
  ['tbl-cell-access.docx', ''],
  ['tbl-col-props.docx', ''],
  ['tbl-having-applied-style.docx', ''],
  ['tbl-on-off-props.docx', ''],
  ['tbl-props.docx', ''],
  ['bug65738.docx', 'docx-poi'],
])('%s: the node ids of tables, rows and cells are the engine index\'s', async (name, folder) => {
  const editor = await open(folder ? readFileSync(join(fixturesDir, folder, name)) : fixture(name));
  const index = tableBlockIndex(editor as unknown as TablesEditor);
  const finder = (editor as unknown as FindingEditor).doc;
  const mine: Record<string, string[]> = { table: [], tableRow: [], tableCell: [] };
  const kind: Record<string, string> = { table: 'table', tableRow: 'tableRow', tableCell: 'tableCell', tableHeader: 'tableCell' };
  (editor.state.doc as unknown as PmNode).descendants((node) => {
    const type = kind[node.type.name];
    if (type) mine[type].push(index.idOf(node) ?? '(none)');
  });
  for (const type of ['table', 'tableRow', 'tableCell']) {
    const listed = (finder.find({ select: { type: 'node', nodeType: type }, limit: 100_000 }).items ?? []).map((item) => item.address.nodeId);
    expect(mine[type]).toEqual(listed);
    for (const id of listed) {
      const shared = listed.filter((other) => other === id).length > 1;
      expect(index.resolve(type as 'table', id) === undefined).toBe(shared);
    }
  }
  expect(mine.table.length).toBeGreaterThan(0);
});
