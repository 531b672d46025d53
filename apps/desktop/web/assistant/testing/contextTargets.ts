// Tests only: context targets and table snapshots in the shapes the document
// view and the engine hand out, so the turn context is tested on the records
// it will really get. Snapshots come from the engine's own assembler.
import type { ContextEntity, SelectionSnapshot, SelectionTarget, TextTarget } from '../../document-engine/types';
import { assembleSnapshot, type TableCellPoint, type TableSelectionTarget, type TableSnapshot, type TableSource } from '../../document-engine/tableSnapshot';
import type { ContextTarget } from '../../documents/SuperDocController.types';

type Segment = TextTarget['segments'][number];

/** A text selection over `segments`, from the first segment's start to the last one's end. */
export function selectionTarget(segments: readonly Segment[], quotedText: string): ContextTarget {
  const first = segments[0] ?? { blockId: '', range: { start: 0, end: 0 } };
  const last = segments[segments.length - 1] ?? first;
  const target: SelectionTarget = {
    kind: 'selection',
    start: { kind: 'text', blockId: first.blockId, offset: first.range.start },
    end: { kind: 'text', blockId: last.blockId, offset: last.range.end },
  };
  const textTarget: TextTarget = { kind: 'text', segments: segments.map((segment) => ({ blockId: segment.blockId, range: { ...segment.range } })) };
  const capture: SelectionSnapshot = {
    empty: false,
    target: textTarget,
    selectionTarget: target,
    tableTarget: null,
    activeMarks: [],
    activeCommentIds: [],
    activeChangeIds: [],
    quotedText,
  };
  return { kind: 'selection', target, textTarget, capture, quotedText, rects: [], anchorRect: null };
}

export const targets = {
  comment: (id: string): ContextTarget => ({ kind: 'comment', entity: { type: 'comment', id } }),
  trackedChange: (id: string): ContextTarget => ({ kind: 'trackedChange', entity: { type: 'trackedChange', id } }),
  image: (): ContextTarget => ({ kind: 'image', entity: { type: 'image', from: 3, to: 4, kind: 'inline' } }),
  math: (): ContextTarget => ({ kind: 'math', entity: { type: 'math', from: 5, to: 9 } }),
  contentControl: (id: string): ContextTarget => ({ kind: 'contentControl', entity: { type: 'contentControl', id } }),
  table: (id: string): ContextTarget => ({ kind: 'table', entity: { type: 'table', id } }),
  tableCell: (cell: Pick<Extract<ContextEntity, { type: 'tableCell' }>, 'id' | 'tableId'> & Partial<Extract<ContextEntity, { type: 'tableCell' }>>): ContextTarget => ({
    kind: 'tableCell',
    entity: { type: 'tableCell', rowIndex: 0, cellIndex: 0, gridColumnStart: 0, ...cell },
  }),
  position: (): ContextTarget => ({
    kind: 'position',
    position: {
      point: { kind: 'text', blockId: 'p1', offset: 0 },
      target: { kind: 'selection', start: { kind: 'text', blockId: 'p1', offset: 0 }, end: { kind: 'text', blockId: 'p1', offset: 0 } },
    },
  }),
};

/** The point record of one cell of a snapshot. */
export function cellPoint(snapshot: TableSnapshot, cellId: string): TableCellPoint {
  const cell = snapshot.cells.find((candidate) => candidate.cell.nodeId === cellId);
  if (!cell) throw new Error(`no cell ${cellId} in ${snapshot.table.nodeId}`);
  const { row, rowIndex, cellIndex, gridColumnStart, rowSpan, columnSpan } = cell;
  return { cell: cell.cell, row, rowIndex, cellIndex, gridColumnStart, rowSpan, columnSpan };
}

/** A selection of `cellIds` in `snapshot`'s table, over the grid rectangle they cover. */
export function tableSelection(snapshot: TableSnapshot, scope: TableSelectionTarget['scope'], cellIds: readonly string[]): TableSelectionTarget {
  const cells = cellIds.map((id) => cellPoint(snapshot, id));
  const rectangle = {
    fromRow: Math.min(...cells.map((cell) => cell.rowIndex)),
    toRowExclusive: Math.max(...cells.map((cell) => cell.rowIndex + cell.rowSpan)),
    fromColumn: Math.min(...cells.map((cell) => cell.gridColumnStart)),
    toColumnExclusive: Math.max(...cells.map((cell) => cell.gridColumnStart + cell.columnSpan)),
  };
  return { kind: 'tableSelection', scope, table: snapshot.table, anchor: cells[0], head: cells[cells.length - 1], cells, rectangle };
}

/** The document view's target for a table selection, its snapshot taken with it. */
export function tableSelectionTarget(target: TableSelectionTarget, snapshot: TableSnapshot | null): ContextTarget {
  const capture: SelectionSnapshot = {
    empty: false,
    target: null,
    selectionTarget: null,
    tableTarget: target,
    activeMarks: [],
    activeCommentIds: [],
    activeChangeIds: [],
    quotedText: snapshot?.selectionText ?? '',
  };
  return { kind: 'tableSelection', target, snapshot, capture, quotedText: capture.quotedText, rects: [], anchorRect: null };
}

/** A snapshot of a described table; the description must be a sound grid. */
export function snapshotOf(source: TableSource, revision: string, selection: TableSelectionTarget | null = null): TableSnapshot {
  const snapshot = assembleSnapshot(source, revision, selection);
  if (!snapshot) throw new Error(`table ${source.nodeId} is not a sound grid`);
  return snapshot;
}

/** One cell of a table description: its text as one paragraph. */
export function sourceCell(nodeId: string, text: string, rowspan = 1, colspan = 1): TableSource['rows'][number]['cells'][number] {
  return { nodeId, rowspan, colspan, text, content: [{ type: 'paragraph', text }], diagnostics: [], nestedTables: [] };
}
