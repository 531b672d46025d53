// The `document` facet of the engine ui: the document's state with its
// unsaved flag, extraction with block ids and revision, details of one pointed
// object, export for saving, and the document actions (documentActions.ts).
//
// Two rules differ from a plain pass-through of the engine's export, because
// either would lose a user's work:
// - when the engine fails to serialise the document it reports the failure
//   and hands back the file as it was opened; that export is rejected here, so
//   the caller never writes stale bytes over the saved document as a success;
// - the unsaved flag is cleared only when no change reached the document while
//   the export ran: a change applied meanwhile is not in the exported bytes.
import { blockReferences, retargetAction, type IndexedBlockEntry } from './blockReferences';
import { createDocumentActionOperations, type ActionEditor } from './documentActions';
import type { ContextEntity, DocumentFacet, DocumentMode, DocumentState, ExportOptions, ExtractResult, ImageSource, MaterializedEntity } from './types';

/** What the facet needs of the active editor (ProseMirror-like). */
export interface FacetEditor {
  on?(event: string, handler: (...args: unknown[]) => void): unknown;
  off?(event: string, handler: (...args: unknown[]) => void): unknown;
  doc?: {
    extract?(input: Record<string, never>): ExtractResult;
    contentControls?: { list?(input?: unknown): unknown };
  };
  state?: { doc?: { nodeAt(pos: number): FacetNode | null } };
  storage?: { image?: { media?: Record<string, unknown> } };
  replaceFile?(file: unknown): unknown;
  emit?(event: string, payload: unknown): unknown;
  options?: { replacedFile?: unknown };
  converter?: { comments?: unknown };
  /** The engine's revision and its block index in document order (engine changes of this system). */
  blockIdentity?(): { revision?: unknown; blocks?(): readonly IndexedBlockEntry[] };
}

export interface FacetNode {
  type?: { name?: string };
  nodeSize?: number;
  attrs?: Record<string, unknown>;
}

/** What the facet needs of the engine instance. */
export interface FacetHost {
  activeEditor?: FacetEditor | null;
  config?: { documentMode?: DocumentMode };
  on?(event: string, handler: (...args: unknown[]) => void): unknown;
  off?(event: string, handler: (...args: unknown[]) => void): unknown;
  export?(options: ExportOptions): Promise<unknown>;
  setDocumentMode?(mode: DocumentMode): unknown;
}

/** The engine's exception reports while an export runs are routed here instead of to the page. */
export interface ExportFailureSink {
  begin(): () => unknown[];
}

const MATERIALIZE = 'ui.document.materializeEntity: ';

function errorText(value: unknown): string {
  if (value instanceof Error && value.message) return value.message;
  if (typeof value === 'string' && value) return value;
  if (value && typeof value === 'object') {
    const inner = (value as { error?: unknown; message?: unknown }).error ?? (value as { message?: unknown }).message;
    if (inner !== undefined && inner !== value) return errorText(inner);
  }
  return 'unknown error';
}

function deepCopy<T>(value: T): T {
  return value === undefined ? value : structuredClone(value);
}

const DATA_URL = /^data:image\/(png|jpe?g|webp);base64,([a-z0-9+/=\s]+)$/i;

export function imageSource(src: unknown, media: Record<string, unknown> | undefined): ImageSource {
  let candidate = typeof src === 'string' ? src : '';
  if (candidate && media && typeof media[candidate] === 'string') candidate = media[candidate] as string;
  candidate = candidate.trim();
  const match = DATA_URL.exec(candidate);
  if (!match) return { kind: 'unavailable', reason: candidate ? 'unsupported-source' : 'missing-source' };
  const payload = match[2].replace(/\s+/g, '');
  const padding = payload.endsWith('==') ? 2 : payload.endsWith('=') ? 1 : 0;
  const byteLength = Math.max(0, Math.floor((payload.length * 3) / 4) - padding);
  const subtype = match[1].toLowerCase();
  const mimeType = subtype === 'png' ? 'image/png' : subtype === 'webp' ? 'image/webp' : 'image/jpeg';
  return { kind: 'dataUrl', dataUrl: `data:${mimeType};base64,${payload}`, mimeType, byteLength };
}

const sizeOrNull = (value: unknown): number | null =>
  typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : null;

// Settles as `running` does until `signal` aborts; from then on it has failed
// with the signal's reason, and what `running` does later is ignored.
function abandonedOnAbort<T>(running: Promise<T>, signal: AbortSignal): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(signal.reason);
    signal.addEventListener('abort', onAbort, { once: true });
    running.then(
      (value) => {
        signal.removeEventListener('abort', onAbort);
        resolve(value);
      },
      (error: unknown) => {
        signal.removeEventListener('abort', onAbort);
        reject(error);
      },
    );
  });
}

export interface DocumentFacetInternals extends DocumentFacet {
  /** Ends the facet's engine subscriptions and observers. */
  dispose(): void;
  /** Re-reads the active editor (after the engine created one). */
  refresh(): void;
}

export function createDocumentFacet(host: FacetHost, failures: ExportFailureSink): DocumentFacetInternals {
  let dirty = false;
  let changeCount = 0;
  let disposed = false;
  let record: DocumentState = { ready: false, mode: null, dirty: false };
  let boundEditor: FacetEditor | null = null;
  let scheduled = false;
  const listeners = new Set<(state: DocumentState) => void>();
  const delivered = new Map<(state: DocumentState) => void, DocumentState>();

  function current(): DocumentState {
    const ready = Boolean(host.activeEditor);
    const mode = host.config?.documentMode ?? null;
    if (record.ready !== ready || record.mode !== mode || record.dirty !== dirty) record = { ready, mode, dirty };
    return record;
  }

  function deliver(listener: (state: DocumentState) => void): void {
    const state = current();
    if (delivered.get(listener) === state) return;
    delivered.set(listener, state);
    try {
      listener(state);
    } catch {
      // a listener's failure is its own
    }
  }

  // Engine events can come in bursts (one per transaction); observers hear once per turn.
  function schedule(): void {
    if (scheduled || disposed) return;
    scheduled = true;
    queueMicrotask(() => {
      scheduled = false;
      if (disposed) return;
      for (const listener of [...listeners]) deliver(listener);
    });
  }

  const onTransaction = (...args: unknown[]) => {
    const transaction = (args[0] as { transaction?: { docChanged?: boolean; getMeta?(key: string): unknown } } | undefined)?.transaction;
    if (!transaction?.docChanged) return;
    // The engine repairs duplicate block ids with its own transactions; those change nothing the user made.
    if (transaction.getMeta?.('superdoc/block-identity-repair')) return;
    changeCount += 1;
    dirty = true;
    schedule();
  };

  function bindEditor(): void {
    const editor = host.activeEditor ?? null;
    if (editor === boundEditor) return;
    boundEditor?.off?.('transaction', onTransaction);
    boundEditor = editor;
    editor?.on?.('transaction', onTransaction);
  }

  const onEditorCreate = () => {
    // A document loaded anew has nothing unsaved.
    bindEditor();
    dirty = false;
    schedule();
  };
  const onModeChange = () => schedule();
  host.on?.('editorCreate', onEditorCreate);
  host.on?.('document-mode-change', onModeChange);
  bindEditor();

  function activeEditor(): FacetEditor {
    bindEditor();
    const editor = host.activeEditor;
    if (!editor) throw new Error(`${MATERIALIZE}no active editor or entity target.`);
    return editor;
  }

  function readRevision(editor: FacetEditor): string {
    const extract = editor.doc?.extract;
    if (typeof extract !== 'function') throw new Error(`${MATERIALIZE}host has no active Document API extraction capability.`);
    const revision = extract.call(editor.doc, {})?.revision;
    if (typeof revision !== 'string' || !revision) throw new Error(`${MATERIALIZE}host returned an invalid document revision.`);
    return revision;
  }

  function contentControlInfo(editor: FacetEditor, id: string): unknown {
    let items: unknown[] = [];
    try {
      const listed = editor.doc?.contentControls?.list?.({}) as { items?: unknown[] } | unknown[] | undefined;
      items = Array.isArray(listed) ? listed : Array.isArray(listed?.items) ? listed.items : [];
    } catch {
      items = [];
    }
    return items.find((item) => {
      const record = item as { id?: unknown; nodeId?: unknown; address?: { nodeId?: unknown } };
      return record?.id === id || record?.nodeId === id || record?.address?.nodeId === id;
    });
  }

  function indexedBlocks(editor: FacetEditor): { revision: string; blocks: readonly IndexedBlockEntry[] } {
    const identity = editor.blockIdentity?.();
    const blocks = identity?.blocks?.();
    if (!identity || typeof identity.revision !== 'string' || !Array.isArray(blocks)) {
      throw new Error('ui.document: host has no block index.');
    }
    return { revision: identity.revision, blocks };
  }

  // One per facet, so each open document keeps its own latest applied action.
  const actions = createDocumentActionOperations(() => {
    bindEditor();
    return host.activeEditor as ActionEditor | null | undefined;
  });

  const facet: DocumentFacetInternals = {
    previewActions: (action) => actions.previewActions(action),
    applyActions: (action) => actions.applyActions(action),
    undoAction: (request) => actions.undoAction(request),
    applyActionsGivingBack: (action, giveBack) => actions.applyActionsGivingBack(action, giveBack),
    undoActionGivingBack: (request, giveBack) => actions.undoActionGivingBack(request, giveBack),
    textChanges: () => actions.textChanges(),
    blockReferences: (action) => blockReferences(action, indexedBlocks(activeEditor()).blocks),
    retargetAction(action, references) {
      const { revision, blocks } = indexedBlocks(activeEditor());
      return retargetAction(action, references, blocks, revision);
    },
    getSnapshot: () => (bindEditor(), current()),
    observe(listener) {
      bindEditor();
      listeners.add(listener);
      deliver(listener);
      return () => {
        listeners.delete(listener);
        delivered.delete(listener);
      };
    },
    subscribe(listener) {
      const wrapped = (snapshot: DocumentState) => listener({ snapshot });
      return facet.observe(wrapped);
    },
    extract() {
      bindEditor();
      const doc = host.activeEditor?.doc;
      if (typeof doc?.extract !== 'function') throw new Error('ui.document.extract: host has no active Document API extraction capability.');
      return doc.extract({});
    },
    materializeEntity(entity: ContextEntity): MaterializedEntity {
      if (!entity) throw new Error(`${MATERIALIZE}no active editor or entity target.`);
      const editor = activeEditor();
      const revision = readRevision(editor);
      if (entity.type === 'contentControl') {
        const info = contentControlInfo(editor, entity.id);
        if (info === undefined) throw new Error(`${MATERIALIZE}content control no longer exists.`);
        return {
          kind: 'contentControl',
          revision,
          id: entity.id,
          ...(entity.scope !== undefined ? { scope: entity.scope } : {}),
          ...(entity.tag !== undefined ? { tag: entity.tag } : {}),
          info: deepCopy(info),
        };
      }
      const { from, to } = entity as { from?: unknown; to?: unknown };
      if (!Number.isInteger(from) || !Number.isInteger(to) || (from as number) < 0 || (to as number) <= (from as number)) {
        throw new Error(`${MATERIALIZE}object range is invalid.`);
      }
      const start = from as number;
      const end = to as number;
      let node: FacetNode | null = null;
      try {
        node = editor.state?.doc?.nodeAt(start) ?? null;
      } catch {
        node = null;
      }
      const typeName = node?.type?.name;
      if (!node || !typeName) throw new Error(`${MATERIALIZE}object no longer exists at the captured range.`);
      if (typeof node.nodeSize === 'number' && start + node.nodeSize !== end) throw new Error(`${MATERIALIZE}captured object range is stale.`);
      const attrs = node.attrs ?? {};
      const blockId = (entity as { blockId?: string }).blockId;
      if (entity.type === 'image') {
        if (typeName !== 'image') throw new Error(`${MATERIALIZE}captured object is no longer an image.`);
        const imageId = attrs.id ?? attrs.imageId;
        return {
          kind: 'image',
          revision,
          from: start,
          to: end,
          imageKind: entity.kind,
          ...(typeof imageId === 'string' && imageId ? { imageId } : {}),
          ...(blockId !== undefined ? { blockId } : {}),
          alt: typeof attrs.alt === 'string' ? attrs.alt : '',
          title: typeof attrs.title === 'string' ? attrs.title : null,
          width: sizeOrNull((attrs.size as { width?: unknown } | undefined)?.width ?? attrs.width),
          height: sizeOrNull((attrs.size as { height?: unknown } | undefined)?.height ?? attrs.height),
          source: imageSource(attrs.src, editor.storage?.image?.media),
        };
      }
      if (typeName !== 'mathInline' && typeName !== 'mathBlock') throw new Error(`${MATERIALIZE}captured object is no longer a formula.`);
      return {
        kind: 'math',
        revision,
        from: start,
        to: end,
        ...(blockId !== undefined ? { blockId } : {}),
        display: typeName === 'mathBlock' ? 'block' : 'inline',
        linearText: typeof attrs.textContent === 'string' ? attrs.textContent : '',
        ommlJson: attrs.originalXml == null ? null : deepCopy(attrs.originalXml),
      };
    },
    async export(options: ExportOptions, control?: { signal?: AbortSignal }) {
      if (typeof host.export !== 'function') throw new Error('ui.document.export: host SuperDoc instance does not implement export().');
      const signal = control?.signal;
      signal?.throwIfAborted();
      const changesAtStart = changeCount;
      const end = failures.begin();
      let result: unknown;
      let reported: unknown[];
      try {
        const running = host.export(options);
        result = await (signal ? abandonedOnAbort(running, signal) : running);
      } finally {
        // Also when given up: the engine's later reports go to the page again.
        reported = end();
      }
      if (reported.length > 0) {
        throw new Error(`ui.document.export: the document could not be serialised: ${errorText(reported[0])}`);
      }
      if (changeCount === changesAtStart && dirty) {
        dirty = false;
        schedule();
      }
      return result;
    },
    setMode(mode: DocumentMode) {
      const setter = host.setDocumentMode;
      if (typeof setter !== 'function') return;
      try {
        setter.call(host, mode);
      } catch (error) {
        console.error('[superdoc/ui] ui.document.setMode failed:', error);
      }
    },
    async replaceFile(file: unknown) {
      bindEditor();
      const editor = host.activeEditor;
      const replace = editor?.replaceFile;
      if (!editor || typeof replace !== 'function') throw new Error('ui.document.replaceFile: host has no active editor with replaceFile().');
      await replace.call(editor, file);
      // The editor may have been replaced meanwhile; the new document has
      // nothing unsaved, and no action of the old one can be undone in it.
      bindEditor();
      actions.forgetLatest();
      if (dirty) {
        dirty = false;
        schedule();
      }
      // The engine announces a loaded document's comments once; a replaced one announces them again.
      const emit = editor.emit;
      if (typeof emit !== 'function') return;
      try {
        const replacedFile = editor.options?.replacedFile === true;
        const comments = editor.converter?.comments;
        emit.call(editor, 'commentsLoaded', { editor, ...(replacedFile ? { replacedFile: true } : {}), comments: Array.isArray(comments) ? comments : [] });
      } catch (error) {
        console.error('[superdoc/ui] ui.document.replaceFile commentsLoaded re-emit failed:', error);
      }
    },
    dispose() {
      disposed = true;
      listeners.clear();
      delivered.clear();
      boundEditor?.off?.('transaction', onTransaction);
      boundEditor = null;
      host.off?.('editorCreate', onEditorCreate);
      host.off?.('document-mode-change', onModeChange);
    },
    refresh() {
      bindEditor();
      schedule();
    },
  };
  return facet;
}
