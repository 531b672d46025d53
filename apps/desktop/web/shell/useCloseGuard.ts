// Stands between every close and unsaved work: asks before a tab or the window
// closes while a document is unsaved, saves through the lifecycle registry,
// refuses while a save runs. It owns the close dialog's request and the
// window's close-request listener; saving itself and Ctrl/Cmd+S are the
// documents' (useDocumentSaving, useSaveShortcut).
import { useCallback, useEffect, useRef, useState } from 'react';
import type { DocumentSaving } from '../documents/useDocumentSaving';
import type { OpenDocument } from '../documents/fileSessionApi';
import { errorMessage } from '../styles/errors';
import type { Notices } from '../styles/notices';
import { hasHostBridge } from './hostBridge';
import { appWindow } from './ipc';

export type CloseScope = 'window' | 'document';

export interface CloseRequest {
  scope: CloseScope;
  documentIds: string[];
}

export interface SaveProgress {
  current: number;
  total: number;
}

export interface CloseDialogState {
  scope: CloseScope;
  documents: OpenDocument[];
  busy: boolean;
  progress: SaveProgress | null;
  error: string | null;
}

export interface CloseGuardInput {
  documents: OpenDocument[];
  closeDocument(id: string): Promise<void>;
  reportError(error: unknown, fallback?: string): void;
  saving: Pick<DocumentSaving, 'registry' | 'isDocumentDirty'>;
  showNotice: Notices['showNotice'];
}

export interface CloseGuard {
  closeDialog: CloseDialogState | null;
  /** Whether a close request is being answered (the dialog is up); saves wait meanwhile. */
  isAsking(): boolean;
  requestCloseDocument(id: string): void;
  cancelClose(): void;
  discardAndClose(): Promise<void>;
  saveAndClose(): Promise<void>;
}

const WINDOW_SAVE_FALLBACK = '部分文档保存失败，应用仍保持打开。';
const DOCUMENT_SAVE_FALLBACK = '文档保存失败，页面仍保持打开。';

export function useCloseGuard(input: CloseGuardInput): CloseGuard {
  const latest = useRef(input);
  latest.current = input;
  const { registry, isDocumentDirty } = input.saving;
  const showNotice = useCallback((message: string, tone: Parameters<Notices['showNotice']>[1]) => latest.current.showNotice(message, tone), []);

  // The request and the busy flag act at once (refs), and are mirrored in
  // state only to redraw: a second click or close request arriving before the
  // next render must already see them.
  const requestRef = useRef<CloseRequest | null>(null);
  const busyRef = useRef(false);
  const ownCloseRef = useRef(false);
  const destroyedRef = useRef(false);
  const [request, setRequestState] = useState<CloseRequest | null>(null);
  const [busy, setBusyState] = useState(false);
  const [progress, setProgress] = useState<SaveProgress | null>(null);
  const [dialogError, setDialogError] = useState<string | null>(null);

  const setRequest = useCallback((next: CloseRequest | null) => {
    requestRef.current = next;
    setRequestState(next);
    setDialogError(null);
    setProgress(null);
  }, []);
  const setBusy = useCallback((next: boolean) => {
    busyRef.current = next;
    setBusyState(next);
  }, []);

  const findDocument = useCallback((id: string) => latest.current.documents.find((document) => document.id === id), []);

  useEffect(
    () => () => {
      destroyedRef.current = true;
    },
    [],
  );

  const isAsking = useCallback(() => requestRef.current !== null, []);

  const requestCloseDocument = useCallback(
    (id: string) => {
      const document = findDocument(id);
      if (!document) return;
      // The dialog is modal; a request arriving around it must not replace
      // the one being answered.
      if (requestRef.current || busyRef.current) return;
      if (registry.isSaving(id)) {
        showNotice(`正在保存“${document.name}”，请稍候`, 'info');
        return;
      }
      if (isDocumentDirty(id)) {
        setRequest({ scope: 'document', documentIds: [id] });
        return;
      }
      void latest.current.closeDocument(id);
    },
    [findDocument, isDocumentDirty, registry, setRequest, showNotice],
  );

  const destroyWindow = useCallback(() => {
    appWindow.destroy().catch((failure: unknown) => {
      ownCloseRef.current = false;
      latest.current.reportError(failure, '应用关闭失败。');
    });
  }, []);

  // The host closes nothing by itself while this handler is registered: each
  // request is decided here, at once, and let through by destroying the window.
  useEffect(() => {
    if (!hasHostBridge()) return;
    let disposed = false;
    let unlisten: (() => void) | null = null;
    const onCloseRequested = () => {
      if (disposed) return;
      if (ownCloseRef.current) {
        destroyWindow();
        return;
      }
      const dirtyIds = latest.current.documents.filter((document) => isDocumentDirty(document.id)).map((document) => document.id);
      const saving = registry.isSaving();
      if (dirtyIds.length === 0 && !saving) {
        destroyWindow();
        return;
      }
      if (requestRef.current || busyRef.current) return;
      if (saving) {
        showNotice('文档正在保存，请保存完成后再退出', 'info');
        return;
      }
      setRequest({ scope: 'window', documentIds: dirtyIds });
    };
    appWindow.onCloseRequested(onCloseRequested).then(
      (stop) => {
        if (disposed) stop();
        else unlisten = stop;
      },
      (failure: unknown) => {
        if (!disposed) latest.current.reportError(failure, '无法启用未保存文档退出保护。');
      },
    );
    return () => {
      disposed = true;
      try {
        unlisten?.();
      } catch {
        // The bridge is gone with the page; there is nothing left to remove.
      }
    };
  }, [destroyWindow, isDocumentDirty, registry, setRequest, showNotice]);

  const closeWindow = useCallback(async () => {
    if (!hasHostBridge()) return;
    ownCloseRef.current = true;
    try {
      await appWindow.destroy();
    } catch (failure) {
      ownCloseRef.current = false;
      throw failure;
    }
  }, []);

  const cancelClose = useCallback(() => {
    if (busyRef.current) return;
    setRequest(null);
  }, [setRequest]);

  /**
   * Runs one answer of the dialog: busy from before the first wait, the
   * request kept on failure (the dialog stays with the error), and the close
   * of the request's scope at the end of `work`.
   */
  const answerRequest = useCallback(
    async (work: (pending: CloseRequest) => Promise<void>, fallback: (pending: CloseRequest) => string) => {
      const pending = requestRef.current;
      if (!pending || busyRef.current) return;
      setBusy(true);
      setDialogError(null);
      try {
        await work(pending);
        if (destroyedRef.current) return;
        if (pending.scope === 'window') {
          try {
            await closeWindow();
          } catch (failure) {
            // With every listed document saved there is no dialog left to
            // show the error in; a request kept without one would block tab
            // closes and Ctrl+S until the page reloads.
            const stillUnsaved = pending.documentIds.some((id) => findDocument(id) !== undefined && isDocumentDirty(id));
            if (stillUnsaved || destroyedRef.current) throw failure;
            setRequest(null);
            latest.current.reportError(failure, '应用关闭失败。');
          }
        } else {
          await latest.current.closeDocument(pending.documentIds[0]);
          if (!destroyedRef.current) setRequest(null);
        }
      } catch (failure) {
        if (!destroyedRef.current) setDialogError(errorMessage(failure, fallback(pending)));
      } finally {
        if (!destroyedRef.current) {
          setBusy(false);
          setProgress(null);
        }
      }
    },
    [closeWindow, findDocument, isDocumentDirty, setBusy, setRequest],
  );

  const discardAndClose = useCallback(
    () =>
      answerRequest(
        async () => {},
        () => '关闭文档失败，请重试。',
      ),
    [answerRequest],
  );

  const saveAndClose = useCallback(
    () =>
      answerRequest(
        async (pending) => {
          // Documents saved before a failure stay saved; those after it are not tried.
          const ids = pending.documentIds.filter((id) => findDocument(id) !== undefined);
          for (let index = 0; index < ids.length; index += 1) {
            setProgress({ current: index + 1, total: ids.length });
            if (isDocumentDirty(ids[index])) await registry.save(ids[index]);
            if (destroyedRef.current) return;
          }
        },
        (pending) => (pending.scope === 'window' ? WINDOW_SAVE_FALLBACK : DOCUMENT_SAVE_FALLBACK),
      ),
    [answerRequest, findDocument, isDocumentDirty, registry],
  );

  // Derived on every render: the registry's snapshots are read live, and a
  // document drops out of the window-scope list as soon as it is clean.
  let closeDialog: CloseDialogState | null = null;
  if (request) {
    const listed: OpenDocument[] = [];
    for (const id of request.documentIds) {
      const document = input.documents.find((candidate) => candidate.id === id);
      if (!document) continue;
      if (request.scope === 'window' && !isDocumentDirty(id)) continue;
      listed.push(document);
    }
    if (listed.length > 0) closeDialog = { scope: request.scope, documents: listed, busy, progress, error: dialogError };
  }

  return {
    closeDialog,
    isAsking,
    requestCloseDocument,
    cancelClose,
    discardAndClose,
    saveAndClose,
  };
}
