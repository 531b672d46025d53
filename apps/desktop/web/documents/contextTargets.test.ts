import { describe, expect, test } from 'vitest';
import type { ContextEntity, SelectionCapture, ViewportContext } from '../document-engine';
import { assembleSnapshot, type TableSelectionTarget, type TableSnapshot, type TableSource } from '../document-engine/tableSnapshot';
import { buildTableClipboard, resolveContextTarget } from './contextTargets';
import type { SelectionContext } from './SuperDocController.types';

const rect = { left: 100, top: 100, width: 50, height: 20, pageIndex: 0 };
const segmentTarget = { kind: 'text' as const, segments: [{ blockId: 'p1', range: { start: 2, end: 6 } }] };
const selectionTarget = {
  kind: 'selection' as const,
  start: { kind: 'text' as const, blockId: 'p1', offset: 2 },
  end: { kind: 'text' as const, blockId: 'p1', offset: 6 },
};

function capture(overrides: Partial<SelectionCapture> = {}): SelectionCapture {
  return {
    empty: false,
    target: segmentTarget,
    selectionTarget,
    tableTarget: null,
    activeMarks: [],
    activeCommentIds: [],
    activeChangeIds: [],
    quotedText: 'text',
    ...overrides,
  };
}

const selectionContext = (c: SelectionCapture = capture()): SelectionContext => ({ capture: c, tableSnapshot: null, rects: [rect], anchorRect: rect });

const cell: ContextEntity = { type: 'tableCell', id: 'c1', tableId: 't1', rowIndex: 0, cellIndex: 0, gridColumnStart: 0 };
const table: ContextEntity = { type: 'table', id: 't1' };

function context(x: number, y: number, overrides: Partial<ViewportContext> = {}): ViewportContext {
  return {
    point: { x, y },
    entities: [],
    position: null,
    selection: capture(),
    insideSelection: false,
    ...overrides,
  };
}

const position = (blockId: string, offset: number, story?: { kind: 'story'; storyType: 'body' | 'footnote'; noteId?: string }) => ({
  point: { kind: 'text' as const, blockId, offset, ...(story ? { story } : {}) },
  target: selectionTarget,
});

const kinds = (found: ReturnType<typeof resolveContextTarget>) => found?.map((target) => target.kind) ?? null;

describe('resolveContextTarget', () => {
  test('selected text inside a cell: the selection, then the cell, the table and the position', () => {
    const found = resolveContextTarget(context(110, 110, { entities: [cell, table], position: position('p1', 3), insideSelection: true }), selectionContext());
    expect(kinds(found)).toEqual(['selection', 'tableCell', 'table', 'position']);
    expect(found![0]).toMatchObject({ target: selectionTarget, textTarget: segmentTarget, quotedText: 'text', rects: [rect], anchorRect: rect });
    expect(found![1]).toEqual({ kind: 'tableCell', entity: cell });
  });

  test.each([
    ['2 px left of a rectangle', 98, 110, null, true],
    ['3 px left of a rectangle', 97, 110, null, false],
    ['2 px below a rectangle', 120, 122, null, true],
    ['3 px away but the text position at the segment end', 97, 110, position('p1', 6), true],
    ['3 px away, position at the segment start', 97, 110, position('p1', 2), true],
    ['3 px away, position past the segment', 97, 110, position('p1', 7), false],
    ['3 px away, position in another block', 97, 110, position('p2', 3), false],
    ['3 px away, position in the body story spelt out', 97, 110, position('p1', 3, { kind: 'story', storyType: 'body' }), true],
    ['3 px away, position in a footnote', 97, 110, position('p1', 3, { kind: 'story', storyType: 'footnote', noteId: '1' }), false],
  ])('%s', (_name, x, y, pos, selected) => {
    const found = resolveContextTarget(context(x, y, { position: pos }), selectionContext());
    expect(found?.[0]?.kind === 'selection').toBe(selected);
  });

  test('the engine saying the pointer is inside decides', () => {
    expect(kinds(resolveContextTarget(context(0, 0, { insideSelection: true }), selectionContext()))).toEqual(['selection']);
  });

  test('a remote selection is ignored; a plain place gives only a position', () => {
    expect(kinds(resolveContextTarget(context(500, 500, { position: position('p9', 0) }), selectionContext()))).toEqual(['position']);
  });

  test('a caret is never a selection target; nothing at all is none', () => {
    const caret = capture({ empty: true });
    expect(resolveContextTarget(context(110, 110, { insideSelection: true }), selectionContext(caret))).toBeNull();
    expect(resolveContextTarget(context(0, 0), null)).toBeNull();
  });

  test('a table selection under the pointer comes first with its snapshot', () => {
    const tableTarget = snapshotOf([['1', '2']], rectOf(0, 1, 0, 2)).selection!;
    const snapshot = { schemaVersion: 'table-snapshot/1.0' };
    const c = capture({ tableTarget, target: null, selectionTarget: null, quotedText: '1\t2' });
    const found = resolveContextTarget(context(110, 110, { entities: [cell, table] }), { ...selectionContext(c), tableSnapshot: snapshot });
    expect(kinds(found)).toEqual(['tableSelection', 'tableCell', 'table']);
    expect(found![0]).toMatchObject({ target: tableTarget, snapshot, quotedText: '1\t2' });
  });
});

// A table described row by row: text, or [text, rowSpan, columnSpan].
function snapshotOf(rows: (string | [string, number, number])[][], rectangle: TableSelectionTarget['rectangle']): TableSnapshot {
  const source: TableSource = {
    nodeId: 't',
    rows: rows.map((row, r) => ({
      nodeId: `r${r}`,
      cantSplit: false,
      cells: row.map((c, i) => {
        const [text, rowspan, colspan] = typeof c === 'string' ? [c, 1, 1] : c;
        return { nodeId: `c${r}${i}`, rowspan, colspan, text, content: [], diagnostics: [], nestedTables: [] };
      }),
    })),
  };
  const plain = assembleSnapshot(source, '0', null)!;
  const chosen = plain.cells.filter(
    (c) =>
      c.rowIndex < rectangle.toRowExclusive &&
      c.rowIndex + c.rowSpan > rectangle.fromRow &&
      c.gridColumnStart < rectangle.toColumnExclusive &&
      c.gridColumnStart + c.columnSpan > rectangle.fromColumn,
  );
  const points = chosen.map(({ cell, row, rowIndex, cellIndex, gridColumnStart, rowSpan, columnSpan }) => ({ cell, row, rowIndex, cellIndex, gridColumnStart, rowSpan, columnSpan }));
  return assembleSnapshot(source, '0', {
    kind: 'tableSelection',
    scope: 'cells',
    table: plain.table,
    anchor: points[0],
    head: points[points.length - 1],
    cells: points,
    rectangle,
  })!;
}

const rectOf = (fromRow: number, toRowExclusive: number, fromColumn: number, toColumnExclusive: number) => ({ fromRow, toRowExclusive, fromColumn, toColumnExclusive });
const TABLE = (body: string) => `<table data-vrel-office-table="true"><tbody>${body}</tbody></table>`;

describe('buildTableClipboard', () => {
  test.each([
    ['a plain range', [['a', 'b'], ['c', 'd']], rectOf(0, 2, 0, 2), 'a\tb\nc\td', '<tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr>'],
    ['a merged cell with both columns inside', [[['AB', 1, 2], 'x'], ['c', 'd', 'e']], rectOf(0, 2, 0, 2), 'AB\t\nc\td', '<tr><td colspan="2">AB</td></tr><tr><td>c</td><td>d</td></tr>'],
    ['a merged cell with only its second column inside', [[['AB', 1, 2], 'x'], ['c', 'd', 'e']], rectOf(0, 2, 1, 3), '\tx\nd\te', '<tr><td>AB</td><td>x</td></tr><tr><td>d</td><td>e</td></tr>'],
    ['a row span cut by the rectangle', [[['V', 2, 1], 'b'], ['c']], rectOf(0, 1, 0, 2), 'V\tb', '<tr><td>V</td><td>b</td></tr>'],
    ['a row whose cells all started above', [[['V', 2, 1]], []], rectOf(0, 2, 0, 1), 'V\n', '<tr><td rowspan="2">V</td></tr><tr></tr>'],
    ['escapes in order, line breaks last', [[`a&b<c>"d'e\r\nf`]], rectOf(0, 1, 0, 1), `"a&b<c>""d'e\r\nf"`, '<tr><td>a&amp;b&lt;c&gt;&quot;d&#39;e<br>f</td></tr>'],
  ] as const)('%s', (_name, rows, rectangle, plainText, body) => {
    const snapshot = snapshotOf(rows as never, rectangle);
    expect(buildTableClipboard(snapshot)).toEqual({ plainText, html: TABLE(body) });
  });

  const good = () => structuredClone(snapshotOf([['a', 'b'], ['c', 'd']], rectOf(0, 2, 0, 2))) as unknown as Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any
  test.each([
    ['no snapshot', () => null, '当前表格快照不包含有效的结构选区。'],
    ['another schema', () => ({ ...good(), schemaVersion: 'x' }), '当前表格快照不包含有效的结构选区。'],
    ['no selection tsv', () => ({ ...good(), selectionTsv: null }), '当前表格快照不包含有效的结构选区。'],
    ['a missing grid row', () => ({ ...good(), grid: [good().grid[0]] }), '表格快照缺少选区需要的逻辑行。'],
    ['a missing slot', () => { const s = good(); s.grid[1] = [s.grid[1][0]]; return s; }, '表格快照缺少选区需要的逻辑单元格。'],
    ['an unselected cell in the rectangle', () => { const s = good(); s.cells[3].selected = false; return s; }, '表格快照与结构选区不一致。'],
    // Still intersecting the rectangle, but ending above its own row.
    ['a negative span', () => { const s = good(); s.cells[2].rowSpan = -0.5; return s; }, '表格快照包含无效的合并单元格范围。'],
    ['a selected cell outside the rectangle', () => { const s = good(); s.selection.rectangle.toColumnExclusive = 1; return s; }, '表格快照未完整覆盖结构选区。'],
  ])('%s fails', (_name, make, message) => {
    expect(() => buildTableClipboard(make())).toThrow(message);
  });
});
