// The table part of the selection facet: the editor's cell selection read as
// a `TableSelectionTarget`, and cell selections made from requests. The scope
// a request asked for is remembered for exactly the selection it made (a
// whole-table selection and a selection of all rows look alike otherwise).
import type { TableCellPoint, TableSelectionTarget, TableSnapshot, TableSnapshotCell } from './tableSnapshot';
import { plainTableSnapshot, tableBlockIndex, type PmNode, type TablesEditor } from './tablesFacet';
import type { BlockNodeAddress, TableSelectionRequest } from './types';

interface ResolvedCell {
  pos: number;
  depth: number;
  node(depth: number): PmNode;
}

interface CellSelectionLike {
  $anchorCell: ResolvedCell;
  $headCell: ResolvedCell;
  forEachCell(f: (node: PmNode, pos: number) => void): void;
}

export interface SelectionEditor extends TablesEditor {
  state: TablesEditor['state'] & { selection: unknown };
  isEditable?: boolean;
  commands?: { setCellSelection?(input: { anchorCell: number; headCell: number }): boolean; scrollIntoView?(): boolean };
  view?: { focus?(): void };
}

type Scope = TableSelectionTarget['scope'];
const recordedScopes = new WeakMap<object, Scope>();

export function isCellSelection(selection: unknown): selection is CellSelectionLike {
  const s = selection as Partial<CellSelectionLike> | null;
  return Boolean(s && s.$anchorCell && s.$headCell && typeof s.forEachCell === 'function');
}

const pointOf = ({ cell, row, rowIndex, cellIndex, gridColumnStart, rowSpan, columnSpan }: TableSnapshotCell): TableCellPoint => ({
  cell,
  row,
  rowIndex,
  cellIndex,
  gridColumnStart,
  rowSpan,
  columnSpan,
});

function shapeScope(snapshot: TableSnapshot, rect: TableSelectionTarget['rectangle'], count: number): Scope {
  const wholeRows = rect.fromColumn === 0 && rect.toColumnExclusive === snapshot.columnCount;
  const wholeColumns = rect.fromRow === 0 && rect.toRowExclusive === snapshot.rowCount;
  if (wholeRows && wholeColumns) return 'table';
  if (wholeRows) return 'row';
  if (wholeColumns) return 'column';
  return count === 1 ? 'cell' : 'cells';
}

/** The current cell selection as a table target, or null when the selection is not one. */
export function currentTableTarget(editor: SelectionEditor | null | undefined): TableSelectionTarget | null {
  try {
    const selection = editor?.state?.selection;
    if (!editor || !isCellSelection(selection)) return null;
    const $anchor = selection.$anchorCell;
    const table = $anchor.node($anchor.depth - 1);
    const index = tableBlockIndex(editor);
    const tableId = table && index.idOf(table);
    if (!tableId) return null;
    const snapshot = plainTableSnapshot(editor, tableId);
    if (!snapshot) return null;
    const selectedIds = new Set<string>();
    selection.forEachCell((node) => {
      const id = index.idOf(node);
      if (id) selectedIds.add(id);
    });
    const anchorId = index.idOf(editor.state.doc.nodeAt?.($anchor.pos) as PmNode);
    const headId = index.idOf(editor.state.doc.nodeAt?.(selection.$headCell.pos) as PmNode);
    const cells = snapshot.cells.filter((cell) => selectedIds.has(cell.cell.nodeId));
    const anchor = snapshot.cells.find((cell) => cell.cell.nodeId === anchorId);
    const head = snapshot.cells.find((cell) => cell.cell.nodeId === headId);
    if (cells.length === 0 || !anchor || !head) return null;
    const rectangle = {
      fromRow: Math.min(...cells.map((c) => c.rowIndex)),
      toRowExclusive: Math.max(...cells.map((c) => c.rowIndex + c.rowSpan)),
      fromColumn: Math.min(...cells.map((c) => c.gridColumnStart)),
      toColumnExclusive: Math.max(...cells.map((c) => c.gridColumnStart + c.columnSpan)),
    };
    return {
      kind: 'tableSelection',
      scope: recordedScopes.get(selection as object) ?? shapeScope(snapshot, rectangle, cells.length),
      table: snapshot.table,
      anchor: pointOf(anchor),
      head: pointOf(head),
      cells: cells.map(pointOf),
      rectangle,
    };
  } catch {
    return null;
  }
}

/** The selected cells' texts by grid row, each row's by grid column, tab-separated. */
export function tableQuotedText(editor: SelectionEditor, target: TableSelectionTarget): string {
  const snapshot = plainTableSnapshot(editor, target.table.nodeId);
  if (!snapshot) return '';
  const wanted = new Set(target.cells.map((point) => point.cell.nodeId));
  const rows = new Map<number, TableSnapshotCell[]>();
  for (const cell of snapshot.cells) {
    if (!wanted.has(cell.cell.nodeId)) continue;
    rows.set(cell.rowIndex, [...(rows.get(cell.rowIndex) ?? []), cell]);
  }
  return [...rows.keys()]
    .sort((a, b) => a - b)
    .map((row) => rows.get(row)!.sort((a, b) => a.gridColumnStart - b.gridColumnStart).map((cell) => cell.text).join('\t'))
    .join('\n');
}

const directCell = (snapshot: TableSnapshot, address: BlockNodeAddress | undefined) =>
  address?.nodeType === 'tableCell' ? snapshot.cells.find((cell) => cell.cell.nodeId === address.nodeId) : undefined;
const directRow = (snapshot: TableSnapshot, address: BlockNodeAddress | undefined) =>
  address?.nodeType === 'tableRow' ? snapshot.rows.find((row) => row.row.nodeId === address.nodeId) : undefined;
const originAt = (snapshot: TableSnapshot, row: number, column: number) => snapshot.grid[row]?.[column]?.originCell.nodeId;

function endsOf(snapshot: TableSnapshot, request: TableSelectionRequest): [string, string] | null {
  const lastRow = snapshot.rowCount - 1;
  const lastColumn = snapshot.columnCount - 1;
  switch (request.scope) {
    case 'table':
      return [originAt(snapshot, 0, 0), originAt(snapshot, lastRow, lastColumn)] as [string, string];
    case 'cell': {
      const cell = directCell(snapshot, request.cell);
      return cell ? [cell.cell.nodeId, cell.cell.nodeId] : null;
    }
    case 'cells': {
      const anchor = directCell(snapshot, request.anchorCell);
      const head = directCell(snapshot, request.headCell);
      return anchor && head ? [anchor.cell.nodeId, head.cell.nodeId] : null;
    }
    case 'row': {
      const anchor = directRow(snapshot, request.anchorRow);
      const head = request.headRow ? directRow(snapshot, request.headRow) : anchor;
      if (!anchor || !head) return null;
      const [top, bottom] = anchor.rowIndex <= head.rowIndex ? [anchor, head] : [head, anchor];
      return [originAt(snapshot, top.rowIndex, 0), originAt(snapshot, bottom.rowIndex, lastColumn)] as [string, string];
    }
    case 'column': {
      const anchor = request.anchorColumn;
      const head = request.headColumn ?? anchor;
      const valid = (n: unknown): n is number => Number.isInteger(n) && (n as number) >= 0 && (n as number) <= lastColumn;
      if (!valid(anchor) || !valid(head)) return null;
      return [originAt(snapshot, 0, Math.min(anchor, head)), originAt(snapshot, lastRow, Math.max(anchor, head))] as [string, string];
    }
    default:
      return null;
  }
}

export function canSelect(editor: SelectionEditor, allowInViewMode: boolean): boolean {
  return editor.isEditable !== false || allowInViewMode;
}

/** Makes a cell selection from one cell to another of a table and records its scope. */
export function selectCells(editor: SelectionEditor, tableId: string, anchorId: string, headId: string, scope: Scope): boolean {
  const index = tableBlockIndex(editor);
  const table = index.resolve('table', tableId);
  const anchor = index.resolve('tableCell', anchorId);
  const head = index.resolve('tableCell', headId);
  if (!table || !anchor || !head) return false;
  // Both cells must lie directly in this table, not in a table nested in it.
  const inTable = (pos: number) => {
    const $pos = (editor.state.doc as unknown as { resolve(p: number): ResolvedCell }).resolve(pos);
    return $pos.node($pos.depth - 1) === table.node;
  };
  if (!inTable(anchor.pos) || !inTable(head.pos)) return false;
  const set = editor.commands?.setCellSelection;
  if (typeof set !== 'function') return false;
  if (!set.call(editor.commands, { anchorCell: anchor.pos, headCell: head.pos })) return false;
  const selection = editor.state.selection;
  if (!isCellSelection(selection)) return false;
  recordedScopes.set(selection as object, scope);
  try {
    editor.commands?.scrollIntoView?.();
    editor.view?.focus?.();
  } catch {
    // the selection stands even where the view cannot scroll or focus
  }
  return true;
}

export function selectTableSelection(editor: SelectionEditor | null | undefined, allowInViewMode: boolean, request: TableSelectionRequest): boolean {
  try {
    if (!editor || !request || !canSelect(editor, allowInViewMode)) return false;
    if (request.table?.kind !== 'block' || request.table.nodeType !== 'table') return false;
    const snapshot = plainTableSnapshot(editor, request.table.nodeId);
    if (!snapshot) return false;
    const ends = endsOf(snapshot, request);
    if (!ends || !ends[0] || !ends[1]) return false;
    return selectCells(editor, snapshot.table.nodeId, ends[0], ends[1], request.scope);
  } catch {
    return false;
  }
}
