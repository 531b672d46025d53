// The page's list of open documents: their tab order, the active one, whether
// an open is under way, and the workspace's one error text. Nothing of it is
// stored; the list lives as long as the page. Each entry is the document as
// it was opened; the live session record (fingerprint, size, time after each
// save) is its view's controller's alone.
//
// A page that comes back (its web process ended, or the page was replaced and
// loaded again) finds the host's sessions still open: it takes them as its
// documents in the order they were opened, each with the changes the host
// kept for it, and says so; a document whose changes did not all come back
// is named in that notice.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { errorMessage } from '../styles/errors';
import { openFileDialog } from '../shell/ipc';
import { closeFileSession, listFileSessions, openFileSession, type OpenDocument } from './fileSessionApi';
import type { RestoreOutcome, UnsavedRestore } from './SuperDocController.types';

export const RECOVERED_NOTICE = '页面意外中断，已重新载入并重新打开之前的文档。';
export const lostChangesNotice = (name: string) => `“${name}”的未保存修改未能全部恢复，未恢复的修改已丢失。`;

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
  /** The changes kept for a document taken back from the host, until its view applied them. */
  restoreOf(id: string): UnsavedRestore | null;
  reportRestored(id: string, outcome: RestoreOutcome): void;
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
  const restoresRef = useRef(new Map<string, UnsavedRestore>());
  const listedRef = useRef(false);
  const lostRef = useRef<string[]>([]);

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

  // What a page that came back tells, also in its log: driven by WebDriver,
  // the log is where a test reads it (the process's end ended its session).
  const tellRecovery = useCallback((text: string) => {
    console.info(`[vrel] notice: ${text}`);
    setError(text);
  }, []);

  // Once per page: the sessions a page before this one left open.
  useEffect(() => {
    if (listedRef.current) return;
    listedRef.current = true;
    listFileSessions()
      .then((sessions) => {
        const known = new Set(documentsRef.current.map((document) => document.sessionId));
        const recovered = sessions.filter((entry) => !known.has(entry.session.sessionId));
        if (recovered.length === 0) return;
        for (const entry of recovered) restoresRef.current.set(entry.session.sessionId, { actions: entry.actions, complete: entry.actionsComplete });
        const documents = recovered.map((entry): OpenDocument => ({ ...entry.session, id: entry.session.sessionId }));
        setDocuments([...documents, ...documentsRef.current]);
        if (activeIdRef.current === null) setActiveId(documents[documents.length - 1].id);
        console.info(`[vrel] the page came back; its documents opened again: ${documents.map((document) => document.name).join(', ')}`);
        tellRecovery(RECOVERED_NOTICE);
      })
      .catch((failure: unknown) => console.warn('[vrel] could not list the open file sessions:', failure));
  }, [setActiveId, setDocuments, tellRecovery]);

  const restoreOf = useCallback((id: string) => restoresRef.current.get(id) ?? null, []);

  const reportRestored = useCallback((id: string, outcome: RestoreOutcome) => {
    restoresRef.current.delete(id);
    if (!outcome.lost) return;
    const name = documentsRef.current.find((document) => document.id === id)?.name ?? id;
    lostRef.current = [...lostRef.current, name];
    tellRecovery([RECOVERED_NOTICE, ...lostRef.current.map(lostChangesNotice)].join(''));
  }, [tellRecovery]);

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
    restoreOf,
    reportRestored,
  };
}
