// The engine module proper: builds SuperDoc instances and the system's ui
// facade over them. Loaded on demand (its code is large); the devtools guard
// must run before SuperDoc's own code, hence the first import.
import './devtoolsGuard';
import 'superdoc/style.css';
import './engine.css';
import { SuperDoc } from 'superdoc';
import { createSuperDocUI as createPackageUi } from 'superdoc/ui';
import { listForAutomation } from './automation';
import { entitiesAt, tableSelectionRects } from './tableDom';
import { TableSelectionHandle } from './tableSelectionHandle';
import { createTablesFacet, type TablesEditor } from './tablesFacet';
import { currentTableTarget, selectCells, selectTableSelection, tableQuotedText, canSelect, type SelectionEditor } from './tableSelection';
import { createDocumentFacet, type ExportFailureSink, type FacetHost } from './documentFacet';
import type {
  EngineInstance,
  EngineModules,
  EngineOptions,
  EngineUi,
  PageRect,
  SearchMatch,
  SelectionCapture,
  SelectionSnapshot,
  UiScope,
} from './types';

interface SuperDocInstance extends FacetHost {
  search(query: string): unknown;
  goToSearchResult(match: unknown): unknown;
  destroy(): void;
}

/** The layout's scrolling to a document position (false when no laid-out page holds it). */
interface PageScroller {
  scrollToPositionAsync?(position: number, options: { block: 'center'; ifNeeded: boolean }): Promise<boolean> | boolean;
}

interface Internals {
  superdoc: SuperDocInstance;
  failures: ExportFailureSink;
}

const internals = new WeakMap<EngineInstance, Internals>();

// The engine's options that 1.45.0 does not know are kept out of its config;
// the page alignment is done by the module's own style sheet.
function engineConfig(options: EngineOptions, onException: (event: { error: unknown }) => void): Record<string, unknown> {
  const { viewOptions, tableSelectionHandle: _handle, ...rest } = options;
  void _handle;
  return {
    ...rest,
    viewOptions: { layout: viewOptions.layout },
    telemetry: { enabled: false },
    onException,
  };
}

function createEngine(options: EngineOptions): EngineInstance {
  // The engine takes over its element's attributes, so the alignment class sits on
  // a frame of this module's own inside the host's element.
  let selector = options.selector;
  if (options.viewOptions.pageAlignment === 'center' && selector instanceof HTMLElement) {
    const frame = selector.ownerDocument.createElement('div');
    frame.className = 'vrel-engine-frame vrel-engine-centered';
    selector.appendChild(frame);
    selector = frame;
  }
  // Exception reports that arrive while an export runs belong to that export
  // (it fails); all others go to the host's callback.
  let collecting: unknown[] | null = null;
  const failures: ExportFailureSink = {
    begin() {
      const mine: unknown[] = [];
      const previous = collecting;
      collecting = mine;
      return () => {
        collecting = previous;
        return mine;
      };
    },
  };
  const onException = (event: { error: unknown }) => {
    if (collecting) collecting.push(event);
    else options.onException?.(event);
  };
  const superdoc = new SuperDoc(engineConfig({ ...options, selector }, onException) as never) as unknown as SuperDocInstance;
  const unlist = listForAutomation(options.selector, superdoc);
  // Only the value false switches the handle off.
  const surface = typeof options.selector === 'string' ? document.querySelector<HTMLElement>(options.selector) : options.selector;
  const handle =
    options.tableSelectionHandle === false || !surface
      ? null
      : TableSelectionHandle({
          surface,
          editor: () => (superdoc.activeEditor ?? null) as unknown as SelectionEditor | null,
          allowSelectionInViewMode: () => options.allowSelectionInViewMode === true,
        });

  const engine: EngineInstance = {
    search(query) {
      const found = superdoc.search(query);
      return Array.isArray(found) ? (found as SearchMatch[]) : undefined;
    },
    clearSearch() {
      const editor = superdoc.activeEditor as
        | { commands?: { clearSearchSession?(): boolean }; view?: { dispatch(tr: unknown): void }; state?: { tr: { setMeta(k: string, v: unknown): unknown } } }
        | null
        | undefined;
      const clear = editor?.commands?.clearSearchSession;
      if (typeof clear !== 'function') return undefined;
      clear.call(editor!.commands);
      // An empty transaction redraws the pages without the old highlights.
      try {
        if (editor?.view && editor.state) editor.view.dispatch(editor.state.tr.setMeta('vrel/search-cleared', true));
      } catch {
        // the highlights go with the next redraw
      }
      return true;
    },
    goToSearchResult(match) {
      const moved = superdoc.goToSearchResult(match);
      return moved === undefined ? undefined : Boolean(moved);
    },
    async scrollToSearchResult(match) {
      const editor = superdoc.activeEditor as { presentationEditor?: PageScroller } | null | undefined;
      const scroller = editor?.presentationEditor;
      const at = match?.ranges?.[0]?.from ?? match?.from;
      if (typeof scroller?.scrollToPositionAsync !== 'function' || typeof at !== 'number' || !Number.isFinite(at)) return false;
      try {
        return Boolean(await scroller.scrollToPositionAsync(at, { block: 'center', ifNeeded: true }));
      } catch {
        return false;
      }
    },
    contains(node) {
      if (!(node instanceof Node)) return false;
      if (surface?.contains(node)) return true;
      // The off-screen editor, which takes the focus when the user selects in a page, lives under <body>.
      const editor = superdoc.activeEditor as { view?: { dom?: Node } } | null | undefined;
      return Boolean(editor?.view?.dom?.contains(node));
    },
    destroy() {
      unlist();
      handle?.destroy();
      superdoc.destroy();
    },
  };
  internals.set(engine, { superdoc, failures });
  return engine;
}

const withTableTarget = new WeakMap<object, SelectionSnapshot>();

// The package's selection records have no table part yet; the system's
// records always carry `tableTarget`. Mapped records are cached per source
// record so unchanged selections keep their identity.
function selectionRecord(source: unknown): SelectionSnapshot {
  const record = source as Omit<SelectionSnapshot, 'tableTarget'> & { tableTarget?: SelectionSnapshot['tableTarget'] };
  if (!record || typeof record !== 'object') return record as SelectionSnapshot;
  const cached = withTableTarget.get(record);
  if (cached) return cached;
  const mapped: SelectionSnapshot = {
    empty: record.empty,
    target: record.target,
    selectionTarget: record.selectionTarget,
    tableTarget: record.tableTarget ?? null,
    activeMarks: record.activeMarks ?? [],
    activeCommentIds: record.activeCommentIds ?? [],
    activeChangeIds: record.activeChangeIds ?? [],
    quotedText: record.quotedText ?? '',
  };
  withTableTarget.set(record, mapped);
  return mapped;
}

function deepFreeze<T>(value: T): T {
  if (value && typeof value === 'object' && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const key of Object.keys(value)) deepFreeze((value as Record<string, unknown>)[key]);
  }
  return value;
}

function createEngineUi(engine: EngineInstance): EngineUi {
  const own = internals.get(engine);
  if (!own) throw new Error('ui: not an engine instance of this module');
  return buildUi(own.superdoc, own.failures);
}

// An instance made elsewhere cannot route its exception reports to an export;
// its exports then pass or fail on the engine's answer alone.
const noFailureSink: ExportFailureSink = { begin: () => () => [] };

/**
 * The system's ui facade over an engine instance: one made by `createEngine`,
 * or a SuperDoc instance made directly.
 */
export function createSuperDocUI(options: { superdoc: unknown }): EngineUi {
  const given = options?.superdoc;
  if (!given || typeof given !== 'object') throw new Error('ui: createSuperDocUI requires { superdoc }');
  const own = internals.get(given as EngineInstance);
  if (own) return buildUi(own.superdoc, own.failures);
  return buildUi(given as SuperDocInstance, noFailureSink);
}

function buildUi(superdoc: SuperDocInstance, failures: ExportFailureSink): EngineUi {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  const ui = createPackageUi({ superdoc: superdoc as any }) as any;
  const document = createDocumentFacet(superdoc, failures);
  let destroyed = false;
  const editorNow = () => (superdoc.activeEditor ?? null) as unknown as SelectionEditor | null;
  const allowInViewMode = () => Boolean((superdoc as { config?: { allowSelectionInViewMode?: unknown } }).config?.allowSelectionInViewMode);

  // The package's record plus the table part, kept per (record, editor selection)
  // so an unchanged selection keeps its record's identity.
  let lastTable: { base: SelectionSnapshot; selection: unknown; record: SelectionSnapshot } | null = null;
  const withTablePart = (source: unknown): SelectionSnapshot => {
    const base = selectionRecord(source);
    const editor = editorNow();
    const selection = editor?.state?.selection;
    if (lastTable && lastTable.base === base && lastTable.selection === selection) return lastTable.record;
    const tableTarget = editor ? currentTableTarget(editor) : null;
    const record: SelectionSnapshot =
      tableTarget && base && editor ? { ...base, empty: false, tableTarget, quotedText: tableQuotedText(editor, tableTarget) } : base;
    lastTable = { base, selection, record };
    return record;
  };

  // Rectangles of a table selection (captured, else current); null when the selection is not one.
  const tableRects = (capture?: SelectionCapture | null): PageRect[] | null => {
    const target = capture ? capture.tableTarget : withTablePart(ui.selection.getSnapshot()).tableTarget;
    if (!target) return null;
    const host = ui.viewport.getHost?.() as HTMLElement | null;
    const editor = editorNow();
    if (!host || !editor) return [];
    try {
      return tableSelectionRects(editor, host, target);
    } catch {
      return [];
    }
  };

  const facade: EngineUi = {
    selection: {
      getSnapshot: () => withTablePart(ui.selection.getSnapshot()),
      observe: (listener) => ui.selection.observe((snapshot: unknown) => listener(withTablePart(snapshot))),
      capture() {
        const current = withTablePart(ui.selection.getSnapshot());
        if (current?.tableTarget) return deepFreeze(structuredClone(current));
        const captured = ui.selection.capture();
        return captured ? deepFreeze(structuredClone(selectionRecord(captured))) : null;
      },
      getRects: (capture?: SelectionCapture | null) => tableRects(capture) ?? ui.selection.getRects(capture ?? undefined) ?? [],
      getAnchorRect(options, capture) {
        const rects = tableRects(capture);
        if (!rects) return ui.selection.getAnchorRect(options, capture ?? undefined) ?? null;
        if (rects.length === 0) return null;
        const placement = options?.placement ?? 'start';
        if (placement === 'end') return rects[rects.length - 1];
        if (placement !== 'union') return rects[0];
        const left = Math.min(...rects.map((r) => r.left));
        const top = Math.min(...rects.map((r) => r.top));
        const right = Math.max(...rects.map((r) => r.left + r.width));
        const bottom = Math.max(...rects.map((r) => r.top + r.height));
        return { left, top, width: right - left, height: bottom - top, pageIndex: rects[0].pageIndex };
      },
      restore(capture) {
        const table = capture?.tableTarget;
        if (!table) return ui.selection.restore(capture);
        const editor = editorNow();
        if (!editor) return { success: false, reason: 'not-ready' };
        if (!canSelect(editor, allowInViewMode())) return { success: false, reason: 'read-only' };
        try {
          const done = selectCells(editor, table.table?.nodeId, table.anchor?.cell?.nodeId, table.head?.cell?.nodeId, table.scope);
          return done ? { success: true } : { success: false, reason: 'stale' };
        } catch {
          return { success: false, reason: 'stale' };
        }
      },
      selectTableSelection: (request) => selectTableSelection(editorNow(), allowInViewMode(), request),
      selectTable: (table) => selectTableSelection(editorNow(), allowInViewMode(), { scope: 'table', table }),
    },
    viewport: {
      getHost: () => ui.viewport.getHost?.() ?? null,
      getScrollContainer: () => (ui.viewport.getScrollContainer?.() as HTMLElement | null | undefined) ?? null,
      contextAt(point) {
        const x = typeof point?.x === 'number' && Number.isFinite(point.x) ? point.x : 0;
        const y = typeof point?.y === 'number' && Number.isFinite(point.y) ? point.y : 0;
        const context = ui.viewport.contextAt?.({ x, y });
        if (!context) return null;
        let entities = Array.isArray(context.entities) ? context.entities : [];
        const host = ui.viewport.getHost?.() as HTMLElement | null;
        const editor = editorNow();
        const page = host?.ownerDocument;
        if (host && editor && typeof page?.elementsFromPoint === 'function') {
          try {
            const viewport = ui.viewport as { trackedChangePublicId?: (id: string) => string | null };
            const publicId = (id: string) => viewport.trackedChangePublicId?.(id) ?? null;
            entities = entitiesAt(editor, host, page.elementsFromPoint(x, y), { x, y }, publicId);
          } catch {
            // the package's own entities stand
          }
        }
        const selection = withTablePart(context.selection);
        // The package measures no cell selection; inside one of its cells is inside the selection.
        const insideTable = selection?.tableTarget
          ? (tableRects(null) ?? []).some((r) => r.left <= x && x <= r.left + r.width && r.top <= y && y <= r.top + r.height)
          : false;
        return { ...context, point: { x, y }, entities, selection, insideSelection: Boolean(context.insideSelection) || insideTable };
      },
    },
    zoom: {
      getSnapshot: () => ui.zoom.getSnapshot(),
      observe: (listener) => ui.zoom.observe(listener),
      set: (percent) => ui.zoom.set(percent),
      setMode: (mode) => ui.zoom.setMode(mode),
    },
    document,
    tables: createTablesFacet(
      () => superdoc.activeEditor as unknown as TablesEditor | null,
      () => facade.selection.getSnapshot()?.tableTarget ?? null,
    ),
    createScope: () => ui.createScope() as UiScope,
    destroy() {
      if (destroyed) return;
      destroyed = true;
      document.dispose();
      ui.destroy();
    },
  };
  return facade;
}

export const engineModules: EngineModules = { createEngine, createEngineUi };
