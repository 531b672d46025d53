// The pane of one open document: the toolbar, the engine's page area and the
// notices over it. The shell keeps every open document's view mounted (only
// the active one shown), so each keeps its engine, zoom and search across tab
// switches. The view owns the document's controller, registers its lifecycle
// handle with the close guard and reports its unsaved flag.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Icon } from '../styles/Icon';
import { DocumentToolbar, SIGNED_OUT_AUTH_STATE, type DocumentAuthState } from './DocumentToolbar';
import type { FileSessionSaveResult, OpenDocument } from './fileSessionApi';
import type { DocumentLifecycleHandle } from './lifecycleRegistry';
import { SuperDocController } from './SuperDocController';
import { initialControllerState, type SuperDocControllerServices, type SuperDocControllerState } from './SuperDocController.types';
import './DocumentView.css';

export const ZOOM_STEP = 10;

export interface DocumentViewProps {
  document: OpenDocument;
  onSaved(id: string, result: FileSessionSaveResult): void;
  onError(error: unknown, fallback?: string): void;
  onDirtyChange(id: string, dirty: boolean): void;
  onLifecycleChange(id: string, handle: DocumentLifecycleHandle | null): void;
  onSaveRequest(id: string): void;
  authState?: DocumentAuthState;
  onOpenAccount?(): void;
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
  const [state, setState] = useState<SuperDocControllerState>(initialControllerState);
  // The assistant's panel joins this slot with the assistant; until then the
  // toggle only remembers whether it was asked for.
  const [assistantOpen, setAssistantOpen] = useState(false);

  const id = document.id;

  useEffect(() => {
    const mount = mountRef.current;
    if (!mount) return;
    const controller = new SuperDocController(
      mount,
      documentRef.current,
      {
        // A destroyed controller reports nothing more, so a replaced one never overwrites this.
        onState: (next) => setState(next),
        // The context menu joins with its own module; until then the
        // engine's right-click shows nothing.
        onContextRequest: () => false,
        onSaved: (result) => latest.current.onSaved(id, result as unknown as FileSessionSaveResult),
      },
      latest.current.services,
    );
    controllerRef.current = controller;
    setState(controller.state);
    const handle: DocumentLifecycleHandle = {
      getSnapshot: () => ({ ready: controller.state.status === 'ready', dirty: controller.state.dirty, saving: controller.state.saving }),
      save: () => controller.save() as Promise<unknown> as Promise<FileSessionSaveResult>,
    };
    latest.current.onLifecycleChange(id, handle);
    void controller.open();
    return () => {
      latest.current.onLifecycleChange(id, null);
      controller.destroy();
      if (controllerRef.current === controller) controllerRef.current = null;
    };
  }, [id]);

  useEffect(() => {
    latest.current.onDirtyChange(id, state.dirty);
  }, [id, state.dirty]);
  useEffect(() => () => latest.current.onDirtyChange(id, false), [id]);

  // Ctrl/Cmd+wheel zooms the document, never the web view; capture phase and
  // not passive, so the engine's own scrolling never sees it.
  useEffect(() => {
    const viewport = viewportRef.current;
    if (!viewport) return;
    const onWheel = (event: WheelEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.deltaY === 0) return;
      event.preventDefault();
      const controller = controllerRef.current;
      if (!controller || controller.state.status !== 'ready') return;
      controller.setZoom(controller.state.zoom + (event.deltaY < 0 ? ZOOM_STEP : -ZOOM_STEP));
    };
    viewport.addEventListener('wheel', onWheel, { capture: true, passive: false });
    return () => viewport.removeEventListener('wheel', onWheel, { capture: true });
  }, []);

  const withController = useCallback((action: (controller: SuperDocController) => void) => {
    const controller = controllerRef.current;
    if (controller) action(controller);
  }, []);

  return (
    <div className="documentView" data-status={state.status}>
      <DocumentToolbar
        state={state}
        onZoomOut={() => withController((c) => c.setZoom(c.state.zoom - ZOOM_STEP))}
        onZoomIn={() => withController((c) => c.setZoom(c.state.zoom + ZOOM_STEP))}
        onFitWidth={() => withController((c) => c.setFitWidth())}
        onSearch={(text) => withController((c) => c.search(text))}
        onSearchClear={() => withController((c) => c.clearSearch())}
        onSearchPrevious={() => withController((c) => c.moveSearch(-1))}
        onSearchNext={() => withController((c) => c.moveSearch(1))}
        onSave={() => latest.current.onSaveRequest(id)}
        authState={props.authState ?? SIGNED_OUT_AUTH_STATE}
        onOpenAccount={() => latest.current.onOpenAccount?.()}
        aiOpen={assistantOpen}
        aiBusy={false}
        onToggleAi={() => setAssistantOpen((open) => !open)}
      />
      <div className="documentPageArea">
        <div ref={viewportRef} className="documentViewport" onContextMenu={(event) => event.preventDefault()}>
          <div ref={mountRef} className="documentMount" data-superdoc-host="true" data-document-id={id} aria-label={`${document.name} 文档视图`} />
        </div>
        {state.status === 'loading' && (
          <div className="documentOverlay" data-kind="loading">
            <span className="documentSpinner" aria-hidden="true" />
            <span>正在打开文档</span>
          </div>
        )}
        {state.status === 'error' && (
          <div className="documentOverlay" data-kind="error" role="alert">
            <Icon name="alert" size={20} />
            <strong>文档打开失败</strong>
            <span className="documentOverlayText">{state.error || '未知错误'}</span>
          </div>
        )}
        {state.status === 'ready' && state.error && (
          <div className="documentNotice" role="alert">
            {state.error}
          </div>
        )}
      </div>
    </div>
  );
}
