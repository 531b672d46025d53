// A small button on the top-left corner of the table under the pointer that
// selects the whole table with one press, also in read-only viewing. A plain
// DOM overlay over the page host: the engine module carries no UI framework.
import { tableIdOfFragment, TABLE_FRAGMENT_CLASS } from './tableDom';
import { selectTableSelection, type SelectionEditor } from './tableSelection';

export const TABLE_HANDLE_CLASS = 'superdoc-table-selection-handle';
const LABEL = '选择整个表格';
const ICON_PATH = 'M3 3h4v4H3V3Zm6 0h4v4H9V3ZM3 9h4v4H3V9Zm6 0h4v4H9V9Z';

export interface HandleState {
  visible: boolean;
  tableElement: Element | null;
  tableNodeId: string | null;
}

/** Selects a whole table by node id; false when it cannot, never throws. */
export function selectWholeTable(editor: SelectionEditor | null | undefined, nodeId: string, allowInViewMode: boolean): boolean {
  const id = typeof nodeId === 'string' ? nodeId.trim() : '';
  if (!editor || !id) return false;
  return selectTableSelection(editor, allowInViewMode, { scope: 'table', table: { kind: 'block', nodeType: 'table', nodeId: id } });
}

export interface TableSelectionHandleOptions {
  /** The element the pages are drawn in; pointer moves over it show the handle. */
  surface: HTMLElement;
  editor(): SelectionEditor | null;
  allowSelectionInViewMode(): boolean;
  onSelected?(event: { nodeId: string | null }): void;
  onError?(event: { nodeId: string | null }): void;
}

export interface TableSelectionHandle {
  readonly state: HandleState;
  readonly element: HTMLButtonElement;
  destroy(): void;
}

export function TableSelectionHandle(options: TableSelectionHandleOptions): TableSelectionHandle {
  const { surface } = options;
  const page = surface.ownerDocument;
  const view = page.defaultView;
  let state: HandleState = { visible: false, tableElement: null, tableNodeId: null };
  let frame: number | null = null;

  const button = page.createElement('button');
  button.type = 'button';
  button.className = TABLE_HANDLE_CLASS;
  button.setAttribute('aria-label', LABEL);
  button.title = LABEL;
  button.style.visibility = 'hidden';
  const svgNs = 'http://www.w3.org/2000/svg';
  const svg = page.createElementNS(svgNs, 'svg');
  svg.setAttribute('width', '12');
  svg.setAttribute('height', '12');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('fill', 'currentColor');
  svg.setAttribute('aria-hidden', 'true');
  const path = page.createElementNS(svgNs, 'path');
  path.setAttribute('d', ICON_PATH);
  svg.appendChild(path);
  button.appendChild(svg);
  surface.appendChild(button);

  const enabled = () => {
    const editor = options.editor();
    return Boolean(editor) && (editor!.isEditable !== false || options.allowSelectionInViewMode());
  };

  function place(): void {
    frame = null;
    const fragment = state.tableElement;
    if (!state.visible || !fragment) {
      button.style.visibility = 'hidden';
      return;
    }
    // Hidden by visibility, not display, so that its offset parent stays known.
    const parent = button.offsetParent;
    const box = fragment.getBoundingClientRect();
    if (!fragment.isConnected || !parent || box.width === 0 || box.height === 0) {
      button.style.visibility = 'hidden';
    } else {
      const origin = parent.getBoundingClientRect();
      button.style.left = `${box.left - origin.left + parent.scrollLeft}px`;
      button.style.top = `${box.top - origin.top + parent.scrollTop}px`;
      button.style.visibility = '';
    }
    frame = view?.requestAnimationFrame(place) ?? null;
  }

  function stopFrames(): void {
    if (frame !== null) view?.cancelAnimationFrame(frame);
    frame = null;
  }

  function show(fragment: Element, nodeId: string): void {
    // The engine may redraw its element's children after mounting.
    if (!button.isConnected) surface.appendChild(button);
    const changed = state.tableElement !== fragment || state.tableNodeId !== nodeId || !state.visible;
    state = { visible: true, tableElement: fragment, tableNodeId: nodeId };
    if (changed) {
      stopFrames();
      place();
    }
  }

  function hide(): void {
    state = { visible: false, tableElement: null, tableNodeId: null };
    stopFrames();
    button.style.visibility = 'hidden';
  }

  const onMove = (event: PointerEvent) => {
    const target = event.target;
    if (!enabled() || !(target instanceof Element) || !surface.isConnected) return hide();
    if (button.contains(target)) return;
    const fragment = target.closest(`.${TABLE_FRAGMENT_CLASS}`);
    const editor = options.editor();
    const nodeId = fragment && editor && surface.contains(fragment) ? (tableIdOfFragment(editor, fragment) ?? '').trim() : '';
    if (!fragment || !nodeId) return hide();
    show(fragment, nodeId);
  };
  const onLeave = () => hide();

  function activate(): void {
    const nodeId = state.tableNodeId?.trim() || null;
    const editor = options.editor();
    const active = (editor as { activeEditor?: SelectionEditor } | null)?.activeEditor ?? editor;
    if (!nodeId || !active || !selectWholeTable(active, nodeId, options.allowSelectionInViewMode())) {
      options.onError?.({ nodeId });
      return;
    }
    options.onSelected?.({ nodeId });
  }

  const swallow = (event: Event) => {
    event.preventDefault();
    event.stopPropagation();
  };
  const onPointerDown = (event: PointerEvent) => {
    swallow(event);
    if (event.button === 0) activate();
  };
  const onClick = (event: MouseEvent) => {
    swallow(event);
    if (event.detail === 0) activate();
  };

  surface.addEventListener('pointermove', onMove, { capture: true });
  surface.addEventListener('pointerleave', onLeave);
  button.addEventListener('pointerdown', onPointerDown);
  button.addEventListener('mousedown', swallow);
  button.addEventListener('click', onClick);

  return {
    get state() {
      return state;
    },
    element: button,
    destroy() {
      hide();
      surface.removeEventListener('pointermove', onMove, { capture: true });
      surface.removeEventListener('pointerleave', onLeave);
      button.remove();
    },
  };
}
