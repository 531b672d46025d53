// Table snapshots: a frozen record of one table at one document revision,
// laid on its structural grid, with its text forms and a structure
// fingerprint. The copy and the assistant act on cells through these records,
// so a wrong grid or span here means acting on the wrong cells: every doubtful
// structure is refused (null) rather than guessed.
//
// The pure part (grid, texts, fingerprint, assembly) works on a plain
// description of the table; `createTablesFacet` builds that description from
// the live editor.
import type { BlockNodeAddress } from './blockAddress';

export const TABLE_SNAPSHOT_SCHEMA = 'table-snapshot/1.0';

export interface TableCellPoint {
  cell: BlockNodeAddress;
  row: BlockNodeAddress;
  rowIndex: number;
  cellIndex: number;
  gridColumnStart: number;
  rowSpan: number;
  columnSpan: number;
}

export interface TableRectangle {
  fromRow: number;
  toRowExclusive: number;
  fromColumn: number;
  toColumnExclusive: number;
}

export interface TableSelectionTarget {
  kind: 'tableSelection';
  scope: 'table' | 'row' | 'column' | 'cell' | 'cells';
  table: BlockNodeAddress;
  anchor: TableCellPoint;
  head: TableCellPoint;
  cells: TableCellPoint[];
  rectangle: TableRectangle;
}

export interface TableSnapshotRow {
  row: BlockNodeAddress;
  rowIndex: number;
  cells: BlockNodeAddress[];
  cantSplit: boolean;
  repeatHeader: boolean;
}

export interface TableSnapshotCell extends TableCellPoint {
  text: string;
  content: unknown[];
  nestedTables: TableSnapshot[];
  selected: boolean;
}

export interface TableGridSlot {
  rowIndex: number;
  columnIndex: number;
  originCell: BlockNodeAddress;
  isOrigin: boolean;
}

export interface TableSnapshotDiagnostic {
  code: 'inconsistent_column_width' | 'unresolved_nested_table' | 'unsupported_content' | 'stale_selection';
  message: string;
  nodeType: string;
  nodeId?: string;
}

export interface TableSnapshot {
  schemaVersion: typeof TABLE_SNAPSHOT_SCHEMA;
  revision: string;
  structureFingerprint: string;
  table: BlockNodeAddress;
  rowCount: number;
  columnCount: number;
  rows: TableSnapshotRow[];
  cells: TableSnapshotCell[];
  grid: TableGridSlot[][];
  selection: TableSelectionTarget | null;
  text: string;
  tsv: string;
  selectionText: string | null;
  selectionTsv: string | null;
  diagnostics: TableSnapshotDiagnostic[];
}

/** 32-bit FNV-1a over UTF-16 code units, as "fnv1a32:" and 8 hex digits. */
export function fnv1a32(text: string): string {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return `fnv1a32:${(hash >>> 0).toString(16).padStart(8, '0')}`;
}

export function tsvValue(text: string): string {
  return /[\t\r\n"]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

/** A span attribute as the grid takes it: not a finite number above 0 is 1, fractions floored. */
export function spanOf(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  if (!Number.isFinite(n) || n <= 0) return 1;
  return Math.max(1, Math.floor(n));
}

export interface GridLayout {
  rowCount: number;
  columnCount: number;
  /** Per row, per cell: its grid column start. */
  starts: number[][];
  /** Per slot: [row index, cell index] of the covering cell. */
  slots: [number, number][][];
}

// A table has at most this many grid columns or rows before it is refused as hostile.
const MAX_GRID_SLOTS = 1_000_000;

/** Lays cells (their spans, row by row) on a grid; null for an empty or malformed grid. */
export function layGrid(rows: { rowSpan: number; columnSpan: number }[][]): GridLayout | null {
  const rowCount = rows.length;
  if (rowCount === 0) return null;
  const covered: ([number, number] | undefined)[][] = rows.map(() => []);
  const starts: number[][] = [];
  let columnCount = 0;
  for (let r = 0; r < rowCount; r += 1) {
    const rowStarts: number[] = [];
    let column = 0;
    for (let c = 0; c < rows[r].length; c += 1) {
      const { rowSpan, columnSpan } = rows[r][c];
      while (covered[r][column]) column += 1;
      if (r + rowSpan > rowCount) return null;
      if ((column + columnSpan) * rowCount > MAX_GRID_SLOTS) return null;
      for (let dr = 0; dr < rowSpan; dr += 1) {
        for (let dc = 0; dc < columnSpan; dc += 1) {
          if (covered[r + dr][column + dc]) return null;
          covered[r + dr][column + dc] = [r, c];
        }
      }
      rowStarts.push(column);
      column += columnSpan;
    }
    starts.push(rowStarts);
  }
  for (const row of covered) columnCount = Math.max(columnCount, row.length);
  if (columnCount === 0) return null;
  const slots: [number, number][][] = [];
  for (const row of covered) {
    if (row.length !== columnCount) return null;
    const filled: [number, number][] = [];
    for (let c = 0; c < columnCount; c += 1) {
      const slot = row[c];
      if (!slot) return null;
      filled.push(slot);
    }
    slots.push(filled);
  }
  return { rowCount, columnCount, starts, slots };
}

/** The plain description of a table that a snapshot is built from. */
export interface TableSource {
  nodeId: string;
  rows: {
    nodeId: string;
    cantSplit: unknown;
    rowProperties?: { cantSplit?: unknown; repeatHeader?: unknown } | null;
    cells: {
      nodeId: string;
      rowspan: unknown;
      colspan: unknown;
      colwidth?: unknown;
      text: string;
      content: unknown[];
      diagnostics: TableSnapshotDiagnostic[];
      nestedTables: TableSnapshot[];
    }[];
  }[];
}

export function deepFreeze<T>(value: T): T {
  // Iterative, so a deep record cannot exhaust the stack.
  const stack: unknown[] = [value];
  while (stack.length > 0) {
    const item = stack.pop();
    if (!item || typeof item !== 'object' || Object.isFrozen(item)) continue;
    Object.freeze(item);
    for (const key of Object.keys(item)) stack.push((item as Record<string, unknown>)[key]);
  }
  return value;
}

const truthyFlag = (value: unknown) => value === true || value === 1 || value === '1' || value === 'true';

const address = (nodeType: BlockNodeAddress['nodeType'], nodeId: string): BlockNodeAddress => ({ kind: 'block', nodeType, nodeId });

function columnWidthDiagnostics(source: TableSource, layout: GridLayout): TableSnapshotDiagnostic[] {
  // Widths of single-column cells per grid column, compared with what merged cells record there.
  const single = new Map<number, number>();
  source.rows.forEach((row, r) =>
    row.cells.forEach((cell, c) => {
      const widths = Array.isArray(cell.colwidth) ? cell.colwidth : null;
      if (spanOf(cell.colspan) === 1 && widths && typeof widths[0] === 'number' && !single.has(layout.starts[r][c])) {
        single.set(layout.starts[r][c], widths[0]);
      }
    }),
  );
  const found: TableSnapshotDiagnostic[] = [];
  source.rows.forEach((row, r) =>
    row.cells.forEach((cell, c) => {
      const span = spanOf(cell.colspan);
      const widths = Array.isArray(cell.colwidth) ? cell.colwidth : null;
      if (span < 2 || !widths) return;
      for (let k = 0; k < span && k < widths.length; k += 1) {
        const other = single.get(layout.starts[r][c] + k);
        if (typeof widths[k] === 'number' && other !== undefined && Math.abs(widths[k] - other) > 1) {
          found.push({
            code: 'inconsistent_column_width',
            message: 'Merged-cell column widths are inconsistent; the structural grid remains unambiguous.',
            nodeType: 'table',
            nodeId: source.nodeId,
          });
        }
      }
    }),
  );
  return found;
}

function selectionFits(selection: TableSelectionTarget, tableId: string, rowCount: number, columnCount: number, cellIds: Set<string>): boolean {
  const rect = selection?.rectangle;
  if (!rect || selection.table?.nodeId !== tableId) return false;
  const { fromRow, toRowExclusive, fromColumn, toColumnExclusive } = rect;
  if (![fromRow, toRowExclusive, fromColumn, toColumnExclusive].every((n) => Number.isInteger(n))) return false;
  if (fromRow < 0 || fromColumn < 0 || toRowExclusive > rowCount || toColumnExclusive > columnCount) return false;
  if (fromRow >= toRowExclusive || fromColumn >= toColumnExclusive) return false;
  if (!cellIds.has(selection.anchor?.cell?.nodeId) || !cellIds.has(selection.head?.cell?.nodeId)) return false;
  if (!Array.isArray(selection.cells) || selection.cells.length === 0) return false;
  return selection.cells.every((point) => cellIds.has(point?.cell?.nodeId));
}

/** Builds the frozen snapshot of a described table; null when its structure is not sound. */
export function assembleSnapshot(source: TableSource, revision: string, selection: TableSelectionTarget | null): TableSnapshot | null {
  const spans = source.rows.map((row) => row.cells.map((cell) => ({ rowSpan: spanOf(cell.rowspan), columnSpan: spanOf(cell.colspan) })));
  const layout = layGrid(spans);
  if (!layout) return null;
  const diagnostics: TableSnapshotDiagnostic[] = columnWidthDiagnostics(source, layout);
  const table = address('table', source.nodeId);
  const cells: TableSnapshotCell[] = [];
  const cellAt: TableSnapshotCell[][] = [];
  const rows: TableSnapshotRow[] = source.rows.map((row, v) => {
    const rowAddress = address('tableRow', row.nodeId);
    const rowCells: TableSnapshotCell[] = row.cells.map((cell, c) => ({
      cell: address('tableCell', cell.nodeId),
      row: rowAddress,
      rowIndex: v,
      cellIndex: c,
      gridColumnStart: layout.starts[v][c],
      rowSpan: spans[v][c].rowSpan,
      columnSpan: spans[v][c].columnSpan,
      text: cell.text,
      content: cell.content,
      nestedTables: cell.nestedTables,
      selected: false,
    }));
    for (const cell of row.cells) diagnostics.push(...cell.diagnostics);
    cells.push(...rowCells);
    cellAt.push(rowCells);
    const props = row.rowProperties ?? {};
    return {
      row: rowAddress,
      rowIndex: v,
      cells: rowCells.map((cell) => cell.cell),
      cantSplit: truthyFlag(row.cantSplit) || (row.cantSplit !== true && truthyFlag(props.cantSplit)),
      repeatHeader: truthyFlag(props.repeatHeader),
    };
  });
  const grid: TableGridSlot[][] = layout.slots.map((slotRow, r) =>
    slotRow.map(([v, c], column) => {
      const origin = cellAt[v][c];
      return { rowIndex: r, columnIndex: column, originCell: origin.cell, isOrigin: origin.rowIndex === r && origin.gridColumnStart === column };
    }),
  );

  let kept: TableSelectionTarget | null = null;
  if (selection) {
    const ids = new Set(cells.map((cell) => cell.cell.nodeId));
    if (selectionFits(selection, source.nodeId, layout.rowCount, layout.columnCount, ids)) {
      kept = selection;
      const chosen = new Set(selection.cells.map((point) => point.cell.nodeId));
      for (const cell of cells) cell.selected = chosen.has(cell.cell.nodeId);
    } else {
      diagnostics.push({
        code: 'stale_selection',
        message: 'The supplied table selection no longer matches this table structure.',
        nodeType: 'table',
        nodeId: source.nodeId,
      });
    }
  }

  const byId = new Map(cells.map((cell) => [cell.cell.nodeId, cell]));
  const slotText = (slot: TableGridSlot, onlySelected: boolean) => {
    const cell = byId.get(slot.originCell.nodeId)!;
    return slot.isOrigin && (!onlySelected || cell.selected) ? tsvValue(cell.text) : '';
  };
  const text = cellAt.map((row) => row.map((cell) => cell.text).join('\t')).join('\n');
  const tsv = grid.map((row) => row.map((slot) => slotText(slot, false)).join('\t')).join('\n');
  let selectionText: string | null = null;
  let selectionTsv: string | null = null;
  if (kept) {
    const rect = kept.rectangle;
    selectionText = cellAt
      .map((row) => row.filter((cell) => cell.selected).map((cell) => cell.text).join('\t'))
      .filter((line) => line !== '')
      .join('\n');
    selectionTsv = grid
      .slice(rect.fromRow, rect.toRowExclusive)
      .map((row) => row.slice(rect.fromColumn, rect.toColumnExclusive).map((slot) => slotText(slot, true)).join('\t'))
      .join('\n');
  }

  const parts = [`table:${source.nodeId}`];
  for (const row of rows) parts.push(`row:${row.rowIndex}:${row.row.nodeId}`);
  for (const cell of cells) {
    parts.push(`cell:${cell.rowIndex}:${cell.cellIndex}:${cell.gridColumnStart}:${cell.rowSpan}:${cell.columnSpan}:${cell.cell.nodeId}`);
    for (const nested of cell.nestedTables) parts.push(`nested:${nested.table.nodeId}:${nested.structureFingerprint}`);
  }

  const snapshot: TableSnapshot = {
    schemaVersion: TABLE_SNAPSHOT_SCHEMA,
    revision,
    structureFingerprint: fnv1a32(parts.join('|')),
    table,
    rowCount: layout.rowCount,
    columnCount: layout.columnCount,
    rows,
    cells,
    grid,
    selection: kept ? structuredClone(kept) : null,
    text,
    tsv,
    selectionText,
    selectionTsv,
    diagnostics,
  };
  return deepFreeze(snapshot);
}
