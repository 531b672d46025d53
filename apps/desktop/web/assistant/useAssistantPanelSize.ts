import { useCallback, useEffect, useRef, useState, type CSSProperties, type KeyboardEvent, type PointerEvent, type RefCallback } from 'react';

export interface PanelSize {
  width: number;
  height: number;
}

export type PanelResizeMode = 'width' | 'height' | 'both';

export const PANEL_SIZE_STORAGE_KEY = 'vrel-office.ai-panel-size.v2';
export const DEFAULT_PANEL_SIZE: Readonly<PanelSize> = Object.freeze({ width: 320, height: 620 });
const STORED_WIDTH = { min: 300, max: 680 } as const;
const STORED_HEIGHT = { min: 360, max: 2160 } as const;
const EDGE_GAP = 16;
const UNKNOWN_TOOLBAR_HEIGHT = 40;
const KEY_STEP = 16;
const KEY_STEP_WITH_SHIFT = 32;
export const ROOT_RESIZE_ATTRIBUTE = 'data-ai-panel-resize';

function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

function storage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

/** The stored size, clamped to what may be stored; the default for anything unreadable. */
export function readStoredPanelSize(): PanelSize {
  let text: string | null;
  try {
    text = storage()?.getItem(PANEL_SIZE_STORAGE_KEY) ?? null;
  } catch {
    return { ...DEFAULT_PANEL_SIZE };
  }
  if (text === null) return { ...DEFAULT_PANEL_SIZE };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { ...DEFAULT_PANEL_SIZE };
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return { ...DEFAULT_PANEL_SIZE };
  const { width, height } = value as Record<string, unknown>;
  if (typeof width !== 'number' || typeof height !== 'number' || !Number.isFinite(width) || !Number.isFinite(height)) {
    return { ...DEFAULT_PANEL_SIZE };
  }
  return {
    width: Math.round(clamp(width, STORED_WIDTH.min, STORED_WIDTH.max)),
    height: Math.round(clamp(height, STORED_HEIGHT.min, STORED_HEIGHT.max)),
  };
}

export function writeStoredPanelSize(size: PanelSize): void {
  try {
    storage()?.setItem(PANEL_SIZE_STORAGE_KEY, JSON.stringify({ width: size.width, height: size.height }));
  } catch {
    // A full or refused storage only costs the size at the next start.
  }
}

export interface PanelBounds {
  minWidth: number;
  maxWidth: number;
  minHeight: number;
  maxHeight: number;
}

function toolbarHeightOf(element: Element): number {
  const raw = getComputedStyle(element).getPropertyValue('--toolbar-height').trim();
  const parsed = raw === '' ? Number.NaN : Number.parseFloat(raw);
  return Number.isFinite(parsed) ? parsed : UNKNOWN_TOOLBAR_HEIGHT;
}

/** The room the panel has now: its positioned container, or the window without one. */
export function livePanelBounds(panel: HTMLElement | null): PanelBounds {
  const container = panel?.offsetParent instanceof HTMLElement ? panel.offsetParent : null;
  let width: number;
  let height: number;
  let toolbarHeight: number;
  if (container) {
    width = container.clientWidth;
    height = container.clientHeight;
    toolbarHeight = toolbarHeightOf(container);
  } else {
    width = window.innerWidth;
    height = window.innerHeight;
    toolbarHeight = toolbarHeightOf(document.documentElement);
  }
  const maxWidth = Math.max(0, Math.min(STORED_WIDTH.max, width - EDGE_GAP));
  const maxHeight = Math.max(0, Math.min(STORED_HEIGHT.max, height - toolbarHeight - EDGE_GAP));
  return {
    maxWidth,
    maxHeight,
    minWidth: Math.min(STORED_WIDTH.min, maxWidth),
    minHeight: Math.min(STORED_HEIGHT.min, maxHeight),
  };
}

export function clampPanelSize(size: PanelSize, bounds: PanelBounds): PanelSize {
  return {
    width: Math.round(clamp(size.width, bounds.minWidth, bounds.maxWidth)),
    height: Math.round(clamp(size.height, bounds.minHeight, bounds.maxHeight)),
  };
}

interface DragSession {
  pointerId: number;
  mode: PanelResizeMode;
  startX: number;
  startY: number;
  startWidth: number;
  startHeight: number;
  target: Element;
}

export interface AssistantPanelSizeHandle {
  panelRef: RefCallback<HTMLElement>;
  panelStyle: CSSProperties;
  resizing: boolean;
  size: PanelSize;
  begin(mode: PanelResizeMode, event: PointerEvent<Element>): void;
  move(event: PointerEvent<Element>): void;
  end(event: PointerEvent<Element>): void;
  resizeWithKeyboard(mode: PanelResizeMode, event: KeyboardEvent<Element>): void;
  reset(): void;
}

const RESIZE_CURSOR_MODES: readonly PanelResizeMode[] = ['width', 'height', 'both'];

function clearRootAttribute(): void {
  document.documentElement.removeAttribute(ROOT_RESIZE_ATTRIBUTE);
}

export function useAssistantPanelSize(): AssistantPanelSizeHandle {
  // Read once per view; later writes come from this hook alone.
  const [size, setSizeState] = useState<PanelSize>(readStoredPanelSize);
  const [resizing, setResizing] = useState(false);
  const sizeRef = useRef(size);
  const panelElement = useRef<HTMLElement | null>(null);
  const drag = useRef<DragSession | null>(null);

  const apply = useCallback((next: PanelSize) => {
    sizeRef.current = next;
    setSizeState(next);
  }, []);

  const abandonDrag = useCallback(() => {
    const session = drag.current;
    if (!session) return;
    drag.current = null;
    try {
      if (session.target.hasPointerCapture?.(session.pointerId)) session.target.releasePointerCapture(session.pointerId);
    } catch {
      // The element may already be detached.
    }
    clearRootAttribute();
    setResizing(false);
  }, []);

  const panelRef = useCallback<RefCallback<HTMLElement>>(
    (element) => {
      panelElement.current = element;
      // The panel went away mid-drag: the page must not keep the resize cursor.
      if (element === null) abandonDrag();
    },
    [abandonDrag],
  );

  useEffect(() => () => {
    if (drag.current) clearRootAttribute();
    drag.current = null;
  }, []);

  /** The size the user sees, which live bounds may have made smaller than the stored one. */
  const renderedSize = useCallback((): PanelSize => {
    const element = panelElement.current;
    if (element) {
      const rect = element.getBoundingClientRect();
      if (rect.width > 0 && rect.height > 0) return { width: rect.width, height: rect.height };
    }
    return clampPanelSize(sizeRef.current, livePanelBounds(element));
  }, []);

  const begin = useCallback(
    (mode: PanelResizeMode, event: PointerEvent<Element>) => {
      if (event.button !== 0 || !RESIZE_CURSOR_MODES.includes(mode)) return;
      if (drag.current) abandonDrag();
      event.preventDefault();
      const start = renderedSize();
      const target = event.currentTarget;
      drag.current = {
        pointerId: event.pointerId,
        mode,
        startX: event.clientX,
        startY: event.clientY,
        startWidth: start.width,
        startHeight: start.height,
        target,
      };
      try {
        target.setPointerCapture?.(event.pointerId);
      } catch {
        // An unknown pointer id (synthetic events) still resizes through the handle.
      }
      document.documentElement.setAttribute(ROOT_RESIZE_ATTRIBUTE, mode);
      setResizing(true);
    },
    [abandonDrag, renderedSize],
  );

  const move = useCallback(
    (event: PointerEvent<Element>) => {
      const session = drag.current;
      if (!session || event.pointerId !== session.pointerId) return;
      const width = session.mode === 'height' ? session.startWidth : session.startWidth + (session.startX - event.clientX);
      const height = session.mode === 'width' ? session.startHeight : session.startHeight + (session.startY - event.clientY);
      apply(clampPanelSize({ width, height }, livePanelBounds(panelElement.current)));
    },
    [apply],
  );

  const end = useCallback(
    (event: PointerEvent<Element>) => {
      const session = drag.current;
      if (!session || event.pointerId !== session.pointerId) return;
      abandonDrag();
      writeStoredPanelSize(sizeRef.current);
    },
    [abandonDrag],
  );

  const resizeWithKeyboard = useCallback(
    (mode: PanelResizeMode, event: KeyboardEvent<Element>) => {
      const step = event.shiftKey ? KEY_STEP_WITH_SHIFT : KEY_STEP;
      let dw = 0;
      let dh = 0;
      if (event.key === 'ArrowLeft' && mode !== 'height') dw = step;
      else if (event.key === 'ArrowRight' && mode !== 'height') dw = -step;
      else if (event.key === 'ArrowUp' && mode !== 'width') dh = step;
      else if (event.key === 'ArrowDown' && mode !== 'width') dh = -step;
      else return;
      event.preventDefault();
      const start = renderedSize();
      const next = clampPanelSize({ width: start.width + dw, height: start.height + dh }, livePanelBounds(panelElement.current));
      apply(next);
      writeStoredPanelSize(next);
    },
    [apply, renderedSize],
  );

  const reset = useCallback(() => {
    const next = clampPanelSize(DEFAULT_PANEL_SIZE, livePanelBounds(panelElement.current));
    apply(next);
    writeStoredPanelSize(next);
  }, [apply]);

  const panelStyle = {
    '--ai-panel-width': `${size.width}px`,
    '--ai-panel-height': `${size.height}px`,
  } as CSSProperties;

  return { panelRef, panelStyle, resizing, size, begin, move, end, resizeWithKeyboard, reset };
}
