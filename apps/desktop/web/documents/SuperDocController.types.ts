// Records of the engine host controller: its state, its inputs and the
// services it is built on (replaceable in tests).
import type { FileSessionSaveResult, OpenDocument } from './fileSessionApi';
import type {
  BlockNodeAddress,
  ContextEntity,
  EngineModules,
  FontsChangedPayload,
  PageRect,
  PointerPosition,
  SearchMatch,
  SelectionCapture,
  SelectionTarget,
  TableSelectionTarget,
  TableSnapshotValidation,
  TextTarget,
  ViewportContext,
} from '../document-engine';

export type ControllerStatus = 'loading' | 'ready' | 'error';

export interface SuperDocControllerState {
  status: ControllerStatus;
  totalPages: number;
  zoom: number;
  zoomMode: 'manual' | 'fit-width';
  dirty: boolean;
  saving: boolean;
  selectionText: string;
  searchQuery: string;
  searchTotal: number;
  searchIndex: number;
  searchPending: boolean;
  fontDiagnostics: unknown | null;
  error: string | null;
}

export const initialControllerState: SuperDocControllerState = Object.freeze({
  status: 'loading',
  totalPages: 0,
  zoom: 100,
  zoomMode: 'manual',
  dirty: false,
  saving: false,
  selectionText: '',
  searchQuery: '',
  searchTotal: 0,
  searchIndex: -1,
  searchPending: false,
  fontDiagnostics: null,
  error: null,
});

/** The open document as the controller keeps it. */
export type ControllerDocument = OpenDocument;
export type { FileSessionSaveResult };

export interface SelectionContext {
  capture: SelectionCapture;
  tableSnapshot: unknown | null;
  rects: PageRect[];
  anchorRect: PageRect | null;
}

/** What the user pointed at or selected; resolved from the engine's context. */
export type ContextTarget =
  | {
      kind: 'selection';
      target: SelectionTarget;
      textTarget: TextTarget;
      capture: SelectionCapture;
      quotedText: string;
      rects: PageRect[];
      anchorRect: PageRect | null;
    }
  | {
      kind: 'tableSelection';
      target: TableSelectionTarget;
      snapshot: unknown | null;
      capture: SelectionCapture;
      quotedText: string;
      rects: PageRect[];
      anchorRect: PageRect | null;
    }
  | { kind: 'tableCell'; entity: Extract<ContextEntity, { type: 'tableCell' }> }
  | { kind: 'table'; entity: Extract<ContextEntity, { type: 'table' }> }
  | { kind: 'image'; entity: Extract<ContextEntity, { type: 'image' }> }
  | { kind: 'math'; entity: Extract<ContextEntity, { type: 'math' }> }
  | { kind: 'comment'; entity: Extract<ContextEntity, { type: 'comment' }> }
  | { kind: 'trackedChange'; entity: Extract<ContextEntity, { type: 'trackedChange' }> }
  | { kind: 'contentControl'; entity: Extract<ContextEntity, { type: 'contentControl' }> }
  | { kind: 'position'; position: PointerPosition };

export interface ContextMenuRequest {
  documentId: string;
  x: number;
  y: number;
  target: ContextTarget;
  targets: ContextTarget[];
}

export interface SuperDocControllerCallbacks {
  /** Each new state record; components read it through `subscribe` instead. */
  onState?(state: SuperDocControllerState): void;
  onContextRequest?(request: ContextMenuRequest): boolean;
  onSaved?(result: FileSessionSaveResult): void;
  /** The document came back with the actions kept for it applied again (or some of them lost). */
  onRestored?(outcome: RestoreOutcome): void;
}

/** What the host kept of a document's unsaved changes, for a page that came back. */
export interface UnsavedRestore {
  /** The kept actions' records, oldest first. */
  actions: readonly unknown[];
  /** False when they are not every change applied since the last save. */
  complete: boolean;
}

export interface RestoreOutcome {
  /** How many kept actions were applied again. */
  restored: number;
  /** Whether some unsaved change is not in the document again. */
  lost: boolean;
  /** Why the first action that was not applied again failed. */
  reason: string | null;
}

export interface DocumentSearchState {
  query: string;
  total: number;
  index: number;
  pending: boolean;
}

export interface DocumentSearchEngine {
  search(query: string): SearchMatch[];
  clear(): void;
  navigate(match: SearchMatch): void;
  /** The document's text, for checking a typed expression before the engine runs it. */
  text?(): string;
}

export interface DocumentSearchLike {
  updateQuery(query: string): void;
  clear(): void;
  move(step: number): void;
  destroy(): void;
}

export interface TableClipboardPayload {
  plainText: string;
  html: string;
}

export interface ClipboardLike {
  writeText(text: string): Promise<void>;
  write?(items: ClipboardItem[]): Promise<void>;
}

/** The services under the controller; each has a default that talks to the host and the real engine. */
export interface SuperDocControllerServices {
  loadEngine(): Promise<EngineModules>;
  loadBundledFonts(): Promise<unknown>;
  loadSystemFonts(): Promise<unknown>;
  readFileSession(sessionId: string): Promise<ArrayBuffer | Uint8Array>;
  /** Null when the package's main document part can be read, else why not. */
  checkPackage(bytes: Uint8Array): Promise<string | null>;
  saveFileSession(sessionId: string, baseFingerprint: string, bytes: Uint8Array): Promise<FileSessionSaveResult>;
  buildFontConfig(bundledFonts: unknown, systemFonts: unknown): unknown;
  diagnoseFonts(payload: FontsChangedPayload): unknown;
  createSearch(
    engine: DocumentSearchEngine,
    callbacks: { onState(state: DocumentSearchState): void; onError(error: unknown): void },
  ): DocumentSearchLike;
  resolveContextTarget(context: ViewportContext, selection: SelectionContext | null): ContextTarget[] | null;
  buildTableClipboard(snapshot: unknown): TableClipboardPayload;
  clipboard(): ClipboardLike | null;
  /** Whether the page can write one clipboard item with several formats. */
  canWriteRichClipboard(): boolean;
  setTimer(callback: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  /** The check that a save keeps the text of the file as it was read. */
  createSaveGuard(original: Uint8Array): SaveGuardLike;
  /** How long a save's export and its host write may take before the save fails. */
  saveTimeBounds: SaveTimeBounds;
  /** Where the host keeps the document's unsaved actions. */
  unsavedActionSend: UnsavedActionSend;
  /** Applies kept actions again after the page came back. */
  replayUnsavedActions(host: ReplayHost, actions: readonly unknown[]): ReplayOutcome;
}

import type { ReplayHost, ReplayOutcome } from '../assistant/replayUnsavedActions';
import type { UnsavedActionSend } from './unsavedActions';

import type { SaveGuardLike } from './saveGuard';
import type { SaveTimeBounds } from './saveTimeBound';

export type { BlockNodeAddress, TableSelectionTarget, TableSnapshotValidation };
