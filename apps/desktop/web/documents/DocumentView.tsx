// The pane of one open document: the toolbar, the engine's page area and the
// notices over it. The shell keeps every open document's view mounted (only
// the active one shown), so each keeps its engine, zoom and search across tab
// switches. The view owns the document's controller, registers its lifecycle
// handle with the close guard and reports its unsaved flag; it hosts the
// document's assistant, whose panel floats over the pages. Components inside
// it read the controller through the document view context.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { AssistantPanel } from '../assistant/AssistantPanel';
import type { ContextTarget as AssistantContextTarget } from '../assistant/turnContext';
import { useDocumentAssistant, type AssistantDocumentHost } from '../assistant/useDocumentAssistant';
import { Icon } from '../styles/Icon';
import { DocumentViewContext, SIGNED_OUT_AUTH_STATE, useControllerState, type DocumentAuthState, type DocumentViewContextValue } from './documentContext';
import { contextMenuModel, type ContextMenuCloseReason, type LocalActionId } from './contextMenuModel';
import { DocumentContextMenu } from './DocumentContextMenu';
import { DocumentToolbar } from './DocumentToolbar';
import type { FileSessionSaveResult, OpenDocument } from './fileSessionApi';
import type { DocumentLifecycleHandle } from './lifecycleRegistry';
import { useReadingKeys } from './readingKeys';
import { SuperDocController, ZOOM_STEP } from './SuperDocController';
import type { ContextMenuRequest, ContextTarget, RestoreOutcome, SuperDocControllerServices, UnsavedRestore } from './SuperDocController.types';
import './DocumentView.css';

export { ZOOM_STEP };

/** A page the engine painted, or the notice of a layout it could not make. */
const PAINTED_PAGE = '.superdoc-page, [data-page-index], .presentation-editor__layout-error';

export interface DocumentViewProps {
  document: OpenDocument;
  /** Told after each save; the session record itself stays with the controller. */
  onSaved?(id: string, result: FileSessionSaveResult): void;
  onError(error: unknown, fallback?: string): void;
  onDirtyChange(id: string, dirty: boolean): void;
  onLifecycleChange(id: string, handle: DocumentLifecycleHandle | null): void;
  onSaveRequest(id: string): void;
  authState?: DocumentAuthState;
  onOpenAccount?(): void;
  /** The changes the host kept for the document when the page came back: applied again once it is open. */
  restore?: UnsavedRestore | null;
  onRestored?(id: string, outcome: RestoreOutcome): void;
  /** Replaces the controller's services (tests). */
  services?: Partial<SuperDocControllerServices>;
}

export function DocumentView(props: DocumentViewProps) {
  const { document } = props;
  // Controller callbacks registered earlier always reach the latest props.
  const latest = useRef(props);
  latest.current = props;
  const documentRef = useRef(document);
  documentRef.current = document;

  const viewportRef = useRef<HTMLDivElement>(null);
  const mountRef = useRef<HTMLDivElement>(null);
  const controllerRef = useRef<SuperDocController | null>(null);
  const [controller, setController] = useState<SuperDocController | null>(null);
  const status = useControllerState(controller, (s) => s.status);
  const error = useControllerState(controller, (s) => s.error);
  const dirty = useControllerState(controller, (s) => s.dirty);
  const totalPages = useControllerState(controller, (s) => s.totalPages);
  const [menu, setMenu] = useState<ContextMenuRequest | null>(null);
  // The engine's first page on screen: a long document's first pages are painted
  // before the whole document is open, a short one's just after. The loading
  // overlay stays until then (or until the layout is reported, or has failed).
  const [pagePainted, setPagePainted] = useState(false);
  const firstPageShown = pagePainted || totalPages > 0;
  const viewRef = useRef<HTMLDivElement>(null);
  // A menu opened from the keyboard takes the focus, so the keyboard reaches its items.
  const menuFromKeyboard = useRef(false);

  const id = document.id;
  const assistant = useDocumentAssistant(
    document,
    useCallback(() => controllerRef.current as AssistantDocumentHost | null, []),
    useCallback((failure: unknown, fallback: string) => latest.current.onError(failure, fallback), []),
  );
  const { open: assistantOpen, setOpen: setAssistantOpen, runAction } = assistant;
  const assistantBusy = assistant.phase !== 'idle';
  // The assistant reads the engine's target records loosely typed.
  const runAssistantAction = useCallback((action: string, target: ContextTarget) => runAction(action, target as unknown as AssistantContextTarget), [runAction]);

  useEffect(() => {
    const mount = mountRef.current;
    if (!mount) return;
    const created = new SuperDocController(
      mount,
      documentRef.current,
      {
        onContextRequest: (request) => {
          if (!contextMenuModel(request.target)) return false;
          setMenu(request);
          return true;
        },
        onSaved: (result) => latest.current.onSaved?.(id, result),
        onRestored: (outcome) => latest.current.onRestored?.(id, outcome),
      },
      latest.current.services,
      latest.current.restore ?? null,
    );
    controllerRef.current = created;
    setController(created);
    const handle: DocumentLifecycleHandle = {
      getSnapshot: () => ({ ready: created.state.status === 'ready', dirty: created.state.dirty, saving: created.state.saving }),
      save: () => created.save(),
    };
    latest.current.onLifecycleChange(id, handle);
    void created.open();
    return () => {
      latest.current.onLifecycleChange(id, null);
      created.destroy();
      if (controllerRef.current === created) controllerRef.current = null;
    };
  }, [id]);

  useEffect(() => {
    const mount = mountRef.current;
    if (!mount || pagePainted) return;
    const painted = () => mount.querySelector(PAINTED_PAGE) !== null;
    if (painted()) {
      setPagePainted(true);
      return;
    }
    const observer = new MutationObserver(() => {
      if (!painted()) return;
      observer.disconnect();
      setPagePainted(true);
    });
    observer.observe(mount, { childList: true, subtree: true });
    return () => observer.disconnect();
  }, [pagePainted, status]);

  useEffect(() => {
    latest.current.onDirtyChange(id, dirty);
  }, [id, dirty]);
  useEffect(() => () => latest.current.onDirtyChange(id, false), [id]);

  // Ctrl/Cmd+wheel zooms the document, never the web view; capture phase and
  // not passive, so the engine's own scrolling never sees it.
  useEffect(() => {
    const viewport = viewportRef.current;
    if (!viewport) return;
    const onWheel = (event: WheelEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.deltaY === 0) return;
      event.preventDefault();
      const current = controllerRef.current;
      if (!current || current.state.status !== 'ready') return;
      current.setZoom(current.state.zoom + (event.deltaY < 0 ? ZOOM_STEP : -ZOOM_STEP));
    };
    viewport.addEventListener('wheel', onWheel, { capture: true, passive: false });
    return () => viewport.removeEventListener('wheel', onWheel, { capture: true });
  }, []);

  useReadingKeys(
    controllerRef,
    useCallback(() => {
      menuFromKeyboard.current = true;
    }, []),
  );

  useEffect(() => {
    if (!menu || !menuFromKeyboard.current) return;
    menuFromKeyboard.current = false;
    viewRef.current?.querySelector<HTMLElement>('[role="menu"] [role="menuitem"]:not(:disabled)')?.focus();
  }, [menu]);

  const runLocalAction = useCallback((action: LocalActionId, target: ContextTarget) => {
    const current = controllerRef.current;
    if (!current) return;
    if (action === 'copy') {
      current.copySelection(target).catch((failure: unknown) => latest.current.onError(failure, '复制失败。'));
      return;
    }
    if (!current.selectContextTableTarget(target, action === 'select-cell' ? 'cell' : 'table')) {
      latest.current.onError(new Error('SuperDoc rejected the structural table selection.'));
    }
  }, []);

  const closeMenu = useCallback(
    (reason: ContextMenuCloseReason) => {
      const target = menu?.target;
      setMenu(null);
      if (!target || (reason !== 'dismiss' && reason !== 'copy')) return;
      if (target.kind !== 'selection' && target.kind !== 'tableSelection') return;
      // The press that closed the menu would otherwise move the selection again.
      setTimeout(() => {
        const result = controllerRef.current?.restoreSelection(target);
        if (result && !result.success) latest.current.onError(new Error(`无法恢复选区：${result.reason ?? ''}`));
      }, 0);
    },
    [menu],
  );

  const authState = props.authState ?? SIGNED_OUT_AUTH_STATE;
  const context = useMemo<DocumentViewContextValue>(
    () => ({
      controller,
      requestSave: () => latest.current.onSaveRequest(id),
      authState,
      openAccount: () => latest.current.onOpenAccount?.(),
      assistantOpen,
      assistantBusy,
      toggleAssistant: () => setAssistantOpen(!assistantOpen),
      firstPageShown,
    }),
    [controller, id, authState, assistantOpen, assistantBusy, setAssistantOpen, firstPageShown],
  );

  return (
    <DocumentViewContext.Provider value={context}>
      <div ref={viewRef} className="documentView" data-status={status}>
        <DocumentToolbar />
        <div className="documentPageArea">
          <div ref={viewportRef} className="documentViewport" onContextMenu={(event) => event.preventDefault()}>
            <div ref={mountRef} className="documentMount" data-superdoc-host="true" data-document-id={id} aria-label={`${document.name} 文档视图`} />
          </div>
          {status !== 'error' && !firstPageShown && (
            <div className="documentOverlay" data-kind="loading">
              <span className="documentSpinner" aria-hidden="true" />
              <span>正在打开文档</span>
            </div>
          )}
          {status === 'error' && (
            <div className="documentOverlay" data-kind="error" role="alert">
              <Icon name="alert" size={20} />
              <strong>文档打开失败</strong>
              <span className="documentOverlayText">{error || '未知错误'}</span>
            </div>
          )}
          {status === 'ready' && error && (
            <div className="documentNotice" role="alert">
              {error}
            </div>
          )}
        </div>
        <AssistantPanel controller={assistant} />
        {menu && <DocumentContextMenu request={menu} onClose={closeMenu} onLocalAction={runLocalAction} onAIAction={runAssistantAction} />}
      </div>
    </DocumentViewContext.Provider>
  );
}
