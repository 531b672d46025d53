// The `tables` facet of the engine ui over the live editor: finds a table by
// its node id, describes it for the snapshot builder and checks earlier
// snapshots against the document as it is now.
//
// Node ids, the revision and the structured form of a cell's blocks come from
// the engine's own block index, revision counter and projection (an engine
// change of this system exposes them): the Document API's list and info
// operations give the same, but project every table, row and cell and count
// the whole document on each call, which a snapshot after every edit cannot
// afford.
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

interface EngineBlock {
  node: PmNode;
  pos: number;
  nodeType: string;
  nodeId: string;
}

/** What the engine answers about its current document state (an engine change of this system). */
export interface EngineDocumentIndex {
  /** The Document API's revision counter, as text. */
  revision: string;
  /** The Document API's block index: every block in document order, and the unambiguous keys "nodeType:id". */
  blocks: { candidates: EngineBlock[]; byId: Map<string, EngineBlock> };
  /** One block projected to the structured model, tracked deletions left out. */
  project(node: PmNode): unknown;
}

export interface TablesEditor {
  state: { doc: PmNode };
  documentIndex?(): EngineDocumentIndex;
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
  /** The structured form of one block of the current document. */
  project(node: PmNode): unknown;
}

const INDEXED = new Set<string>(['table', 'tableRow', 'tableCell']);
const EMPTY_INDEX: TableBlockIndex = { idOf: () => undefined, resolve: () => undefined, project: () => undefined };
// Keyed by the engine's own index object, which it rebuilds only when the document changes.
const indexCache = new WeakMap<object, TableBlockIndex>();

function engineIndex(editor: TablesEditor): EngineDocumentIndex | null {
  try {
    const answer = typeof editor.documentIndex === 'function' ? editor.documentIndex() : null;
    return answer && typeof answer.revision === 'string' && answer.blocks && Array.isArray(answer.blocks.candidates) && answer.blocks.byId instanceof Map
      ? answer
      : null;
  } catch {
    return null;
  }
}

/** The node ids of the tables, rows and cells of the editor's current document. */
export function tableBlockIndex(editor: TablesEditor): TableBlockIndex {
  const engine = engineIndex(editor);
  if (!engine) return EMPTY_INDEX;
  const cached = indexCache.get(engine.blocks);
  if (cached) return cached;
  const ids = new WeakMap<PmNode, string>();
  for (const block of engine.blocks.candidates) {
    if (INDEXED.has(block.nodeType) && typeof block.nodeId === 'string' && block.nodeId) ids.set(block.node, block.nodeId);
  }
  const { byId } = engine.blocks;
  const project = engine.project;
  const index: TableBlockIndex = {
    idOf: (node) => ids.get(node),
    resolve(nodeType, id) {
      const block = byId.get(`${nodeType}:${id}`);
      return block && block.nodeType === nodeType ? (block as IndexedBlock) : undefined;
    },
    project: (node) => project(node),
  };
  indexCache.set(engine.blocks, index);
  return index;
}

export function documentRevision(editor: TablesEditor): string | null {
  const revision = engineIndex(editor)?.revision;
  return typeof revision === 'string' && revision ? revision : null;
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
        if ((cell.type.name !== 'tableCell' && cell.type.name !== 'tableHeader') || !cellId) return null;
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
        const content: unknown[] = [];
        cell.forEach((child) => {
          const type = child.type.name;
          const placeholder = { kind: `ext.superdoc.${type}`, nodeType: type, text: child.textContent };
          if (!PROJECTABLE.has(type)) {
            diagnostics.push({ code: 'unsupported_content', message: `Table cell contains an unsupported block node "${type}".`, nodeType: type });
            content.push(placeholder);
            return;
          }
          let block: unknown;
          try {
            block = index.project(child);
          } catch {
            block = undefined;
          }
          if (!block || typeof block !== 'object') {
            diagnostics.push({ code: 'unsupported_content', message: `Table cell block "${type}" could not be projected to SDM/1.`, nodeType: type });
            content.push(placeholder);
            return;
          }
          // The projection may share values with the live document, which must not be frozen with the snapshot.
          content.push(structuredClone(block));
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
