// From painted page elements back to document nodes. The pages carry layout
// ids, not node ids: a table fragment and the text inside it carry the
// document positions they paint (`data-pm-start`), so a fragment or a cell is
// found by resolving that position in the current document and taking the
// enclosing table or cell there.
import type { TableSnapshot } from './tableSnapshot';
import type { ContextEntity } from './types';
import { plainTableSnapshot, tableBlockIndex, type PmNode, type TablesEditor } from './tablesFacet';

interface ResolvedPos {
  depth: number;
  node(depth: number): PmNode;
  before(depth: number): number;
}

interface DomEditor extends TablesEditor {
  state: { doc: PmNode & { resolve(pos: number): ResolvedPos; content: { size: number } } };
}

export const TABLE_FRAGMENT_CLASS = 'superdoc-table-fragment';

function pmStartOf(element: Element): number | null {
  const raw = element.getAttribute('data-pm-start');
  if (raw === null || raw.trim() === '') return null;
  const value = Number(raw);
  return Number.isInteger(value) && value >= 0 ? value : null;
}

// The first painted position inside an element: the element's own, else its first descendant's.
function positionIn(element: Element): number | null {
  const own = pmStartOf(element);
  if (own !== null) return own;
  const inner = element.querySelector('[data-pm-start]');
  return inner ? pmStartOf(inner) : null;
}

function resolve(editor: DomEditor, pos: number): ResolvedPos | null {
  const doc = editor.state.doc;
  if (pos > doc.content.size) return null;
  try {
    return doc.resolve(pos);
  } catch {
    return null;
  }
}

function innermost(editor: DomEditor, pos: number, types: string[]): { node: PmNode; depth: number; $pos: ResolvedPos } | null {
  const $pos = resolve(editor, pos);
  if (!$pos) return null;
  for (let depth = $pos.depth; depth > 0; depth -= 1) {
    const node = $pos.node(depth);
    if (types.includes(node.type.name)) return { node, depth, $pos };
  }
  return null;
}

/** The node id of the table a painted fragment belongs to, or null. */
export function tableIdOfFragment(editor: TablesEditor, fragment: Element): string | null {
  const pos = pmStartOf(fragment);
  if (pos === null) return null;
  const found = innermost(editor as DomEditor, pos, ['table']);
  return (found && tableBlockIndex(editor).idOf(found.node)) || null;
}

/** The cell and table entities of one painted element (the cell first), or none. */
export function tableEntitiesOf(editor: TablesEditor, element: Element, snapshots = new Map<string, TableSnapshot | null>()): ContextEntity[] {
  const fragment = element.closest(`.${TABLE_FRAGMENT_CLASS}`);
  if (!fragment) return [];
  const entities: ContextEntity[] = [];
  const index = tableBlockIndex(editor);
  const pos = element === fragment ? null : positionIn(element);
  const cell = pos === null ? null : innermost(editor as DomEditor, pos, ['tableCell', 'tableHeader']);
  if (cell) {
    const row = cell.$pos.node(cell.depth - 1);
    const table = cell.$pos.node(cell.depth - 2);
    const cellId = index.idOf(cell.node);
    const tableId = table && index.idOf(table);
    // One snapshot per table for all the elements stacked at one point.
    if (tableId && !snapshots.has(tableId)) snapshots.set(tableId, plainTableSnapshot(editor, tableId));
    const snapshot = tableId ? (snapshots.get(tableId) ?? null) : null;
    const placed = snapshot?.cells.find((c) => c.cell.nodeId === cellId);
    if (cellId && tableId && placed) {
      const rowId = row && index.idOf(row);
      entities.push({
        type: 'tableCell',
        id: cellId,
        tableId,
        ...(rowId ? { rowId } : {}),
        rowIndex: placed.rowIndex,
        cellIndex: placed.cellIndex,
        gridColumnStart: placed.gridColumnStart,
      });
      entities.push({ type: 'table', id: tableId });
      return entities;
    }
  }
  const tableId = tableIdOfFragment(editor, fragment);
  if (tableId) entities.push({ type: 'table', id: tableId });
  return entities;
}

/** Image and formula entities of one painted element, from the node at its position. */
export function objectEntityOf(editor: TablesEditor, element: Element): ContextEntity | null {
  const pos = pmStartOf(element);
  if (pos === null) return null;
  const end = Number(element.getAttribute('data-pm-end'));
  let node: PmNode | null = null;
  try {
    node = editor.state.doc.nodeAt?.(pos) ?? null;
  } catch {
    node = null;
  }
  if (!node || !Number.isInteger(end) || pos + node.nodeSize !== end) return null;
  const name = node.type.name;
  if (name === 'image') {
    const $pos = resolve(editor as DomEditor, pos);
    const inline = Boolean($pos && ($pos.node($pos.depth) as PmNode & { isTextblock?: boolean }).isTextblock);
    return { type: 'image', from: pos, to: end, kind: inline ? 'inline' : 'block' };
  }
  if (name === 'mathInline' || name === 'mathBlock') return { type: 'math', from: pos, to: end };
  return null;
}

const entityKey = (entity: ContextEntity) =>
  entity.type === 'image' || entity.type === 'math' ? `${entity.type}:${entity.from}:${entity.to}` : `${entity.type}:${entity.id}`;

/**
 * The entities under a point: for each element there (topmost first) inside
 * the page host, walking up to the host, its image or formula, then its cell
 * and table; the package's own entities (tracked changes, comments, content
 * controls of the inline content) go between the objects and the table
 * structure around them. Each entity once.
 */
export function entitiesAt(editor: TablesEditor, host: Element, elements: Element[], packageEntities: ContextEntity[]): ContextEntity[] {
  const objects: ContextEntity[] = [];
  const structure: ContextEntity[] = [];
  const snapshots = new Map<string, TableSnapshot | null>();
  for (const element of elements) {
    if (!host.contains(element)) continue;
    let cellDone = false;
    for (let current: Element | null = element; current && current !== host; current = current.parentElement) {
      const object = objectEntityOf(editor, current);
      if (object) objects.push(object);
      if (!cellDone && current.closest(`.${TABLE_FRAGMENT_CLASS}`)) {
        const found = tableEntitiesOf(editor, current, snapshots);
        if (found.length > 0) {
          structure.push(...found);
          cellDone = true;
        }
      }
    }
  }
  const seen = new Set<string>();
  const result: ContextEntity[] = [];
  for (const entity of [...objects, ...packageEntities, ...structure]) {
    const key = entityKey(entity);
    if (seen.has(key)) continue;
    seen.add(key);
    result.push(entity);
  }
  return result;
}

/** Screen rectangles of the painted cells of a table selection, each cell element once. */
export function tableSelectionRects(
  editor: TablesEditor,
  host: Element,
  target: { table: { nodeId: string }; cells: { cell: { nodeId: string } }[] },
): { top: number; left: number; width: number; height: number; pageIndex: number }[] {
  const wanted = new Set(target.cells.map((point) => point.cell.nodeId));
  const index = tableBlockIndex(editor);
  const rects: { top: number; left: number; width: number; height: number; pageIndex: number }[] = [];
  for (const fragment of host.querySelectorAll(`.${TABLE_FRAGMENT_CLASS}`)) {
    if (tableIdOfFragment(editor, fragment) !== target.table.nodeId) continue;
    const pageIndex = Number(fragment.closest('[data-page-index]')?.getAttribute('data-page-index') ?? 0) || 0;
    // The fragment's own children are its painted cells.
    for (const child of fragment.children) {
      const pos = positionIn(child);
      const cell = pos === null ? null : innermost(editor as DomEditor, pos, ['tableCell', 'tableHeader']);
      const id = cell && index.idOf(cell.node);
      if (!id || !wanted.has(id)) continue;
      const box = child.getBoundingClientRect();
      if (box.width > 0 && box.height > 0) rects.push({ top: box.top, left: box.left, width: box.width, height: box.height, pageIndex });
    }
  }
  return rects;
}
