// What a right-click points at, in order of precedence, and the two clipboard
// forms of a selected table range. A selection counts only when it is under
// the pointer: right-clicking elsewhere acts on what is there, never on a
// selection the user has scrolled away from.
import type { ContextEntity, SelectionCapture, StoryLocator, ViewportContext } from '../document-engine';
import type { TableSnapshot, TableSnapshotCell } from '../document-engine/tableSnapshot';
import type { ContextTarget, SelectionContext, TableClipboardPayload } from './SuperDocController.types';

const RECT_TOLERANCE_PX = 2;

// Stories compare by their full structured form; no story is the body.
function sameStory(a: StoryLocator | undefined, b: StoryLocator | undefined): boolean {
  const normal = (story: StoryLocator | undefined) => (!story || story.storyType === 'body' ? null : story);
  const left = normal(a);
  const right = normal(b);
  if (!left || !right) return left === right;
  return stableJson(left) === stableJson(right);
}

function stableJson(value: unknown): string {
  if (!value || typeof value !== 'object') return JSON.stringify(value) ?? 'undefined';
  if (Array.isArray(value)) return `[${value.map(stableJson).join(',')}]`;
  const record = value as Record<string, unknown>;
  return `{${Object.keys(record)
    .sort()
    .map((key) => `${JSON.stringify(key)}:${stableJson(record[key])}`)
    .join(',')}}`;
}

function positionInCapture(context: ViewportContext, capture: SelectionCapture): boolean {
  const point = context.position?.point;
  const target = capture.target;
  if (!point || point.kind !== 'text' || !target || target.kind !== 'text') return false;
  if (!sameStory(point.story, target.story)) return false;
  return target.segments.some((segment) => segment.blockId === point.blockId && segment.range.start <= point.offset && point.offset <= segment.range.end);
}

function onRect(context: ViewportContext, selection: SelectionContext): boolean {
  const { x, y } = context.point;
  return selection.rects.some(
    (rect) =>
      rect.left - RECT_TOLERANCE_PX <= x &&
      x <= rect.left + rect.width + RECT_TOLERANCE_PX &&
      rect.top - RECT_TOLERANCE_PX <= y &&
      y <= rect.top + rect.height + RECT_TOLERANCE_PX,
  );
}

export function selectionUnderPointer(context: ViewportContext, selection: SelectionContext | null): selection is SelectionContext {
  if (!selection || !selection.capture || selection.capture.empty) return false;
  return context.insideSelection === true || positionInCapture(context, selection.capture) || onRect(context, selection);
}

export function resolveContextTarget(context: ViewportContext, selection: SelectionContext | null): ContextTarget[] | null {
  const targets: ContextTarget[] = [];
  if (selectionUnderPointer(context, selection)) {
    const { capture, rects, anchorRect } = selection;
    if (capture.tableTarget) {
      targets.push({
        kind: 'tableSelection',
        target: capture.tableTarget,
        snapshot: selection.tableSnapshot ?? null,
        capture,
        quotedText: capture.quotedText,
        rects,
        anchorRect,
      });
    }
    if (capture.target && capture.selectionTarget) {
      targets.push({ kind: 'selection', target: capture.selectionTarget, textTarget: capture.target, capture, quotedText: capture.quotedText, rects, anchorRect });
    }
  }
  for (const entity of context.entities ?? []) targets.push({ kind: entity.type, entity } as ContextTarget);
  if (context.position) targets.push({ kind: 'position', position: context.position });
  return targets.length > 0 ? targets : null;
}

/** The entity of an entity target (a right-clicked image, cell, table and so on). */
export function entityOf(target: ContextTarget): ContextEntity | null {
  const entity = (target as { entity?: ContextEntity }).entity;
  return entity && typeof entity === 'object' ? entity : null;
}

function escapeHtml(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;')
    .replace(/\r\n|\r|\n/g, '<br>');
}

export function buildTableClipboard(given: unknown): TableClipboardPayload {
  const snapshot = given as TableSnapshot | null;
  if (!snapshot || snapshot.schemaVersion !== 'table-snapshot/1.0' || !snapshot.selection || snapshot.selectionTsv == null) {
    throw new Error('当前表格快照不包含有效的结构选区。');
  }
  const { fromRow, toRowExclusive, fromColumn, toColumnExclusive } = snapshot.selection.rectangle ?? ({} as never);
  const byId = new Map<string, TableSnapshotCell>();
  for (const cell of snapshot.cells ?? []) byId.set(cell?.cell?.nodeId, cell);
  const selectedIds = new Set((snapshot.selection.cells ?? []).map((point) => point?.cell?.nodeId));
  const intersects = (cell: TableSnapshotCell) =>
    cell.rowIndex < toRowExclusive &&
    cell.rowIndex + cell.rowSpan > fromRow &&
    cell.gridColumnStart < toColumnExclusive &&
    cell.gridColumnStart + cell.columnSpan > fromColumn;
  const written = new Set<string>();
  const rows: string[] = [];
  for (let r = fromRow; r < toRowExclusive; r += 1) {
    const gridRow = snapshot.grid?.[r];
    if (!Array.isArray(gridRow)) throw new Error('表格快照缺少选区需要的逻辑行。');
    let html = '';
    for (let c = fromColumn; c < toColumnExclusive; c += 1) {
      const slot = gridRow[c];
      if (!slot) throw new Error('表格快照缺少选区需要的逻辑单元格。');
      const id = slot.originCell?.nodeId;
      const cell = byId.get(id);
      if (!cell || !cell.selected || !selectedIds.has(id) || !intersects(cell)) throw new Error('表格快照与结构选区不一致。');
      if (written.has(id)) continue;
      const top = Math.max(cell.rowIndex, fromRow);
      const left = Math.max(cell.gridColumnStart, fromColumn);
      if (r !== top || c !== left) continue;
      const rowSpan = Math.min(cell.rowIndex + cell.rowSpan, toRowExclusive) - top;
      const columnSpan = Math.min(cell.gridColumnStart + cell.columnSpan, toColumnExclusive) - left;
      if (!(rowSpan > 0) || !(columnSpan > 0)) throw new Error('表格快照包含无效的合并单元格范围。');
      html += `<td${rowSpan > 1 ? ` rowspan="${rowSpan}"` : ''}${columnSpan > 1 ? ` colspan="${columnSpan}"` : ''}>${escapeHtml(String(cell.text ?? ''))}</td>`;
      written.add(id);
    }
    rows.push(`<tr>${html}</tr>`);
  }
  for (const id of selectedIds) {
    const cell = byId.get(id);
    if (!cell || !cell.selected || !intersects(cell) || !written.has(id)) throw new Error('表格快照未完整覆盖结构选区。');
  }
  return { plainText: snapshot.selectionTsv, html: `<table data-vrel-office-table="true"><tbody>${rows.join('')}</tbody></table>` };
}
