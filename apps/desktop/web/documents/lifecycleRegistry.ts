// Every document view registers a small handle here so that the close guard
// can ask any open document (also a background one) whether it is loaded,
// unsaved or saving, and save it. The registry keeps at most one running save
// per document: a second request gets the running save's promise.
import type { FileSessionSaveResult } from './fileSessionApi';

export interface DocumentLifecycleSnapshot {
  /** The document has finished loading and can be saved. */
  ready: boolean;
  /** It has unsaved changes. */
  dirty: boolean;
  /** A save of it is running. */
  saving: boolean;
}

export interface DocumentLifecycleHandle {
  getSnapshot(): DocumentLifecycleSnapshot;
  save(): Promise<FileSessionSaveResult>;
}

export const SESSION_NOT_READY_MESSAGE = '文档编辑会话尚未准备完成。';
export const DOCUMENT_NOT_LOADED_MESSAGE = '文档尚未加载完成。';
export const DOCUMENT_SAVING_MESSAGE = '文档正在保存，请稍候。';

export class DocumentLifecycleRegistry {
  private readonly handles = new Map<string, DocumentLifecycleHandle>();
  private readonly inFlight = new Map<string, Promise<FileSessionSaveResult>>();

  /**
   * Sets the handle of `id`, replacing any former one. The returned function
   * unregisters it, but only while it is still the handle of `id`, so a view
   * that goes away late cannot remove its successor.
   */
  register(id: string, handle: DocumentLifecycleHandle): () => void {
    this.handles.set(id, handle);
    return () => {
      if (this.handles.get(id) === handle) this.handles.delete(id);
    };
  }

  /** Removes the handle of `id`; a running save of it is left to settle. */
  unregister(id: string): void {
    this.handles.delete(id);
  }

  getSnapshot(id: string): DocumentLifecycleSnapshot | null {
    return this.handles.get(id)?.getSnapshot() ?? null;
  }

  /** With an id: that document; without one: any document. */
  isSaving(id?: string): boolean {
    if (id) return this.inFlight.has(id) || this.getSnapshot(id)?.saving === true;
    if (this.inFlight.size > 0) return true;
    for (const handle of this.handles.values()) {
      if (handle.getSnapshot().saving) return true;
    }
    return false;
  }

  save(id: string): Promise<FileSessionSaveResult> {
    const running = this.inFlight.get(id);
    if (running) return running;
    const handle = this.handles.get(id);
    if (!handle) return Promise.reject(new Error(SESSION_NOT_READY_MESSAGE));
    const snapshot = handle.getSnapshot();
    if (!snapshot.ready) return Promise.reject(new Error(DOCUMENT_NOT_LOADED_MESSAGE));
    if (snapshot.saving) return Promise.reject(new Error(DOCUMENT_SAVING_MESSAGE));

    let started: Promise<FileSessionSaveResult>;
    try {
      started = handle.save();
    } catch (error) {
      return Promise.reject(error);
    }
    const tracked: Promise<FileSessionSaveResult> = Promise.resolve(started).finally(() => {
      if (this.inFlight.get(id) === tracked) this.inFlight.delete(id);
    });
    this.inFlight.set(id, tracked);
    return tracked;
  }
}
