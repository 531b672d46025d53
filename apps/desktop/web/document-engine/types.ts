// The DOCX engine as the rest of the front-end sees it: plain records and the
// few operations the engine host controller and the document assistant call.
// Nothing here names SuperDoc's internal classes; `createEngine` and
// `createEngineUi` (index.ts) build these surfaces over the package.

import type { ActionApplyResult, ActionUndoResult, MutationPreview, TextChange } from './documentActions';

export type { ActionApplyResult, ActionUndoResult, MutationPreview, MutationReceipt, StepOutcome, LatestAppliedAction, TextChange } from './documentActions';
export type { MutationPlan, MutationStep } from './actionCompile';
export type { OperationDescriptor, TargetDescriptor, JsonSchema } from './operationCatalog';

export type DocumentMode = 'editing' | 'suggesting' | 'viewing';
export type ZoomMode = 'manual' | 'fit-width';

export type { BlockNodeAddress } from './blockAddress';
import type { BlockNodeAddress } from './blockAddress';

export interface StoryLocator {
  kind: 'story';
  storyType: 'body' | 'headerFooterSlot' | 'headerFooterPart' | 'footnote' | 'endnote';
  [field: string]: unknown;
}

export interface TextTarget {
  kind: 'text';
  segments: { blockId: string; range: { start: number; end: number } }[];
  story?: StoryLocator;
}

export interface SelectionPoint {
  kind: 'text';
  blockId: string;
  offset: number;
  story?: StoryLocator;
}

export interface SelectionTarget {
  kind: 'selection';
  start: SelectionPoint;
  end: SelectionPoint;
  story?: StoryLocator;
}

import type { TableSelectionTarget } from './tableSnapshot';
import type { BlockReference } from './blockReferences';
export type { BlockReference } from './blockReferences';
export type {
  TableCellPoint,
  TableGridSlot,
  TableRectangle,
  TableSelectionTarget,
  TableSnapshot,
  TableSnapshotCell,
  TableSnapshotDiagnostic,
  TableSnapshotRow,
} from './tableSnapshot';

export interface SelectionSnapshot {
  empty: boolean;
  target: TextTarget | null;
  selectionTarget: SelectionTarget | null;
  tableTarget: TableSelectionTarget | null;
  activeMarks: string[];
  activeCommentIds: string[];
  activeChangeIds: string[];
  quotedText: string;
}

/** A deeply frozen copy of a `SelectionSnapshot` at one moment. */
export type SelectionCapture = Readonly<SelectionSnapshot>;

export interface PageRect {
  top: number;
  left: number;
  width: number;
  height: number;
  pageIndex: number;
}

export type ContextEntity =
  | { type: 'image'; from: number; to: number; kind: 'inline' | 'block'; blockId?: string }
  | { type: 'math'; from: number; to: number; blockId?: string }
  | {
      type: 'tableCell';
      id: string;
      tableId: string;
      rowId?: string;
      layoutId?: string;
      tableLayoutId?: string;
      rowLayoutId?: string;
      rowIndex: number;
      cellIndex: number;
      gridColumnStart: number;
    }
  | { type: 'table'; id: string; layoutId?: string }
  | { type: 'trackedChange'; id: string }
  | { type: 'comment'; id: string }
  | { type: 'contentControl'; id: string; scope?: 'block' | 'inline'; tag?: string };

export interface PointerPosition {
  point: SelectionPoint;
  target: SelectionTarget;
}

export interface ViewportContext {
  point: { x: number; y: number };
  entities: ContextEntity[];
  position: PointerPosition | null;
  selection: SelectionSnapshot;
  insideSelection: boolean;
}

export interface ViewportMetrics {
  availableWidth: number;
  documentWidth: number;
  fitZoom: number;
}

export interface ZoomState {
  mode: ZoomMode;
  value: number;
  fitZoom: number | null;
  min: number;
  max: number;
  metrics: ViewportMetrics | null;
}

export interface DocumentState {
  ready: boolean;
  mode: DocumentMode | null;
  dirty: boolean;
}

export interface SearchMatch {
  from: number;
  to: number;
  text: string;
  id: string;
  ranges: { from: number; to: number }[];
  trackerIds: string[];
  /**
   * A match in a list label, which is no text of the document: where in the
   * label it lies. Such a match has no ranges; it stands at the start of its
   * paragraph and its tracker follows the paragraph.
   */
  label?: { start: number; end: number };
}

export interface FontResolution {
  logicalFamily: string;
  physicalFamily: string;
  reason: string;
  loadStatus: string;
  exportFamily: string;
  missing: boolean;
  evidence?: Record<string, unknown>;
}

export interface FontsChangedPayload {
  documentFonts: string[];
  resolutions: FontResolution[];
  missingFonts: string[];
  loadSummary: { loaded: number; failed: number; timedOut: number; fallbackUsed: number; results: unknown[] };
  source: string;
  version: number;
}

export interface ExtractedBlock {
  nodeId: string;
  type: 'paragraph' | 'heading' | 'listItem' | 'image' | 'tableOfContents';
  text: string;
  /** The list label the page draws before the text ("第十一条", "（二）", "1."), when there is one; never part of `text`. */
  label?: string;
  headingLevel?: number;
  tableContext?: {
    tableOrdinal: number;
    rowIndex: number;
    columnIndex: number;
    rowspan?: number;
    colspan?: number;
    parentTableOrdinal?: number;
    parentRowIndex?: number;
    parentColumnIndex?: number;
  };
  textSpans?: { text: string; trackedChanges: { entityId: string; type: 'insert' | 'delete' | 'format' }[] }[];
}

export interface ExtractResult {
  revision: string;
  blocks: ExtractedBlock[];
  comments: { entityId: string; status: string; text?: string; anchoredText?: string; blockId?: string; author?: string }[];
  trackedChanges: { entityId: string; type: string; blockIds?: string[]; [field: string]: unknown }[];
  [field: string]: unknown;
}

export type ImageSource =
  | { kind: 'dataUrl'; dataUrl: string; mimeType: 'image/png' | 'image/jpeg' | 'image/webp'; byteLength: number }
  | { kind: 'unavailable'; reason: 'missing-source' | 'unsupported-source' };

export type MaterializedEntity =
  | { kind: 'contentControl'; revision: string; id: string; scope?: string; tag?: string; info: unknown }
  | {
      kind: 'image';
      revision: string;
      from: number;
      to: number;
      imageKind: 'inline' | 'block';
      imageId?: string;
      blockId?: string;
      alt: string;
      title: string | null;
      width: number | null;
      height: number | null;
      source: ImageSource;
    }
  | {
      kind: 'math';
      revision: string;
      from: number;
      to: number;
      blockId?: string;
      display: 'block' | 'inline';
      linearText: string;
      ommlJson: unknown;
    };

export interface ExportOptions {
  exportType: string[];
  exportedName?: string;
  triggerDownload: boolean;
}

/** A collector of teardown steps; everything a document view subscribes goes into one. */
export interface UiScope {
  add(teardown: () => void): void;
  on(target: EventTarget, type: string, listener: EventListenerOrEventListenerObject, options?: AddEventListenerOptions | boolean): void;
  child(): UiScope;
  destroy(): void;
  readonly destroyed: boolean;
}

export interface Observable<T> {
  getSnapshot(): T;
  /** Calls the listener at once, then on every change; answers the stop function. */
  observe(listener: (snapshot: T) => void): () => void;
}

export interface SelectionRestoreResult {
  success: boolean;
  reason?: 'not-ready' | 'read-only' | 'stale' | 'missing-target';
}

export interface TableSelectionRequest {
  scope: 'table' | 'cell' | 'cells' | 'row' | 'column';
  table: BlockNodeAddress;
  cell?: BlockNodeAddress;
  anchorCell?: BlockNodeAddress;
  headCell?: BlockNodeAddress;
  anchorRow?: BlockNodeAddress;
  headRow?: BlockNodeAddress;
  anchorColumn?: number;
  headColumn?: number;
}

export interface SelectionFacet extends Observable<SelectionSnapshot> {
  capture(): SelectionCapture | null;
  getRects(capture?: SelectionCapture | null): PageRect[];
  getAnchorRect(options?: { placement?: 'start' | 'end' | 'union' }, capture?: SelectionCapture | null): PageRect | null;
  restore(capture: SelectionCapture): SelectionRestoreResult;
  selectTableSelection(request: TableSelectionRequest): boolean;
  selectTable(table: BlockNodeAddress): boolean;
}

export interface ViewportFacet {
  getHost(): HTMLElement | null;
  /** The element the pages scroll in, or null while the layout is not mounted. */
  getScrollContainer(): HTMLElement | null;
  contextAt(point: { x: number; y: number }): ViewportContext | null;
}

export interface ZoomFacet extends Observable<ZoomState> {
  set(percent: number): void;
  setMode(mode: ZoomMode): void;
}

export interface DocumentFacet extends Observable<DocumentState> {
  subscribe(listener: (event: { snapshot: DocumentState }) => void): () => void;
  extract(): ExtractResult;
  materializeEntity(entity: ContextEntity): MaterializedEntity;
  /**
   * The engine's export. Once `control.signal` is aborted the export is given
   * up: it fails with the signal's reason, and whatever the engine answers
   * later is dropped and leaves the unsaved flag as it is.
   */
  export(options: ExportOptions, control?: { signal?: AbortSignal }): Promise<unknown>;
  /** A dry run of a document action; throws when the action or the engine's answer fails a check. */
  previewActions?(action: unknown): MutationPreview;
  /** Applies a document action as one undo entry, checked and verified; rolls back and throws on any failure. */
  applyActions?(action: unknown): ActionApplyResult;
  /** Undoes the latest applied action while the document is still at its `revision.after`. */
  undoAction?(request: unknown): ActionUndoResult;
  /**
   * As `applyActions`, giving the page back before the work and, for a
   * whole-body format of a long document, between the slices it is applied in
   * (kept as one undo entry); editing is shut off meanwhile.
   */
  applyActionsGivingBack?(action: unknown, giveBack: () => Promise<void>): Promise<ActionApplyResult>;
  /** As `undoAction`, undoing an action applied in slices a slice at a time, the page given back between them. */
  undoActionGivingBack?(request: unknown, giveBack: () => Promise<void>): Promise<ActionUndoResult>;
  /** What every applied action and undo removed from the body and inserted, oldest first. */
  textChanges?(): readonly TextChange[];
  /** Where the blocks `action` names stand now: kept with it, they name those blocks again in the document read anew. */
  blockReferences?(action: unknown): BlockReference[];
  /**
   * `action` naming the referenced blocks by the ids they have now, expecting
   * the current revision; throws when one of them is not in the document.
   */
  retargetAction?(action: unknown, references: unknown): unknown;
  /** Asks the engine instance to change its document mode; a failure is logged, never thrown. */
  setMode?(mode: DocumentMode): void;
  /** Replaces the active editor's document with `file`; the document then counts as saved. */
  replaceFile?(file: unknown): Promise<void>;
}

export interface TableSnapshotValidation {
  valid: boolean;
  /** Present only when `valid` is false. */
  reason?: 'not-ready' | 'stale-revision' | 'missing-table' | 'structure-changed';
  currentRevision: string | null;
  structureFingerprint: string | null;
}

/** Table snapshots (tableSnapshot.ts); a record, or null when the table cannot be projected. */
export interface TablesFacet {
  getSnapshot(target?: TableSelectionTarget | BlockNodeAddress | null): unknown;
  validate(snapshot: unknown): TableSnapshotValidation;
}

export interface EngineUi {
  selection: SelectionFacet;
  viewport: ViewportFacet;
  zoom: ZoomFacet;
  document: DocumentFacet;
  tables?: TablesFacet;
  createScope(): UiScope;
  destroy(): void;
}

export interface EngineCallbacks {
  onReady?(event: { superdoc: unknown }): void;
  onContentError?(event: { error: unknown; [field: string]: unknown }): void;
  onException?(event: { error: unknown; [field: string]: unknown }): void;
  onPaginationUpdate?(event: { totalPages: number; [field: string]: unknown }): void;
  onFontsChanged?(payload: FontsChangedPayload): void;
  onZoomChange?(event: { zoom: number; mode: ZoomMode }): void;
}

export interface EngineOptions extends EngineCallbacks {
  selector: HTMLElement | string;
  document: File;
  title: string;
  documentMode: DocumentMode;
  allowSelectionInViewMode: boolean;
  tableSelectionHandle: boolean;
  contained: boolean;
  viewOptions: { layout: 'print' | 'web'; pageAlignment?: 'center' };
  disableContextMenu: boolean;
  disablePiniaDevtools: boolean;
  rulers: boolean;
  modules: { comments: false; whiteboard: false };
  telemetry: { enabled: false };
  fonts?: unknown;
  zoom: { initial: number; mode: ZoomMode; fitWidth: { min: number; max: number; padding: number } };
}

/** One engine instance: one open document. */
export interface EngineInstance {
  search(query: string): SearchMatch[] | undefined;
  clearSearch(): boolean | undefined;
  goToSearchResult(match: SearchMatch): boolean | undefined;
  /**
   * Scrolls a match's page into view, leaving the selection and the focus as
   * they are; false while the match lies on no page laid out yet.
   */
  scrollToSearchResult(match: SearchMatch): Promise<boolean>;
  /** Whether `node` is part of this document's engine: its pages or its off-screen editor. */
  contains(node: unknown): boolean;
  destroy(): void;
}

/** What the host controller needs from the engine's code, loaded once per page. */
export interface EngineModules {
  createEngine(options: EngineOptions): EngineInstance;
  createEngineUi(engine: EngineInstance): EngineUi;
}
