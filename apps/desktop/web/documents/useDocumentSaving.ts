// Saving the open documents: every document view registers its lifecycle
// handle and reports its unsaved flag here; a save request (the toolbar's
// button, Ctrl+S) saves through the lifecycle registry and says how it went in
// a notice. The close guard asks the same registry before anything closes.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { Notices } from '../styles/notices';
import type { OpenDocument } from './fileSessionApi';
import { DOCUMENT_NOT_LOADED_MESSAGE, DocumentLifecycleRegistry, type DocumentLifecycleHandle } from './lifecycleRegistry';

export interface DocumentSavingInput {
  documents: OpenDocument[];
  reportError(error: unknown, fallback?: string): void;
  showNotice: Notices['showNotice'];
}

export interface DocumentSaving {
  registry: DocumentLifecycleRegistry;
  dirtyDocumentIds: ReadonlySet<string>;
  /** The live answer of the document's view, else its last reported flag. */
  isDocumentDirty(id: string): boolean;
  /** Whether any open document is unsaved, read live from the views. */
  isAnyDocumentDirty(): boolean;
  onDirtyChange(id: string, dirty: boolean): void;
  onLifecycleChange(id: string, handle: DocumentLifecycleHandle | null): void;
  requestSave(id: string): void;
}

export function useDocumentSaving(input: DocumentSavingInput): DocumentSaving {
  const latest = useRef(input);
  latest.current = input;

  const registryRef = useRef<DocumentLifecycleRegistry | null>(null);
  registryRef.current ??= new DocumentLifecycleRegistry();
  const registry = registryRef.current;

  const [dirtyDocumentIds, setDirtyDocumentIds] = useState<ReadonlySet<string>>(() => new Set());
  const dirtyRef = useRef(dirtyDocumentIds);
  const destroyedRef = useRef(false);
  useEffect(
    () => () => {
      destroyedRef.current = true;
    },
    [],
  );

  const updateDirty = useCallback((update: (current: ReadonlySet<string>) => ReadonlySet<string>) => {
    const next = update(dirtyRef.current);
    if (next === dirtyRef.current) return;
    dirtyRef.current = next;
    setDirtyDocumentIds(next);
  }, []);

  const isDocumentDirty = useCallback(
    (id: string) => {
      const snapshot = registry.getSnapshot(id);
      return snapshot ? snapshot.dirty : dirtyRef.current.has(id);
    },
    [registry],
  );

  const isAnyDocumentDirty = useCallback(
    () => dirtyRef.current.size > 0 || latest.current.documents.some((document) => isDocumentDirty(document.id)),
    [isDocumentDirty],
  );

  // A closed document's unsaved mark must not outlive its tab: the account
  // dialog reads this set to decide whether anything is still unsaved.
  useEffect(() => {
    const open = new Set(input.documents.map((document) => document.id));
    updateDirty((current) => {
      if ([...current].every((id) => open.has(id))) return current;
      return new Set([...current].filter((id) => open.has(id)));
    });
  }, [input.documents, updateDirty]);

  const onDirtyChange = useCallback(
    (id: string, dirty: boolean) => {
      updateDirty((current) => {
        if (current.has(id) === dirty) return current;
        const next = new Set(current);
        if (dirty) next.add(id);
        else next.delete(id);
        return next;
      });
    },
    [updateDirty],
  );

  const onLifecycleChange = useCallback(
    (id: string, handle: DocumentLifecycleHandle | null) => {
      if (handle) registry.register(id, handle);
      else registry.unregister(id);
    },
    [registry],
  );

  const saveDocument = useCallback(
    async (id: string) => {
      const document = latest.current.documents.find((candidate) => candidate.id === id);
      if (!document) return;
      const { reportError, showNotice } = latest.current;
      const snapshot = registry.getSnapshot(id);
      if (!snapshot || !snapshot.ready) {
        reportError(new Error(DOCUMENT_NOT_LOADED_MESSAGE), '暂时无法保存文档。');
        return;
      }
      if (registry.isSaving(id)) {
        showNotice(`正在保存“${document.name}”…`, 'info');
        return;
      }
      if (!snapshot.dirty) {
        showNotice(`“${document.name}”没有未保存的更改`, 'info');
        return;
      }
      try {
        await registry.save(id);
        if (destroyedRef.current) return;
        latest.current.showNotice(`“${document.name}”已保存`, 'success');
      } catch (failure) {
        if (destroyedRef.current) return;
        latest.current.reportError(failure, '文档保存失败。');
      }
    },
    [registry],
  );

  const requestSave = useCallback((id: string) => void saveDocument(id), [saveDocument]);

  return { registry, dirtyDocumentIds, isDocumentDirty, isAnyDocumentDirty, onDirtyChange, onLifecycleChange, requestSave };
}
