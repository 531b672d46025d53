// The page's list of open documents: their tab order, the active one, whether
// an open is under way, and the workspace's one error text. Nothing of it is
// stored; the list lives as long as the page. Each entry is the document as
// it was opened; the live session record (fingerprint, size, time after each
// save) is its view's controller's alone.
import { useCallback, useMemo, useRef, useState } from 'react';
import { errorMessage } from '../styles/errors';
import { openFileDialog } from '../shell/ipc';
import { closeFileSession, openFileSession, type OpenDocument } from './fileSessionApi';

export const OPEN_DIALOG_OPTIONS = {
  title: '打开 Word 文档',
  filters: [{ name: 'Word 文档', extensions: ['docx'] }],
};

export interface DocumentsState {
  documents: OpenDocument[];
  activeId: string | null;
  activeDocument: OpenDocument | null;
  opening: boolean;
  error: string | null;
  openDocument(): Promise<void>;
  activateDocument(id: string): void;
  closeDocument(id: string): Promise<void>;
  reportError(error: unknown, fallback?: string): void;
  dismissError(): void;
}

export function useDocuments(): DocumentsState {
  const [documents, setDocumentsState] = useState<OpenDocument[]>([]);
  const [activeId, setActiveIdState] = useState<string | null>(null);
  const [opening, setOpeningState] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // Operations run across host calls, so they read and write the list through
  // refs: each acts on the list as it is when it runs, not as it was rendered.
  const documentsRef = useRef(documents);
  const activeIdRef = useRef(activeId);
  const openingRef = useRef(false);
  const closingRef = useRef(new Map<string, Promise<void>>());

  const setDocuments = useCallback((next: OpenDocument[]) => {
    documentsRef.current = next;
    setDocumentsState(next);
  }, []);
  const setActiveId = useCallback((next: string | null) => {
    activeIdRef.current = next;
    setActiveIdState(next);
  }, []);

  const reportError = useCallback((failure: unknown, fallback?: string) => {
    setError(errorMessage(failure, fallback));
  }, []);

  const dismissError = useCallback(() => setError(null), []);

  const openDocument = useCallback(async () => {
    if (openingRef.current) return;
    openingRef.current = true;
    setOpeningState(true);
    setError(null);
    try {
      const picked: unknown = await openFileDialog(OPEN_DIALOG_OPTIONS);
      // Cancelled, or a list where one path was asked for: nothing to open.
      if (typeof picked !== 'string' || picked === '') return;
      const session = await openFileSession(picked);
      const existing = documentsRef.current.find((document) => document.sessionId === session.sessionId);
      if (existing) {
        setActiveId(existing.id);
        return;
      }
      const opened: OpenDocument = { ...session, id: session.sessionId };
      setDocuments([...documentsRef.current, opened]);
      setActiveId(opened.id);
    } catch (failure) {
      setError(errorMessage(failure, '文档打开失败，请重试。'));
    } finally {
      openingRef.current = false;
      setOpeningState(false);
    }
  }, [setActiveId, setDocuments]);

  const activateDocument = useCallback(
    (id: string) => {
      if (!documentsRef.current.some((document) => document.id === id)) return;
      setActiveId(id);
      setError(null);
    },
    [setActiveId],
  );

  const closeDocument = useCallback(
    (id: string): Promise<void> => {
      // A second close of a document already closing shares the first, so its
      // session is not closed twice.
      const running = closingRef.current.get(id);
      if (running) return running;
      const document = documentsRef.current.find((candidate) => candidate.id === id);
      if (!document) return Promise.resolve();
      const closing = (async () => {
        try {
          await closeFileSession(document.sessionId);
        } catch (failure) {
          setError(errorMessage(failure, '文件会话关闭失败。'));
        }
        const list = documentsRef.current;
        const index = list.findIndex((candidate) => candidate.id === id);
        if (index < 0) return;
        const remaining = list.filter((candidate) => candidate.id !== id);
        setDocuments(remaining);
        if (activeIdRef.current === id) {
          const next = remaining[index] ?? remaining[remaining.length - 1] ?? null;
          setActiveId(next ? next.id : null);
        }
      })().finally(() => closingRef.current.delete(id));
      closingRef.current.set(id, closing);
      return closing;
    },
    [setActiveId, setDocuments],
  );

  const activeDocument = useMemo(
    () => documents.find((document) => document.id === activeId) ?? null,
    [documents, activeId],
  );

  return {
    documents,
    activeId,
    activeDocument,
    opening,
    error,
    openDocument,
    activateDocument,
    closeDocument,
    reportError,
    dismissError,
  };
}
