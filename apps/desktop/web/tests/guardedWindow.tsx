// The close guard, the document saving and Ctrl+S wired together as the
// shell wires them, over the host double, with fake document views.
import { act, cleanup, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import type { FileSessionSaveResult, OpenDocument } from '../documents/fileSessionApi';
import type { DocumentLifecycleHandle } from '../documents/lifecycleRegistry';
import { useDocumentSaving } from '../documents/useDocumentSaving';
import { useSaveShortcut } from '../documents/useSaveShortcut';
import { useCloseGuard } from '../shell/useCloseGuard';
import { NoticesProvider, useNotices } from '../styles/notices';
import { installHostDouble } from './browser/host-double';

export interface GuardedWindowInput {
  documents: OpenDocument[];
  activeId: string | null;
  closeDocument(id: string): Promise<void>;
  reportError(error: unknown, fallback?: string): void;
}

function useGuardedWindow(input: GuardedWindowInput) {
  const { notice, showNotice } = useNotices();
  const saving = useDocumentSaving({ documents: input.documents, reportError: input.reportError, showNotice });
  const guard = useCloseGuard({ documents: input.documents, closeDocument: input.closeDocument, reportError: input.reportError, saving, showNotice });
  useSaveShortcut({ documents: input.documents, activeId: input.activeId, save: saving.requestSave, held: guard.isAsking });
  return {
    dirtyDocumentIds: saving.dirtyDocumentIds,
    notice,
    closeDialog: guard.closeDialog,
    onDirtyChange: saving.onDirtyChange,
    onLifecycleChange: saving.onLifecycleChange,
    requestSave: saving.requestSave,
    requestCloseDocument: guard.requestCloseDocument,
    cancelClose: guard.cancelClose,
    discardAndClose: guard.discardAndClose,
    saveAndClose: guard.saveAndClose,
  };
}

const wrapper = ({ children }: { children: ReactNode }) => <NoticesProvider>{children}</NoticesProvider>;

export function doc(n: number): OpenDocument {
  const id = `doc-${n}`;
  return { id, sessionId: id, path: `/docs/文档${n}.docx`, name: `文档${n}.docx`, size: 1, fingerprint: '0'.repeat(64), modifiedUnixMs: 0 };
}

export function saved(id: string): FileSessionSaveResult {
  return { sessionId: id, path: `/docs/${id}.docx`, size: 2, fingerprint: '1'.repeat(64), modifiedUnixMs: 1, unchanged: false };
}

/** A document view's handle: clean and ready unless told otherwise; saves succeed and make it clean. */
export class FakeView {
  ready = true;
  dirty = false;
  saving = false;
  saves = 0;
  nextSave: (() => Promise<FileSessionSaveResult>) | null = null;
  constructor(readonly id: string) {}
  handle: DocumentLifecycleHandle = {
    getSnapshot: () => ({ ready: this.ready, dirty: this.dirty, saving: this.saving }),
    save: async () => {
      this.saves += 1;
      const run = this.nextSave;
      this.nextSave = null;
      const result = run ? await run() : saved(this.id);
      this.dirty = false;
      return result;
    },
  };
}

export function host() {
  return window.__hostDouble!;
}

interface Setup {
  documents: OpenDocument[];
  views: FakeView[];
  closeDocument: ReturnType<typeof vi.fn<(id: string) => Promise<void>>>;
  reportError: ReturnType<typeof vi.fn<(error: unknown, fallback?: string) => void>>;
}

export function setup(count: number, dirty: number[] = [], activeIndex = 0) {
  const documents = Array.from({ length: count }, (_, i) => doc(i + 1));
  const views = documents.map((document) => new FakeView(document.id));
  const s: Setup = {
    documents,
    views,
    closeDocument: vi.fn(async () => {}),
    reportError: vi.fn(),
  };
  const rendered = renderHook((props: GuardedWindowInput) => useGuardedWindow(props), {
    wrapper,
    initialProps: { documents, activeId: documents[activeIndex]?.id ?? null, closeDocument: s.closeDocument, reportError: s.reportError },
  });
  act(() => {
    for (const view of views) rendered.result.current.onLifecycleChange(view.id, view.handle);
    for (const index of dirty) {
      views[index].dirty = true;
      rendered.result.current.onDirtyChange(views[index].id, true);
    }
  });
  return { ...s, ...rendered };
}

export async function flush() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

export async function requestWindowClose() {
  await act(async () => {
    host().requestClose();
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

/** Installs the host double before each test and removes it after. */
export function useHostDoubleForEachTest() {
  beforeEach(() => installHostDouble());
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    delete window.__VREL_IPC__;
    delete window.__hostDouble;
  });
}

