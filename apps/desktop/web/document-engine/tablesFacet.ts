// The `tables` facet of the engine ui over the live editor: finds a table by
// its node id, describes it for the snapshot builder and checks earlier
// snapshots against the document as it is now.
//
// Node ids, the revision and the structured form of a cell's blocks come from
// the engine's own identity rule, revision counter and projection (an engine
// change of this system exposes them). The Document API gives the same through
// its list and info operations, but those project every table, row and cell,
// count the whole document and index every block of it on each call after an
// edit, which a snapshot cannot afford.
import {
  assembleSnapshot,
  type TableSelectionTarget,
  type TableSnapshot,
  type TableSnapshotDiagnostic,
  type TableSource,
} from './tableSnapshot';
import type { BlockNodeAddress, TableSnapshotValidation } from './types';

export interface PmNode {
  type: { name: string };
  attrs: Record<string, unknown>;
  childCount: number;
  child(index: number): PmNode;
  nodeSize: number;
  textContent: string;
  isBlock?: boolean;
  isTextblock?: boolean;
  descendants(f: (node: PmNode, pos: number) => boolean | void): void;
  forEach(f: (node: PmNode, offset: number, index: number) => void): void;
  nodeAt?(pos: number): PmNode | null;
}

/** What the engine answers about its current document state (an engine change of this system). */
export interface EngineBlockIdentity {
  /** The Document API's revision counter, as text. */
  revision: string;
  /** The node id the engine's block index gives a block at `pos`, `path` being its child indices from the root. */
  nodeIdOf(node: PmNode, pos: number, nodeType: string, path: number[]): unknown;
  /** One block projected to the structured model, tracked deletions left out. */
  project(node: PmNode): unknown;
  /** The innermost indexed block around a range that is not a table, row or cell, or null. */
  blockAt?(from: number, to: number): { nodeType: string; nodeId: string } | null;
}

export interface TablesEditor {
  state: { doc: PmNode };
  blockIdentity?(): EngineBlockIdentity;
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

const TABLE_TYPES: Record<string, IndexedType | undefined> = {
  table: 'table',
  tableRow: 'tableRow',
  tableCell: 'tableCell',
  tableHeader: 'tableCell',
};
const EMPTY_INDEX: TableBlockIndex = { idOf: () => undefined, resolve: () => undefined, project: () => undefined };
const indexCache = new WeakMap<object, TableBlockIndex>();

function engineIdentity(editor: TablesEditor): EngineBlockIdentity | null {
  try {
    const answer = typeof editor.blockIdentity === 'function' ? editor.blockIdentity() : null;
    return answer && typeof answer.revision === 'string' && typeof answer.nodeIdOf === 'function' && typeof answer.project === 'function' ? answer : null;
  } catch {
    return null;
  }
}

/**
 * The tables, rows and cells of the editor's current document by node id,
 * keyed as the engine's block index keys them ("nodeType:id", the internal
 * block id as an alias, a key two blocks share resolving to none). Built once
 * per document state, walking blocks only: text blocks hold no tables.
 */
export function tableBlockIndex(editor: TablesEditor): TableBlockIndex {
  const doc = editor.state?.doc;
  const engine = doc ? engineIdentity(editor) : null;
  if (!doc || !engine) return EMPTY_INDEX;
  const cached = indexCache.get(doc);
  if (cached) return cached;
  const ids = new WeakMap<PmNode, string>();
  const byKey = new Map<string, IndexedBlock>();
  const shared = new Set<string>();
  const register = (key: string, block: IndexedBlock) => {
    if (shared.has(key)) return;
    if (byKey.has(key)) {
      byKey.delete(key);
      shared.add(key);
    } else byKey.set(key, block);
  };
  // An explicit stack: the document's depth is the file's to choose.
  const stack: { node: PmNode; pos: number; path: number[] }[] = [];
  const pushChildren = (parent: PmNode, start: number, path: number[]) => {
    const children: { node: PmNode; pos: number; path: number[] }[] = [];
    parent.forEach((node, offset, i) => {
      if (node.isBlock && !node.isTextblock) children.push({ node, pos: start + offset, path: [...path, i] });
    });
    for (let i = children.length - 1; i >= 0; i -= 1) stack.push(children[i]);
  };
  pushChildren(doc, 0, []);
  while (stack.length > 0) {
    const { node, pos, path } = stack.pop()!;
    const nodeType = TABLE_TYPES[node.type.name];
    if (nodeType) {
      const nodeId = engine.nodeIdOf(node, pos, nodeType, path);
      if (typeof nodeId === 'string' && nodeId) {
        const block: IndexedBlock = { node, pos, nodeType, nodeId };
        ids.set(node, nodeId);
        register(`${nodeType}:${nodeId}`, block);
        const alias = node.attrs?.sdBlockId;
        if (typeof alias === 'string' && alias && alias !== nodeId) register(`${nodeType}:${alias}`, block);
      }
    }
    if (node.childCount > 0) pushChildren(node, pos + 1, path);
  }
  const project = engine.project;
  const index: TableBlockIndex = {
    idOf: (node) => ids.get(node),
    resolve: (nodeType, id) => byKey.get(`${nodeType}:${id}`),
    project: (node) => project(node),
  };
  indexCache.set(doc, index);
  return index;
}

/** The node id of the block an object between two positions lies in (its paragraph, or itself when it is a block), or null. */
export function blockIdAround(editor: TablesEditor, from: number, to: number): string | null {
  try {
    const found = typeof editor.blockIdentity === 'function' ? editor.blockIdentity().blockAt?.(from, to) : null;
    return typeof found?.nodeId === 'string' && found.nodeId ? found.nodeId : null;
  } catch {
    return null;
  }
}

export function documentRevision(editor: TablesEditor): string | null {
  const revision = engineIdentity(editor)?.revision;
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

// A projection nested deeper than this is treated as one that failed.
const MAX_PROJECTION_DEPTH = 512;

/** A copy of a projected block (plain data: records, lists and values); ten times cheaper than a structured clone. */
function copyProjection(value: unknown, depth: number): unknown {
  if (value === null || typeof value !== 'object') return value;
  if (depth > MAX_PROJECTION_DEPTH) throw new Error('projection nested too deeply');
  if (Array.isArray(value)) return value.map((item) => copyProjection(item, depth + 1));
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(value)) out[key] = copyProjection((value as Record<string, unknown>)[key], depth + 1);
  return out;
}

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
    // Text blocks hold no tables.
    return !node.isTextblock;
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
          const placeholder = () => ({ kind: `ext.superdoc.${type}`, nodeType: type, text: child.textContent });
          if (!PROJECTABLE.has(type)) {
            diagnostics.push({ code: 'unsupported_content', message: `Table cell contains an unsupported block node "${type}".`, nodeType: type });
            content.push(placeholder());
            return;
          }
          let block: unknown;
          try {
            const projected = index.project(child);
            // A copy: the projection may share values with the live document, which must not be frozen with the snapshot.
            block = projected && typeof projected === 'object' ? copyProjection(projected, 0) : undefined;
          } catch {
            block = undefined;
          }
          if (!block || typeof block !== 'object') {
            diagnostics.push({ code: 'unsupported_content', message: `Table cell block "${type}" could not be projected to SDM/1.`, nodeType: type });
            content.push(placeholder());
            return;
          }
          content.push(block);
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
