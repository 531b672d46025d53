// The `tables` facet of the engine ui over the live editor: finds a table by
// its node id, describes it for the snapshot builder and checks earlier
// snapshots against the document as it is now.
//
// The engine keeps its block index (node ids of tables, rows and cells) to
// itself; its Document API lists those blocks in document order, so the index
// is rebuilt here by pairing that list with the editor's own walk of the same
// node types. Any disagreement between the two leaves the index empty: a table
// is then not found rather than mapped to the wrong ids.
import {
  assembleSnapshot,
  type TableSelectionTarget,
  type TableSnapshot,
  type TableSnapshotDiagnostic,
  type TableSnapshotValidation,
  type TableSource,
} from './tableSnapshot';
import type { BlockNodeAddress } from './types';

export interface PmNode {
  type: { name: string };
  attrs: Record<string, unknown>;
  childCount: number;
  child(index: number): PmNode;
  nodeSize: number;
  textContent: string;
  isBlock?: boolean;
  descendants(f: (node: PmNode, pos: number) => boolean | void): void;
  forEach(f: (node: PmNode, offset: number, index: number) => void): void;
  nodeAt?(pos: number): PmNode | null;
}

export interface TablesEditor {
  state: { doc: PmNode };
  doc?: {
    find?(query: unknown): { items?: { address?: BlockNodeAddress; node?: unknown }[] } | undefined;
    info?(input: Record<string, never>): { revision?: unknown } | undefined;
    extract?(input: Record<string, never>): { revision?: unknown } | undefined;
  };
}

type IndexedType = 'table' | 'tableRow' | 'tableCell';

export interface IndexedBlock {
  node: PmNode;
  pos: number;
  nodeType: IndexedType;
  nodeId: string;
}

export interface TableBlockIndex {
  /** Node id of a node of the current document state. */
  idOf(node: PmNode): string | undefined;
  /** The one block with this node type and id (or alias); undefined when none or shared. */
  resolve(nodeType: IndexedType, id: string): IndexedBlock | undefined;
  /** Projections of tables by node id, as the Document API gives them. */
  projection(tableId: string): unknown;
}

const TABLE_TYPES: Record<string, IndexedType | undefined> = {
  table: 'table',
  tableRow: 'tableRow',
  tableCell: 'tableCell',
  tableHeader: 'tableCell',
};

const indexCache = new WeakMap<object, TableBlockIndex>();

function findAll(editor: TablesEditor, nodeType: IndexedType) {
  const found = editor.doc?.find?.({ select: { type: 'node', nodeType }, limit: 1_000_000 });
  return Array.isArray(found?.items) ? found.items : null;
}

/** The node ids of the tables, rows and cells of the editor's current document. */
export function tableBlockIndex(editor: TablesEditor): TableBlockIndex {
  const doc = editor.state.doc;
  const cached = indexCache.get(doc);
  if (cached) return cached;
  const walked: Record<IndexedType, { node: PmNode; pos: number }[]> = { table: [], tableRow: [], tableCell: [] };
  doc.descendants((node, pos) => {
    const type = TABLE_TYPES[node.type.name];
    if (type) walked[type].push({ node, pos });
  });
  const ids = new WeakMap<PmNode, string>();
  const byKey = new Map<string, IndexedBlock>();
  const shared = new Set<string>();
  const projections = new Map<string, unknown>();
  const register = (key: string, block: IndexedBlock) => {
    if (shared.has(key)) return;
    if (byKey.has(key)) {
      byKey.delete(key);
      shared.add(key);
    } else byKey.set(key, block);
  };
  let consistent = true;
  for (const type of ['table', 'tableRow', 'tableCell'] as IndexedType[]) {
    const listed = walked[type].length === 0 ? [] : findAll(editor, type);
    if (!listed || listed.length !== walked[type].length) {
      consistent = false;
      break;
    }
    listed.forEach((item, i) => {
      const nodeId = item?.address?.nodeId;
      if (typeof nodeId !== 'string' || !nodeId) return;
      const { node, pos } = walked[type][i];
      const block: IndexedBlock = { node, pos, nodeType: type, nodeId };
      ids.set(node, nodeId);
      register(`${type}:${nodeId}`, block);
      const alias = node.attrs?.sdBlockId;
      if (typeof alias === 'string' && alias && alias !== nodeId) register(`${type}:${alias}`, block);
      if (type === 'table') projections.set(nodeId, item.node);
    });
  }
  const index: TableBlockIndex = consistent
    ? {
        idOf: (node) => ids.get(node),
        resolve: (nodeType, id) => byKey.get(`${nodeType}:${id}`),
        projection: (tableId) => projections.get(tableId),
      }
    : { idOf: () => undefined, resolve: () => undefined, projection: () => undefined };
  indexCache.set(doc, index);
  return index;
}

export function documentRevision(editor: TablesEditor): string | null {
  try {
    const revision = editor.doc?.info?.({})?.revision ?? editor.doc?.extract?.({})?.revision;
    return typeof revision === 'string' && revision ? revision : null;
  } catch {
    return null;
  }
}

const PROJECTABLE = new Set([
  'paragraph',
  'heading',
  'table',
  'bulletList',
  'orderedList',
  'listItem',
  'image',
  'tableOfContents',
  'sdt',
  'structuredContentBlock',
  'sectionBreak',
  'pageBreak',
  'horizontalRule',
  'drawing',
  'mathBlock',
]);

// Nesting deeper than this is treated as unprojectable rather than walked.
const MAX_TABLE_DEPTH = 32;

/** Tables inside a cell whose innermost enclosing table is the cell's own table. */
function directNestedTables(cell: PmNode): PmNode[] {
  const found: PmNode[] = [];
  cell.descendants((node) => {
    if (node.type.name === 'table') {
      found.push(node);
      return false;
    }
    return true;
  });
  return found;
}

function cellProjections(projection: unknown, rowIndex: number, cellIndex: number): unknown[] | null {
  const rows = (projection as { table?: { rows?: { cells?: { content?: unknown[] }[] }[] } })?.table?.rows;
  const content = Array.isArray(rows) ? rows[rowIndex]?.cells?.[cellIndex]?.content : undefined;
  return Array.isArray(content) ? content : null;
}

function describeTable(
  editor: TablesEditor,
  index: TableBlockIndex,
  table: PmNode,
  revision: string,
  active: Set<string>,
  depth: number,
): TableSnapshot | null {
  const source = describeSource(editor, index, table, revision, active, depth);
  return source ? assembleSnapshot(source, revision, null) : null;
}

function describeSource(
  editor: TablesEditor,
  index: TableBlockIndex,
  table: PmNode,
  revision: string,
  active: Set<string>,
  depth: number,
): TableSource | null {
  const tableId = index.idOf(table);
  if (!tableId || active.has(tableId) || depth > MAX_TABLE_DEPTH) return null;
  active.add(tableId);
  try {
    const projection = index.projection(tableId);
    const source: TableSource = { nodeId: tableId, rows: [] };
    for (let r = 0; r < table.childCount; r += 1) {
      const row = table.child(r);
      const rowId = index.idOf(row);
      if (row.type.name !== 'tableRow' || !rowId) return null;
      const rowProps = (row.attrs.tableRowProperties ?? null) as Record<string, unknown> | null;
      const cells: TableSource['rows'][number]['cells'] = [];
      for (let c = 0; c < row.childCount; c += 1) {
        const cell = row.child(c);
        const cellId = index.idOf(cell);
        if (TABLE_TYPES[cell.type.name] !== 'tableCell' || !cellId) return null;
        const diagnostics: TableSnapshotDiagnostic[] = [];
        const nestedTables: TableSnapshot[] = [];
        for (const nested of directNestedTables(cell)) {
          const snapshot = describeTable(editor, index, nested, revision, active, depth + 1);
          if (snapshot) nestedTables.push(snapshot);
          else {
            const nestedId = index.idOf(nested) ?? '';
            diagnostics.push({
              code: 'unresolved_nested_table',
              message: `Nested table "${nestedId}" could not be projected safely.`,
              nodeType: 'table',
              nodeId: nestedId,
            });
          }
        }
        const projected = cellProjections(projection, r, c);
        const children: PmNode[] = [];
        cell.forEach((child) => children.push(child));
        const supportedCount = children.filter((child) => PROJECTABLE.has(child.type.name)).length;
        // The projection may list every child or only the projectable ones.
        const aligned = projected && projected.length === children.length ? 'all' : projected && projected.length === supportedCount ? 'supported' : null;
        let supportedSeen = 0;
        const content = children.map((child, k) => {
          const type = child.type.name;
          const placeholder = { kind: `ext.superdoc.${type}`, nodeType: type, text: child.textContent };
          if (!PROJECTABLE.has(type)) {
            diagnostics.push({ code: 'unsupported_content', message: `Table cell contains an unsupported block node "${type}".`, nodeType: type });
            return placeholder;
          }
          const block = aligned === 'all' ? projected![k] : aligned === 'supported' ? projected![supportedSeen] : undefined;
          supportedSeen += 1;
          if (!block || typeof block !== 'object') {
            diagnostics.push({ code: 'unsupported_content', message: `Table cell block "${type}" could not be projected to SDM/1.`, nodeType: type });
            return placeholder;
          }
          return structuredClone(block);
        });
        cells.push({
          nodeId: cellId,
          rowspan: cell.attrs.rowspan,
          colspan: cell.attrs.colspan,
          colwidth: cell.attrs.colwidth,
          text: cell.textContent,
          content,
          diagnostics,
          nestedTables,
        });
      }
      source.rows.push({ nodeId: rowId, cantSplit: row.attrs.cantSplit, rowProperties: rowProps, cells });
    }
    return source;
  } finally {
    active.delete(tableId);
  }
}

function snapshotOf(editor: TablesEditor, tableId: string, selection: TableSelectionTarget | null): TableSnapshot | null {
  const revision = documentRevision(editor);
  if (revision === null) return null;
  const index = tableBlockIndex(editor);
  const block = index.resolve('table', tableId);
  if (!block) return null;
  const active = new Set<string>();
  const source = describeSource(editor, index, block.node, revision, active, 0);
  return source ? assembleSnapshot(source, revision, selection) : null;
}

/** A snapshot of a table without selection, or null (never throws). */
export function plainTableSnapshot(editor: TablesEditor, tableId: string): TableSnapshot | null {
  try {
    return snapshotOf(editor, tableId, null);
  } catch {
    return null;
  }
}

export interface TablesFacetInternals {
  getSnapshot(target?: unknown): TableSnapshot | null;
  validate(snapshot: unknown): TableSnapshotValidation;
}

function isSelectionTarget(value: unknown): value is TableSelectionTarget {
  return Boolean(value) && (value as { kind?: unknown }).kind === 'tableSelection';
}

export function createTablesFacet(
  activeEditor: () => TablesEditor | null | undefined,
  currentTableTarget: () => unknown,
): TablesFacetInternals {
  return {
    getSnapshot(target) {
      try {
        const editor = activeEditor();
        if (!editor?.state?.doc) return null;
        const chosen = (target ?? currentTableTarget()) as TableSelectionTarget | BlockNodeAddress | null;
        if (!chosen) return null;
        if (isSelectionTarget(chosen)) {
          // A selection record from elsewhere is only trusted once it fits the table (checked while assembling).
          const tableId = chosen.table?.nodeId;
          if (chosen.table?.nodeType !== 'table' || typeof tableId !== 'string') return null;
          return snapshotOf(editor, tableId, chosen);
        }
        if (chosen.kind !== 'block' || chosen.nodeType !== 'table' || typeof chosen.nodeId !== 'string') return null;
        return snapshotOf(editor, chosen.nodeId, null);
      } catch {
        return null;
      }
    },
    validate(given) {
      const snapshot = given as TableSnapshot;
      const editor = activeEditor();
      const revision = editor?.state?.doc ? documentRevision(editor) : null;
      if (!editor || revision === null) return { valid: false, reason: 'not-ready', currentRevision: null, structureFingerprint: null };
      if (snapshot?.revision !== revision) return { valid: false, reason: 'stale-revision', currentRevision: revision, structureFingerprint: null };
      let fresh: TableSnapshot | null = null;
      try {
        const table = snapshot.table;
        fresh = table?.kind === 'block' && table.nodeType === 'table' ? snapshotOf(editor, table.nodeId, null) : null;
      } catch {
        fresh = null;
      }
      if (!fresh) return { valid: false, reason: 'missing-table', currentRevision: revision, structureFingerprint: null };
      if (fresh.structureFingerprint !== snapshot.structureFingerprint) {
        return { valid: false, reason: 'structure-changed', currentRevision: revision, structureFingerprint: fresh.structureFingerprint };
      }
      return { valid: true, currentRevision: revision, structureFingerprint: fresh.structureFingerprint };
    },
  };
}
