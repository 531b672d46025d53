import { describe, expect, test } from 'vitest';
import { assembleSnapshot, fnv1a32, layGrid, spanOf, tsvValue, type TableSource } from './tableSnapshot';

describe('fingerprint hash', () => {
  test.each([
    ['', 'fnv1a32:811c9dc5'],
    ['foobar', 'fnv1a32:bf9cf968'],
    // Over UTF-16 units; hashing UTF-8 bytes would give 90ae8a88.
    ['table:表1|row:0:r1|cell:0:0:0:1:1:c1', 'fnv1a32:e6be3191'],
  ])('%j', (text, hash) => expect(fnv1a32(text)).toBe(hash));
});

test.each([
  ['plain', 'plain'],
  ['a\tb', '"a\tb"'],
  ['say "hi"', '"say ""hi"""'],
  ['line\nbreak', '"line\nbreak"'],
  ['cr\r', '"cr\r"'],
])('tsv value %j', (text, quoted) => expect(tsvValue(text)).toBe(quoted));

test.each([
  [2, 2],
  [2.7, 2],
  [0, 1],
  [-3, 1],
  [Number.NaN, 1],
  [Number.POSITIVE_INFINITY, 1],
  [undefined, 1],
  ['3', 3],
  [0.5, 1],
])('span %j counts as %j', (value, span) => expect(spanOf(value)).toBe(span));

const s = (rowSpan: number, columnSpan: number) => ({ rowSpan, columnSpan });

describe('grid', () => {
  test('a merged first row covers both columns', () => {
    const grid = layGrid([[s(1, 2)], [s(1, 1), s(1, 1)]])!;
    expect(grid.columnCount).toBe(2);
    expect(grid.slots).toEqual([
      [[0, 0], [0, 0]],
      [[1, 0], [1, 1]],
    ]);
  });
  test('a row span pushes later cells of the next row right', () => {
    const grid = layGrid([[s(2, 1), s(1, 1)], [s(1, 1)]])!;
    expect(grid.starts).toEqual([[0, 1], [1]]);
  });
  test.each([
    ['no rows', []],
    ['no cells', [[]]],
    ['a short row', [[s(1, 1), s(1, 1)], [s(1, 1)]]],
    ['a row span past the last row', [[s(2, 1)]]],
    ['two cells on one slot', [[s(1, 1), s(2, 1)], [s(1, 2)]]],
  ])('%s is refused', (_name, rows) => expect(layGrid(rows)).toBeNull());
});

function source(texts: (string | [string, number, number])[][]): TableSource {
  return {
    nodeId: 't',
    rows: texts.map((row, r) => ({
      nodeId: `r${r}`,
      cantSplit: false,
      rowProperties: r === 0 ? { repeatHeader: '1' } : null,
      cells: row.map((cell, c) => {
        const [text, rowspan, colspan] = typeof cell === 'string' ? [cell, 1, 1] : cell;
        return { nodeId: `c${r}${c}`, rowspan, colspan, text, content: [], diagnostics: [], nestedTables: [] };
      }),
    })),
  };
}

const point = (r: number, c: number, column = c) => ({
  cell: { kind: 'block' as const, nodeType: 'tableCell' as const, nodeId: `c${r}${c}` },
  row: { kind: 'block' as const, nodeType: 'tableRow' as const, nodeId: `r${r}` },
  rowIndex: r,
  cellIndex: c,
  gridColumnStart: column,
  rowSpan: 1,
  columnSpan: 1,
});

const table = { kind: 'block' as const, nodeType: 'table' as const, nodeId: 't' };

describe('snapshot assembly', () => {
  test('merged first row: origin once, tsv keeps the covered slot empty', () => {
    const snap = assembleSnapshot(source([[['AB', 1, 2]], ['c', 'd']]), '0', null)!;
    expect([snap.rowCount, snap.columnCount, snap.cells.length]).toEqual([2, 2, 3]);
    expect(snap.grid[0].map((slot) => [slot.originCell.nodeId, slot.isOrigin])).toEqual([
      ['c00', true],
      ['c00', false],
    ]);
    expect(snap.tsv).toBe('AB\t\nc\td');
    expect(snap.text).toBe('AB\nc\td');
    expect(snap.rows[0].repeatHeader).toBe(true);
  });

  test('quotes only in tsv', () => {
    const snap = assembleSnapshot(source([['a\tb', 'q"x']]), '0', null)!;
    expect(snap.text).toBe('a\tb\tq"x');
    expect(snap.tsv).toBe('"a\tb"\t"q""x"');
  });

  test('a whole first column selection', () => {
    const snap = assembleSnapshot(source([['1', '2', '3'], ['4', '5', '6'], ['7', '8', '9']]), '3', {
      kind: 'tableSelection',
      scope: 'column',
      table,
      anchor: point(0, 0),
      head: point(2, 0),
      cells: [point(0, 0), point(1, 0), point(2, 0)],
      rectangle: { fromRow: 0, toRowExclusive: 3, fromColumn: 0, toColumnExclusive: 1 },
    })!;
    expect(snap.selectionTsv).toBe('1\n4\n7');
    expect(snap.selectionText).toBe('1\n4\n7');
    expect(snap.cells.filter((cell) => cell.selected).map((cell) => cell.cell.nodeId)).toEqual(['c00', 'c10', 'c20']);
    expect(snap.diagnostics).toEqual([]);
  });

  test.each([
    ['a rectangle past the last row', { toRowExclusive: 4 }, 't'],
    ['another table', {}, 'other'],
  ])('a selection naming %s is dropped with a last diagnostic', (_name, rect, tableId) => {
    const snap = assembleSnapshot(source([['1', '2'], ['3', '4'], ['5', '6']]), '0', {
      kind: 'tableSelection',
      scope: 'cell',
      table: { ...table, nodeId: tableId },
      anchor: point(0, 0),
      head: point(0, 0),
      cells: [point(0, 0)],
      rectangle: { fromRow: 0, toRowExclusive: 1, fromColumn: 0, toColumnExclusive: 1, ...rect },
    })!;
    expect([snap.selection, snap.selectionText, snap.selectionTsv]).toEqual([null, null, null]);
    expect(snap.diagnostics.at(-1)?.code).toBe('stale_selection');
  });

  test('structure, not text, enters the fingerprint; the record is frozen throughout', () => {
    const a = assembleSnapshot(source([['x', 'y']]), '0', null)!;
    const b = assembleSnapshot(source([['other', 'text']]), '5', null)!;
    const c = assembleSnapshot(source([[['x', 1, 2]]]), '0', null)!;
    expect(a.structureFingerprint).toBe(b.structureFingerprint);
    expect(a.structureFingerprint).not.toBe(c.structureFingerprint);
    for (const value of [a, a.rows, a.rows[0], a.cells[0], a.cells[0].cell, a.grid[0][0], a.grid[0][0].originCell, a.diagnostics]) {
      expect(Object.isFrozen(value)).toBe(true);
    }
  });

  // The fingerprint's parts are spelled out here, so that leaving out the
  // nested tables, or writing the spans in the other order, shows.
  test('the fingerprint covers spans in row-then-column order and the structure of nested tables', () => {
    const inner = (rows: number) => assembleSnapshot({ ...source(Array.from({ length: rows }, () => ['n'])), nodeId: 'inner' }, '0', null)!;
    const outer = (nested: ReturnType<typeof inner>) => {
      // A cell spanning two rows and one column, beside two plain cells.
      const table = source([[['A', 2, 1], 'B'], ['C']]);
      table.rows[0].cells[1].nestedTables = [nested];
      return assembleSnapshot(table, '0', null)!;
    };
    const one = inner(1);
    const parts = (nested: ReturnType<typeof inner>) =>
      ['table:t', 'row:0:r0', 'row:1:r1', 'cell:0:0:0:2:1:c00', 'cell:0:1:1:1:1:c01', `nested:inner:${nested.structureFingerprint}`, 'cell:1:0:1:1:1:c10'].join('|');
    expect(one.structureFingerprint).toBe(fnv1a32('table:inner|row:0:r0|cell:0:0:0:1:1:c00'));
    expect(outer(one).structureFingerprint).toBe(fnv1a32(parts(one)));
    // Another row in the nested table: the outer table's structure changed too.
    expect(outer(inner(2)).structureFingerprint).toBe(fnv1a32(parts(inner(2))));
    expect(outer(inner(2)).structureFingerprint).not.toBe(outer(one).structureFingerprint);
  });
});
