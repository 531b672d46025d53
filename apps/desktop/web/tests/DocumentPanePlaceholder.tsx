// Stands in for a document's view in tests of the shell alone, without the
// DOCX engine. It keeps the view's contract with the shell:
// it reads the document once, registers a lifecycle handle with the close
// guard, reports its unsaved flag, and saves by sending the bytes it read.
import { useEffect, useRef, useState } from 'react';
import { readFileSession, saveFileSession } from '../documents/fileSessionApi';
import type { DocumentLifecycleHandle } from '../documents/lifecycleRegistry';
import type { DocumentViewProps } from '../documents/DocumentView';
import { accountLabel, SIGNED_OUT_AUTH_STATE } from '../documents/DocumentToolbar';
import './DocumentPanePlaceholder.css';


/** Without an engine nothing edits the document; this event marks it changed. */
export const PLACEHOLDER_DIRTY_EVENT = 'vrel-placeholder-dirty';

interface PaneState {
  status: 'loading' | 'ready' | 'error';
  dirty: boolean;
  saving: boolean;
}

export function DocumentPanePlaceholder({ document, onSaved, onError, onDirtyChange, onLifecycleChange, authState, onOpenAccount }: DocumentViewProps) {
  const callbacks = useRef({ onSaved, onError, onDirtyChange, onLifecycleChange });
  callbacks.current = { onSaved, onError, onDirtyChange, onLifecycleChange };
  const rootRef = useRef<HTMLDivElement>(null);
  const [state, setState] = useState<PaneState>({ status: 'loading', dirty: false, saving: false });
  const stateRef = useRef(state);

  useEffect(() => {
    const id = document.id;
    let destroyed = false;
    let bytes: Uint8Array | null = null;
    let fingerprint = document.fingerprint;
    const update = (patch: Partial<PaneState>) => {
      stateRef.current = { ...stateRef.current, ...patch };
      if (!destroyed) setState(stateRef.current);
    };

    const handle: DocumentLifecycleHandle = {
      getSnapshot: () => ({ ready: stateRef.current.status === 'ready', dirty: stateRef.current.dirty, saving: stateRef.current.saving }),
      async save() {
        if (!bytes) throw new Error('文档尚未加载完成。');
        update({ saving: true });
        try {
          const result = await saveFileSession(document.sessionId, fingerprint, bytes);
          fingerprint = result.fingerprint;
          update({ dirty: false });
          if (!destroyed) {
            callbacks.current.onDirtyChange(id, false);
            callbacks.current.onSaved?.(id, result);
          }
          return result;
        } finally {
          update({ saving: false });
        }
      },
    };
    callbacks.current.onLifecycleChange(id, handle);

    readFileSession(document.sessionId).then(
      (read) => {
        if (destroyed) return;
        bytes = read;
        update({ status: 'ready' });
      },
      (failure: unknown) => {
        if (destroyed) return;
        update({ status: 'error' });
        callbacks.current.onError(failure, '文档加载失败。');
      },
    );

    const root = rootRef.current;
    const onMarkDirty = (event: Event) => {
      const dirty = (event as CustomEvent<boolean>).detail !== false;
      update({ dirty });
      callbacks.current.onDirtyChange(id, dirty);
    };
    root?.addEventListener(PLACEHOLDER_DIRTY_EVENT, onMarkDirty);

    return () => {
      destroyed = true;
      root?.removeEventListener(PLACEHOLDER_DIRTY_EVENT, onMarkDirty);
      callbacks.current.onLifecycleChange(id, null);
    };
    // One session per mounted pane: the view lives as long as its document.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [document.id]);

  return (
    <div
      ref={rootRef}
      className="documentPlaceholder"
      data-document-id={document.id}
      data-status={state.status}
      data-dirty={state.dirty ? 'true' : undefined}
      aria-label={`${document.name} 文档视图`}
    >
      {/* The toolbar's account button, with the toolbar's own label. */}
      <button type="button" className="placeholderAccount" data-status={(authState ?? SIGNED_OUT_AUTH_STATE).status} onClick={onOpenAccount}>
        {accountLabel(authState ?? SIGNED_OUT_AUTH_STATE)}
      </button>
      <div className="sheet" />
    </div>
  );
}
