// From painted page elements back to document nodes. The pages carry layout
// ids, not node ids: a table fragment and the text inside it carry the
// document positions they paint (`data-pm-start`), so a fragment or a cell is
// found by resolving that position in the current document and taking the
// enclosing table or cell there.
import type { TableSnapshot } from './tableSnapshot';
import type { ContextEntity } from './types';
import { blockIdAround, plainTableSnapshot, tableBlockIndex, type PmNode, type TablesEditor } from './tablesFacet';

interface ResolvedPos {
  depth: number;
  node(depth: number): PmNode;
  before(depth: number): number;
  index(depth: number): number;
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

/** The cell of `table` that holds a position (not a cell of a table nested in it), or null. */
function cellOfTable(editor: TablesEditor, pos: number, table: PmNode): PmNode | null {
  const $pos = resolve(editor as DomEditor, pos);
  if (!$pos) return null;
  for (let depth = $pos.depth; depth > 2; depth -= 1) {
    const node = $pos.node(depth);
    if ((node.type.name === 'tableCell' || node.type.name === 'tableHeader') && $pos.node(depth - 2) === table) return node;
  }
  return null;
}

// How many table fragments a painted fragment lies in: a table nested in a
// cell is painted as a fragment of its own inside the cell of its parent's.
// The walk up is bounded, so a document nested without end stays finite.
const MAX_FRAGMENT_NESTING = 256;

function fragmentNesting(fragment: Element): number {
  let level = 0;
  for (let current = fragment.parentElement; current && level < MAX_FRAGMENT_NESTING; current = current.parentElement) {
    if (current.classList.contains(TABLE_FRAGMENT_CLASS)) level += 1;
  }
  return level;
}

/**
 * The table a painted fragment belongs to, with its node id, or null. A
 * top-level fragment carries its table's position; a nested one carries none,
 * so the first position painted inside it is resolved instead, and of the
 * tables around that position the one at the fragment's nesting level is its
 * own (a position in the fragment's first cell may lie deeper still).
 */
function tableOfFragment(editor: TablesEditor, fragment: Element): { node: PmNode; id: string } | null {
  const pos = positionIn(fragment);
  const $pos = pos === null ? null : resolve(editor as DomEditor, pos);
  if (!$pos) return null;
  const tables: PmNode[] = [];
  for (let depth = 1; depth <= $pos.depth; depth += 1) if ($pos.node(depth).type.name === 'table') tables.push($pos.node(depth));
  const node = tables[fragmentNesting(fragment)];
  const id = node && tableBlockIndex(editor).idOf(node);
  return node && id ? { node, id } : null;
}

/** The node id of the table a painted fragment belongs to, or null. */
export function tableIdOfFragment(editor: TablesEditor, fragment: Element): string | null {
  return tableOfFragment(editor, fragment)?.id ?? null;
}

// The pages lay a table out as one block under an id of the layout's own
// (its painted fragments carry it as `data-block-id`), with ids of the same
// kind for its rows and cells. The entities name them beside the node ids,
// each only when it is known and not the node id.
interface LayoutTableBlock {
  kind?: unknown;
  id?: unknown;
  rows?: { id?: unknown; cells?: { id?: unknown; blocks?: unknown[] }[] }[];
}

export interface LayoutEditor {
  presentationEditor?: { getLayoutSnapshot?(): { blocks?: unknown[] } | null } | null;
}

const MAX_LAYOUT_BLOCKS = 200_000;

/** The laid-out table block with this id, nested tables included (an explicit walk, bounded). */
function layoutTable(editor: TablesEditor, id: string): LayoutTableBlock | null {
  let blocks: unknown[] | undefined;
  try {
    blocks = (editor as TablesEditor & LayoutEditor).presentationEditor?.getLayoutSnapshot?.()?.blocks;
  } catch {
    return null;
  }
  if (!Array.isArray(blocks)) return null;
  const stack: unknown[] = [...blocks];
  for (let seen = 0; stack.length > 0 && seen < MAX_LAYOUT_BLOCKS; seen += 1) {
    const block = stack.pop() as LayoutTableBlock | null;
    if (!block || typeof block !== 'object' || block.kind !== 'table') continue;
    if (block.id === id) return block;
    for (const row of Array.isArray(block.rows) ? block.rows : []) {
      for (const cell of Array.isArray(row?.cells) ? row.cells : []) if (Array.isArray(cell?.blocks)) stack.push(...cell.blocks);
    }
  }
  return null;
}

const differing = (value: unknown, nodeId: string): string | undefined =>
  typeof value === 'string' && value && value !== nodeId ? value : undefined;

/**
 * The entity an element itself paints as table structure: a fragment is its
 * table, a fragment's own child is one of its cells. Anything else gives none.
 */
export function tableEntityOf(editor: TablesEditor, element: Element, snapshots = new Map<string, TableSnapshot | null>()): ContextEntity | null {
  if (element.classList.contains(TABLE_FRAGMENT_CLASS)) {
    const table = tableOfFragment(editor, element);
    if (!table) return null;
    const layoutId = differing(element.getAttribute('data-block-id'), table.id);
    return { type: 'table', id: table.id, ...(layoutId ? { layoutId } : {}) };
  }
  const fragment = element.parentElement;
  if (!fragment || !fragment.classList.contains(TABLE_FRAGMENT_CLASS)) return null;
  const tableId = tableIdOfFragment(editor, fragment);
  const pos = positionIn(element);
  const $pos = tableId && pos !== null ? resolve(editor as DomEditor, pos) : null;
  if (!tableId || !$pos) return null;
  const index = tableBlockIndex(editor);
  // A cell holding a nested table paints that table's positions first: take
  // the cell that lies directly in this fragment's table.
  for (let depth = $pos.depth; depth > 2; depth -= 1) {
    const node = $pos.node(depth);
    if (node.type.name !== 'tableCell' && node.type.name !== 'tableHeader') continue;
    if (index.idOf($pos.node(depth - 2)) !== tableId) continue;
    const cellId = index.idOf(node);
    if (!snapshots.has(tableId)) snapshots.set(tableId, plainTableSnapshot(editor, tableId));
    const placed = cellId ? snapshots.get(tableId)?.cells.find((c) => c.cell.nodeId === cellId) : undefined;
    if (!cellId || !placed) return null;
    const table = $pos.node(depth - 2);
    const row = $pos.node(depth - 1);
    const rowId = index.idOf(row);
    const paintedTableId = fragment.getAttribute('data-block-id');
    const tableLayoutId = differing(paintedTableId, tableId);
    // The layout's rows and cells stand in the document's order; a table the
    // layout holds otherwise (a row it left out) names no row or cell ids.
    const laid = paintedTableId ? layoutTable(editor, paintedTableId) : null;
    const laidRow = laid?.rows?.length === table.childCount ? laid.rows[$pos.index(depth - 2)] : undefined;
    const laidCell = laidRow?.cells?.length === row.childCount ? laidRow.cells[$pos.index(depth - 1)] : undefined;
    const rowLayoutId = laidCell && rowId ? differing(laidRow?.id, rowId) : undefined;
    const layoutId = laidCell ? differing(laidCell.id, cellId) : undefined;
    return {
      type: 'tableCell',
      id: cellId,
      tableId,
      ...(rowId ? { rowId } : {}),
      ...(layoutId ? { layoutId } : {}),
      ...(tableLayoutId ? { tableLayoutId } : {}),
      ...(rowLayoutId ? { rowLayoutId } : {}),
      rowIndex: placed.rowIndex,
      cellIndex: placed.cellIndex,
      gridColumnStart: placed.gridColumnStart,
    };
  }
  return null;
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
  if (name !== 'image' && name !== 'mathInline' && name !== 'mathBlock') return null;
  const blockId = blockIdAround(editor, pos, end);
  const block = blockId ? { blockId } : {};
  if (name === 'image') {
    const $pos = resolve(editor as DomEditor, pos);
    const inline = Boolean($pos && ($pos.node($pos.depth) as PmNode & { isTextblock?: boolean }).isTextblock);
    return { type: 'image', from: pos, to: end, kind: inline ? 'inline' : 'block', ...block };
  }
  return { type: 'math', from: pos, to: end, ...block };
}

const entityKey = (entity: ContextEntity) =>
  entity.type === 'image' || entity.type === 'math' ? `${entity.type}:${entity.from}:${entity.to}` : `${entity.type}:${entity.id}`;

function idList(value: string | null): string[] {
  return value === null ? [] : value.split(',').map((id) => id.trim()).filter(Boolean);
}

/** The tracked changes, comments and content control one element is marked with, in that order. */
function markedEntitiesOf(element: Element): ContextEntity[] {
  const out: ContextEntity[] = [];
  let changes = idList(element.getAttribute('data-track-change-ids'));
  if (changes.length === 0) changes = idList(element.getAttribute('data-track-change-id'));
  const preferred = element.getAttribute('data-track-change-preferred-target-id');
  if (preferred && changes.includes(preferred)) changes = [preferred, ...changes.filter((id) => id !== preferred)];
  for (const id of changes) out.push({ type: 'trackedChange', id });
  for (const id of idList(element.getAttribute('data-comment-ids'))) out.push({ type: 'comment', id });
  const control = element.getAttribute('data-sdt-id');
  if (control && element.getAttribute('data-sdt-type') === 'structuredContent') {
    const scope = element.getAttribute('data-sdt-scope');
    const tag = element.getAttribute('data-sdt-tag');
    out.push({
      type: 'contentControl',
      id: control,
      ...(scope === 'block' || scope === 'inline' ? { scope } : {}),
      ...(tag ? { tag } : {}),
    });
  }
  return out;
}

export const IMAGE_FRAGMENT_CLASS = 'superdoc-image-fragment';
export const INLINE_IMAGE_CLASS = 'superdoc-inline-image';
const OUTSIDE_BODY = '.superdoc-page-header, .superdoc-page-footer, [data-behind-doc-section]';

/**
 * Images painted on the pages whose box holds the point, from the last painted
 * to the first. An image the element walk cannot see (an element drawn over
 * it, a layer that takes no pointer) is still what the user points at.
 */
export function paintedImagesAt(host: Element, x: number, y: number, blockOf: (from: number, to: number) => string | null = () => null): ContextEntity[] {
  const painted = Array.from(host.querySelectorAll(`.${IMAGE_FRAGMENT_CLASS}, .${INLINE_IMAGE_CLASS}`));
  const out: ContextEntity[] = [];
  const seen = new Set<string>();
  for (let i = painted.length - 1; i >= 0; i -= 1) {
    const element = painted[i];
    if (element.closest(OUTSIDE_BODY)) continue;
    const from = Number(element.getAttribute('data-pm-start') ?? NaN);
    const to = Number(element.getAttribute('data-pm-end') ?? NaN);
    if (!Number.isFinite(from) || !Number.isFinite(to) || to < from) continue;
    const box = element.getBoundingClientRect();
    if (!(box.width > 0 && box.height > 0)) continue;
    if (x < box.left || x > box.left + box.width || y < box.top || y > box.top + box.height) continue;
    const key = `${from}:${to}`;
    if (seen.has(key)) continue;
    seen.add(key);
    const kind = element.classList.contains(IMAGE_FRAGMENT_CLASS) ? 'block' : 'inline';
    const blockId = blockOf(from, to);
    out.push({ type: 'image', from, to, kind, ...(blockId ? { blockId } : {}) });
  }
  return out;
}

/**
 * The entities under a point. For each element there (topmost first) inside
 * the page host, walking up through its ancestors, each element gives its own
 * object or table structure, then the tracked changes, comments and content
 * control it is marked with. Without an image among them, the painted images
 * under the point go first. Tracked changes take the id the tracked-change
 * list knows them under (none: dropped), and each entity is kept once, where
 * it first occurs: inner things before what contains them.
 */
export function entitiesAt(
  editor: TablesEditor,
  host: Element,
  elements: Element[],
  point: { x: number; y: number },
  publicTrackedChangeId: (id: string) => string | null,
): ContextEntity[] {
  const snapshots = new Map<string, TableSnapshot | null>();
  let collected: ContextEntity[] = [];
  for (const element of elements) {
    if (!host.contains(element)) continue;
    for (let current: Element | null = element; current; current = current.parentElement) {
      const own = objectEntityOf(editor, current) ?? tableEntityOf(editor, current, snapshots);
      if (own) collected.push(own);
      collected.push(...markedEntitiesOf(current));
    }
  }
  if (!collected.some((entity) => entity.type === 'image')) {
    collected = [...paintedImagesAt(host, point.x, point.y, (from, to) => blockIdAround(editor, from, to)), ...collected];
  }
  const seen = new Set<string>();
  const result: ContextEntity[] = [];
  for (const entity of collected) {
    let kept = entity;
    if (entity.type === 'trackedChange') {
      const id = publicTrackedChangeId(entity.id);
      if (!id) continue;
      kept = { type: 'trackedChange', id };
    }
    const key = entityKey(kept);
    if (seen.has(key)) continue;
    seen.add(key);
    result.push(kept);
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
    const table = tableOfFragment(editor, fragment);
    if (table?.id !== target.table.nodeId) continue;
    const pageIndex = Number(fragment.closest('[data-page-index]')?.getAttribute('data-page-index') ?? 0) || 0;
    // The fragment's own children are its painted cells.
    for (const child of fragment.children) {
      const pos = positionIn(child);
      const cell = pos === null ? null : cellOfTable(editor, pos, table.node);
      const id = cell && index.idOf(cell);
      if (!id || !wanted.has(id)) continue;
      const box = child.getBoundingClientRect();
      if (box.width > 0 && box.height > 0) rects.push({ top: box.top, left: box.left, width: box.width, height: box.height, pageIndex });
    }
  }
  return rects;
}
