// Hosts one DOCX engine instance for one open document: loads it read-only,
// mirrors it in one state record, zooms, searches, copies, saves through the
// file session, and tears everything down when the view goes away.
//
// It is the document's store: components subscribe to it and read the state
// record (`getSnapshot` hands out the same record until the next change), so
// each one redraws only when what it reads has changed.
//
// Everything runs on the page thread; every asynchronous step checks the
// destroyed flag after its wait, so a view that unmounts mid-load leaves no
// engine behind.
import type {
  ActionApplyResult,
  ActionUndoResult,
  MutationPreview,
  BlockNodeAddress,
  EngineInstance,
  EngineOptions,
  EngineUi,
  ExtractResult,
  FontsChangedPayload,
  MaterializedEntity,
  SearchMatch,
  SelectionCapture,
  TableSelectionRequest,
  TableSelectionTarget,
  TableSnapshotValidation,
  UiScope,
  ContextEntity,
  DocumentFacet,
} from '../document-engine';
import type { ReplayHost } from '../assistant/replayUnsavedActions';
import { listForAutomation } from '../document-engine/automation';
import { blobBytes } from '../shell/ipc';
import { errorMessage } from '../styles/errors';
import { defaultServices } from './SuperDocController.services';
import { UNREADABLE_PACKAGE_MESSAGE } from './docxPackage';
import {
  initialControllerState,
  type ContextTarget,
  type ControllerDocument,
  type DocumentSearchLike,
  type FileSessionSaveResult,
  type SelectionContext,
  type SuperDocControllerCallbacks,
  type SuperDocControllerServices,
  type SuperDocControllerState,
  type UnsavedRestore,
} from './SuperDocController.types';
import { SAVE_NOTHING_WRITTEN, type SaveGuardLike } from './saveGuard';
import { boundOf, SAVE_TIME_BOUNDS, SaveTimedOutError, withinTimeBound } from './saveTimeBound';
import { UnsavedActions } from './unsavedActions';

export const LOAD_TIMEOUT_MS = 90_000;
export const LOAD_TIMEOUT_MESSAGE = 'SuperDoc did not become ready within 90 seconds.';
export const DOCX_MEDIA_TYPE = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';
export const MANUAL_ZOOM_MIN = 25;
export const MANUAL_ZOOM_MAX = 200;
/** One zoom press or Ctrl+wheel notch, in percent. */
export const ZOOM_STEP = 10;
const FIT_WIDTH = { min: 25, max: 100, padding: 32 } as const;

const NOT_READY = '文档尚未加载完成。';
const SAVE_RUNNING = '文档正在保存。';
/** An engine fault once the document is on screen; the loading texts would say it failed to open. */
export const ENGINE_FAULT_MESSAGE = 'SuperDoc 处理文档时发生错误。';
/** The engine could not write the document out; its own (English) reason goes to the log. */
export const SAVE_EXPORT_FAILED_MESSAGE = `保存失败：无法生成要写入的文档。${SAVE_NOTHING_WRITTEN}`;

/** A turn of the event loop for the page (timers, input, painting), as the engine's load gives the page back. */
const givePageBack = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

function fail(message: string): never {
  throw new Error(message);
}

function isBlob(value: unknown): value is Blob {
  return typeof Blob !== 'undefined' && value instanceof Blob;
}

export class SuperDocController {
  private current: SuperDocControllerState;
  private readonly document: ControllerDocument;
  private readonly services: SuperDocControllerServices;
  private readonly searcher: DocumentSearchLike;
  private engine: EngineInstance | null = null;
  private ui: EngineUi | null = null;
  private scope: UiScope | null = null;
  private destroyed = false;
  private contextMenuInstalled = false;
  private loadTimer: unknown = null;
  private saveGuard: SaveGuardLike | null = null;
  /** How many of the facet's text changes the last saved file already holds. */
  private savedChanges = 0;
  // Set when the engine itself failed before its first ready: a ready that
  // follows is its fallback (an empty document in place of the file), which
  // must never be shown as the document. A load time-out is not such a
  // failure: the engine was only slow, and its ready still counts.
  private loadFailed = false;
  private everReady = false;
  private readonly listeners = new Set<() => void>();
  // The match gone to last while its page was not laid out yet: a long
  // document is ready before its layout is whole, and the engine scrolls only
  // to pages it has. Each new layout tries it again, until its page is there.
  private unrevealed: SearchMatch | null = null;
  private unlistAutomation: () => void = () => {};
  /** The host's record of the actions applied since the last save. */
  private readonly unsaved: UnsavedActions;
  // Kept actions to apply again once the engine is ready (a page that came
  // back); until they are, the document does not count as ready.
  private restore: UnsavedRestore | null;
  private restoreScheduled = false;

  constructor(
    private readonly mount: HTMLElement,
    document: ControllerDocument,
    private readonly callbacks: SuperDocControllerCallbacks,
    services: Partial<SuperDocControllerServices> = {},
    restore: UnsavedRestore | null = null,
  ) {
    this.document = { ...document };
    this.services = { ...defaultServices, ...services };
    this.unsaved = new UnsavedActions(this.document.sessionId, this.services.unsavedActionSend);
    this.restore = restore && (restore.actions.length > 0 || !restore.complete) ? restore : null;
    this.current = { ...initialControllerState };
    this.searcher = this.services.createSearch(
      {
        search: (query) => this.engine?.search(query) ?? [],
        // Every new query clears first: a match still waiting for its page is forgotten.
        clear: () => {
          this.unrevealed = null;
          void this.engine?.clearSearch();
        },
        navigate: (match: SearchMatch) => this.goToMatch(match),
        // The search matches list labels too, so a pattern is tried on them as well.
        text: () => (this.ui?.document.extract().blocks ?? []).map((block) => (block.label ? `${block.label}\n${block.text}` : block.text)).join('\n'),
      },
      {
        onState: (s) => this.update({ searchQuery: s.query, searchTotal: s.total, searchIndex: s.index, searchPending: s.pending }),
        onError: (error) => this.update({ error: errorMessage(error, '文档搜索失败。') }),
      },
    );
    this.callbacks.onState?.(this.current);
  }

  get state(): SuperDocControllerState {
    return this.current;
  }

  /** Calls `listener` after every change of the state record; returns the unsubscribe. */
  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  readonly getSnapshot = (): SuperDocControllerState => this.current;

  /** The document as last saved (path, size and fingerprint follow each save). */
  get openDocument(): Readonly<ControllerDocument> {
    return this.document;
  }

  private update(patch: Partial<SuperDocControllerState>): void {
    if (this.destroyed) return;
    this.current = { ...this.current, ...patch };
    this.callbacks.onState?.(this.current);
    for (const listener of [...this.listeners]) listener();
  }

  private clearLoadTimer(): void {
    if (this.loadTimer !== null) this.services.clearTimer(this.loadTimer);
    this.loadTimer = null;
  }

  private failWith(error: unknown, fallback: string): void {
    if (this.destroyed) return;
    this.clearLoadTimer();
    if (!this.everReady) this.loadFailed = true;
    this.update({ status: 'error', error: errorMessage(error, fallback), saving: false });
  }

  async open(): Promise<void> {
    if (this.destroyed) return;
    this.clearLoadTimer();
    this.loadTimer = this.services.setTimer(() => {
      this.loadTimer = null;
      if (this.destroyed) return;
      this.update({ status: 'error', error: LOAD_TIMEOUT_MESSAGE, saving: false });
    }, LOAD_TIMEOUT_MS);
    try {
      const [bytes, modules, bundledFonts, systemFonts] = await Promise.all([
        this.services.readFileSession(this.document.sessionId),
        this.services.loadEngine(),
        this.services.loadBundledFonts(),
        this.services.loadSystemFonts(),
      ]);
      if (this.destroyed) return;
      const source = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
      const unreadable = await this.services.checkPackage(source);
      if (this.destroyed) return;
      if (unreadable !== null) {
        console.warn(`[vrel] refused to open ${this.document.name}: ${unreadable}`);
        this.failWith(new Error(UNREADABLE_PACKAGE_MESSAGE), UNREADABLE_PACKAGE_MESSAGE);
        return;
      }
      const copy = new Uint8Array(source.byteLength);
      copy.set(source);
      this.saveGuard = this.services.createSaveGuard(copy);
      const file = new File([copy], this.document.name, { type: DOCX_MEDIA_TYPE });
      const engine = modules.createEngine(this.engineOptions(file, this.services.buildFontConfig(bundledFonts, systemFonts)));
      let ui: EngineUi | null = null;
      let scope: UiScope | null = null;
      try {
        ui = modules.createEngineUi(engine);
        scope = ui.createScope();
      } catch (error) {
        scope?.destroy();
        ui?.destroy();
        engine.destroy();
        throw error;
      }
      if (this.destroyed) {
        scope.destroy();
        ui.destroy();
        engine.destroy();
        return;
      }
      this.engine = engine;
      this.ui = ui;
      this.scope = scope;
      this.unlistAutomation = listForAutomation(this.mount, this, 'controllers');
      this.observeEngine(ui, scope);
      this.installContextMenu();
    } catch (error) {
      this.failWith(error, '文档加载失败。');
    }
  }

  private engineOptions(file: File, fonts: unknown): EngineOptions {
    return {
      selector: this.mount,
      document: file,
      title: this.document.name,
      documentMode: 'viewing',
      allowSelectionInViewMode: true,
      tableSelectionHandle: true,
      contained: true,
      viewOptions: { layout: 'print', pageAlignment: 'center' },
      disableContextMenu: true,
      disablePiniaDevtools: true,
      rulers: false,
      modules: { comments: false, whiteboard: false },
      telemetry: { enabled: false },
      fonts,
      zoom: { initial: 100, mode: 'manual', fitWidth: { ...FIT_WIDTH } },
      onReady: () => this.onReady(),
      onContentError: (event) => this.engineFault(event?.error, 'SuperDoc 无法解析这个 DOCX。'),
      // The engine's reports hold the error under `error` with no message of their own.
      onException: (event) => this.engineFault(event, 'SuperDoc 初始化文档时发生错误。'),
      onPaginationUpdate: (event) => {
        this.update({ totalPages: event.totalPages });
        this.revealMatch();
      },
      onFontsChanged: (payload: FontsChangedPayload) => this.update({ fontDiagnostics: this.services.diagnoseFonts(payload) }),
      onZoomChange: (event) => this.update({ zoom: Math.round(event.zoom), zoomMode: event.mode }),
    };
  }

  private observeEngine(ui: EngineUi, scope: UiScope): void {
    scope.add(
      ui.document.observe((state) => {
        if (this.loadFailed) return;
        if (state.ready) this.everReady = true;
        // The engine clears its flag once its export is done, before the host
        // has written the file: until the save ends, only a new change counts.
        const dirty = this.current.saving ? this.current.dirty || state.dirty : state.dirty;
        if (state.ready && this.restore) this.scheduleRestore();
        this.update(state.ready && !this.restore ? { dirty, status: 'ready' } : { dirty });
      }),
    );
    scope.add(ui.zoom.observe((zoom) => this.update({ zoom: Math.round(zoom.value), zoomMode: zoom.mode })));
    scope.add(ui.selection.observe((selection) => this.update({ selectionText: selection.quotedText })));
  }

  // Before the first ready an engine fault ends the load for good. After it the
  // document is on screen and may hold changes that only a save keeps: the
  // fault is told in the view's notice and the document stays ready, so that
  // saving and the close guard go on working. (Nothing else would bring it
  // back: the engine sends no new document state while nothing changes.)
  private engineFault(error: unknown, loadFallback: string): void {
    if (this.destroyed) return;
    if (!this.everReady) {
      this.failWith(error, loadFallback);
      return;
    }
    console.warn(`[vrel] engine fault in ${this.document.name}:`, error);
    this.update({ error: errorMessage(error, ENGINE_FAULT_MESSAGE) });
  }

  private onReady(): void {
    if (this.destroyed || this.loadFailed) return;
    this.everReady = true;
    this.clearLoadTimer();
    if (this.restore) {
      this.scheduleRestore();
      return;
    }
    this.update({ status: 'ready', error: null });
    this.installContextMenu();
  }

  // Out of the engine's own ready callback: the replay applies actions.
  private scheduleRestore(): void {
    if (this.restoreScheduled) return;
    this.restoreScheduled = true;
    this.services.setTimer(() => this.runRestore(), 0);
  }

  // Applies the kept actions again, all in one turn of the page: nothing else
  // reaches the document meanwhile. The host's record then says what the
  // document holds; the document is ready, unsaved when something came back.
  private runRestore(): void {
    const restore = this.restore;
    const ui = this.ui;
    if (this.destroyed || this.loadFailed || !restore || !ui) return;
    this.clearLoadTimer();
    let outcome: { appliedIds: string[]; failure: string | null };
    try {
      outcome = this.services.replayUnsavedActions(this.replayHost(ui.document), restore.actions);
    } catch (error) {
      outcome = { appliedIds: [], failure: errorMessage(error, '未能重新应用修改。') };
    }
    if (outcome.failure !== null) console.warn(`[vrel] ${this.document.name}: a kept change was not applied again: ${outcome.failure}`);
    console.info(`[vrel] ${this.document.name}: ${outcome.appliedIds.length} of ${restore.actions.length} kept changes applied again`);
    this.unsaved.restored(outcome.appliedIds);
    this.restore = null;
    this.update({ status: 'ready', error: null, dirty: ui.document.getSnapshot().dirty });
    this.installContextMenu();
    const lost = outcome.failure !== null || !restore.complete;
    this.callbacks.onRestored?.({ restored: outcome.appliedIds.length, lost, reason: outcome.failure });
  }

  // The facet's own operations: what the replay applies is already in the
  // host's record, under the ids the replay ends with.
  private replayHost(document: DocumentFacet): ReplayHost {
    return {
      retargetAction: (action, references) => {
        if (!document.retargetAction) fail('ui.document.retargetAction: not available.');
        return document.retargetAction(action, references);
      },
      previewDocumentActions: (action) => {
        if (!document.previewActions) fail('ui.document.previewActions: not available.');
        return document.previewActions(action);
      },
      applyDocumentActions: (action) => {
        if (!document.applyActions) fail('ui.document.applyActions: not available.');
        return document.applyActions(action);
      },
      undoDocumentAction: (request) => {
        if (!document.undoAction) fail('ui.document.undoAction: not available.');
        return document.undoAction(request);
      },
    };
  }

  private installContextMenu(): void {
    if (this.contextMenuInstalled || this.destroyed || !this.ui || !this.scope) return;
    const host = this.ui.viewport.getHost();
    if (!host) return;
    this.contextMenuInstalled = true;
    this.scope.on(host, 'contextmenu', (event) => this.onContextMenu(event as MouseEvent));
  }

  private onContextMenu(event: MouseEvent): void {
    if (this.requestContextMenu({ x: event.clientX, y: event.clientY })) event.preventDefault();
  }

  /**
   * The context menu asked for from the keyboard: for the selection, at the
   * end of its last line (probed at that line's middle, placed below it).
   * False when there is no selection or nothing there has a menu.
   */
  openContextMenuAtSelection(): boolean {
    const ui = this.ui;
    if (!ui || this.destroyed || this.current.status !== 'ready') return false;
    const capture = ui.selection.capture();
    if (!capture || capture.empty) return false;
    const end = ui.selection.getAnchorRect({ placement: 'end' }, capture);
    if (!end) return false;
    const x = end.left + end.width / 2;
    return this.requestContextMenu({ x, y: end.top + end.height / 2 }, { x, y: end.top + end.height });
  }

  // Asks the view for a menu for what is at `probe` (window coordinates),
  // placed at `place`; true when the view shows one.
  private requestContextMenu(probe: { x: number; y: number }, place = probe): boolean {
    const ui = this.ui;
    if (!ui || this.destroyed) return false;
    const capture = ui.selection.capture() ?? null;
    const context = ui.viewport.contextAt(probe);
    if (!context) return false;
    let selection: SelectionContext | null = null;
    if (capture) {
      selection = {
        capture,
        tableSnapshot: capture.tableTarget ? (ui.tables?.getSnapshot(capture.tableTarget) ?? null) : null,
        rects: ui.selection.getRects(capture) ?? [],
        anchorRect: ui.selection.getAnchorRect({ placement: 'end' }, capture) ?? null,
      };
    }
    const targets = this.services.resolveContextTarget(context, selection);
    if (!targets || targets.length === 0) return false;
    return Boolean(this.callbacks.onContextRequest?.({ documentId: this.document.id, x: place.x, y: place.y, target: targets[0], targets }));
  }

  /** Whether a key or focus event's target is this document's (its pages or the engine's off-screen editor). */
  ownsTarget(target: EventTarget | null): boolean {
    if (this.destroyed || !(target instanceof Node)) return false;
    return this.mount.contains(target) || Boolean(this.engine?.contains(target));
  }

  /** The element the document's pages scroll in, or null before they are mounted. */
  scrollContainer(): HTMLElement | null {
    return this.destroyed ? null : (this.ui?.viewport.getScrollContainer() ?? null);
  }

  private goToMatch(match: SearchMatch): void {
    this.unrevealed = match;
    this.engine?.goToSearchResult(match);
    this.revealMatch();
  }

  private revealMatch(): void {
    const match = this.unrevealed;
    const engine = this.engine;
    if (!match || !engine || this.destroyed) return;
    void engine.scrollToSearchResult(match).then(
      (shown) => {
        if (shown && this.unrevealed === match) this.unrevealed = null;
      },
      () => {},
    );
  }

  private readyUi(): EngineUi {
    if (!this.ui || this.current.status !== 'ready') fail(NOT_READY);
    return this.ui;
  }

  setZoom(percent: number): void {
    const value = Math.min(MANUAL_ZOOM_MAX, Math.max(MANUAL_ZOOM_MIN, Math.round(percent)));
    if (!Number.isFinite(value)) return;
    this.ui?.zoom.set(value);
  }

  setFitWidth(): void {
    this.ui?.zoom.setMode('fit-width');
  }

  search(query: string): void {
    this.searcher.updateQuery(query);
  }

  clearSearch(): void {
    this.searcher.clear();
  }

  moveSearch(step: 1 | -1): void {
    this.searcher.move(step);
  }

  extractDocument(): ExtractResult {
    return this.readyUi().document.extract();
  }

  materializeEntity(entity: ContextEntity): MaterializedEntity {
    return this.readyUi().document.materializeEntity(entity);
  }

  previewDocumentActions(action: unknown): MutationPreview {
    const document = this.readyUi().document;
    if (!document.previewActions) fail('ui.document.previewActions: not available.');
    return document.previewActions(action);
  }

  // Each applied action goes to the host's record with where the blocks it
  // names stood before it, each undo too: a page that comes back applies
  // them again. A record that cannot be written still counts the action.
  applyDocumentActions(action: unknown): ActionApplyResult {
    const document = this.readyUi().document;
    if (!document.applyActions) fail('ui.document.applyActions: not available.');
    let blocks: ReturnType<NonNullable<DocumentFacet['blockReferences']>> | null = null;
    try {
      blocks = document.blockReferences ? document.blockReferences(action) : null;
    } catch (error) {
      console.warn(`[vrel] ${this.document.name}: no record of where the action's blocks stand:`, error);
    }
    const result = document.applyActions(action);
    this.unsaved.applied(result.actionId, blocks === null ? null : { action, blocks });
    return result;
  }

  undoDocumentAction(request: unknown): ActionUndoResult {
    const document = this.readyUi().document;
    if (!document.undoAction) fail('ui.document.undoAction: not available.');
    const result = document.undoAction(request);
    this.unsaved.undone((request as { actionId: string }).actionId);
    return result;
  }

  // The page gives the panel a turn to paint "正在应用修改" and then applies
  // in one piece. The facet can apply a long whole-body format in slices, but
  // every slice is a transaction, and each transaction still costs the
  // engine's passes over the whole document (tracked-change and highlight
  // decorations, content controls, permissions, the block index), so on a
  // long document the slices took longer than the change and still held the
  // page for a second and more each: the page does not use them yet.

  /** As `applyDocumentActions`, after giving the page a turn to paint what the panel says. */
  applyDocumentActionsGivingBack(action: unknown): Promise<ActionApplyResult> {
    return givePageBack().then(() => this.applyDocumentActions(action));
  }

  /** As `undoDocumentAction`, after giving the page a turn to paint what the panel says. */
  undoDocumentActionGivingBack(request: unknown): Promise<ActionUndoResult> {
    return givePageBack().then(() => this.undoDocumentAction(request));
  }

  captureCurrentDocumentTarget(): ContextTarget | null {
    const ui = this.ui;
    if (!ui || this.current.status !== 'ready') return null;
    const capture = ui.selection.capture();
    if (!capture || capture.empty) return null;
    const rects = ui.selection.getRects(capture) ?? [];
    const anchorRect = ui.selection.getAnchorRect({ placement: 'end' }, capture) ?? null;
    if (capture.tableTarget) {
      return {
        kind: 'tableSelection',
        target: capture.tableTarget,
        snapshot: ui.tables?.getSnapshot(capture.tableTarget) ?? null,
        capture,
        quotedText: capture.quotedText,
        rects,
        anchorRect,
      };
    }
    if (capture.target && capture.selectionTarget) {
      return { kind: 'selection', target: capture.selectionTarget, textTarget: capture.target, capture, quotedText: capture.quotedText, rects, anchorRect };
    }
    return null;
  }

  selectTable(request: TableSelectionRequest): boolean {
    return Boolean(this.ui?.selection.selectTableSelection(request));
  }

  private tableBlockOf(target: ContextTarget): BlockNodeAddress | null {
    if (target.kind === 'tableSelection') return (target.target as TableSelectionTarget).table;
    if (target.kind === 'tableCell') return { kind: 'block', nodeType: 'table', nodeId: target.entity.tableId };
    if (target.kind === 'table') return { kind: 'block', nodeType: 'table', nodeId: target.entity.id };
    return null;
  }

  selectContextTableTarget(target: ContextTarget, scope: 'cell' | 'table'): boolean {
    const table = this.tableBlockOf(target);
    if (!this.ui || !table) return false;
    if (scope === 'table') return this.selectTable({ scope: 'table', table });
    if (target.kind !== 'tableCell') return false;
    return this.selectTable({ scope: 'cell', table, cell: { kind: 'block', nodeType: 'tableCell', nodeId: target.entity.id } });
  }

  getTableSnapshot(target: TableSelectionTarget | BlockNodeAddress): unknown | null {
    return this.ui?.tables?.getSnapshot(target) ?? null;
  }

  getTargetTableSnapshot(target: ContextTarget): unknown | null {
    if (target.kind === 'tableSelection') return this.getTableSnapshot(target.target as TableSelectionTarget);
    if (target.kind === 'table' || target.kind === 'tableCell') {
      const table = this.tableBlockOf(target);
      return table ? this.getTableSnapshot(table) : null;
    }
    return null;
  }

  validateTableSnapshot(snapshot: unknown): TableSnapshotValidation {
    const tables = this.ui?.tables;
    if (!tables) return { valid: false, reason: 'not-ready', currentRevision: null, structureFingerprint: null };
    return tables.validate(snapshot);
  }

  async copySelection(target: ContextTarget | null): Promise<void> {
    const clipboard = this.services.clipboard();
    if (target?.kind === 'tableSelection') {
      if (!target.snapshot) fail('无法读取当前表格选区，请重新选择。');
      if (!this.validateTableSnapshot(target.snapshot).valid) fail('表格选区已发生变化，请重新选择后复制。');
      const payload = this.services.buildTableClipboard(target.snapshot);
      if (!clipboard) fail('无法访问剪贴板。');
      if (this.services.canWriteRichClipboard() && clipboard.write) {
        await clipboard.write([
          new ClipboardItem({
            'text/plain': new Blob([payload.plainText], { type: 'text/plain' }),
            'text/html': new Blob([payload.html], { type: 'text/html' }),
          }),
        ]);
      } else {
        await clipboard.writeText(payload.plainText);
      }
      return;
    }
    const text =
      target?.kind === 'selection' ? String(target.quotedText ?? '') : (this.ui?.selection.getSnapshot().quotedText ?? '');
    if (!text) fail('请先在文档中选择要复制的文字。');
    if (!clipboard) fail('无法访问剪贴板。');
    await clipboard.writeText(text);
  }

  restoreSelection(target: ContextTarget): { success: boolean; reason?: string } | null {
    if (!this.ui || (target.kind !== 'selection' && target.kind !== 'tableSelection')) return null;
    return this.ui.selection.restore(target.capture as SelectionCapture);
  }

  async save(): Promise<FileSessionSaveResult> {
    const ui = this.readyUi();
    if (this.current.saving) fail(SAVE_RUNNING);
    const dirtyBefore = this.current.dirty;
    this.update({ saving: true, error: null });
    const endRecord = this.unsaved.beginSave();
    try {
      // The changes the export is made from; one made while it runs waits for the next save.
      const changes = ui.document.textChanges?.() ?? [];
      const bounds = this.services.saveTimeBounds;
      const exported = await withinTimeBound('export', boundOf(bounds?.exportMs, SAVE_TIME_BOUNDS.exportMs), this.services, (signal) =>
        ui.document.export({ exportType: ['docx'], exportedName: this.document.name, triggerDownload: false }, { signal }),
      ).catch((error: unknown) => {
        throw this.exportFailure(error);
      });
      if (!isBlob(exported)) fail('SuperDoc 未返回 DOCX 二进制内容。');
      // Bytes, never the blob itself: a blob request body crashes the host's web view.
      const bytes = await blobBytes(exported);
      if (!this.saveGuard) fail(NOT_READY);
      const checked = await this.saveGuard.check(bytes, changes.slice(this.savedChanges));
      const base = this.document.fingerprint;
      const result = await withinTimeBound(
        'write',
        boundOf(bounds?.writeMs, SAVE_TIME_BOUNDS.writeMs),
        this.services,
        () => this.services.saveFileSession(this.document.sessionId, base, bytes),
        (late) => this.adoptLateWrite(base, late),
      );
      this.saveGuard.accept(checked);
      this.savedChanges = changes.length;
      this.takeSavedFile(result);
      endRecord(true);
      // The engine may still hold a change that came in while the export ran.
      const engineDirty = ui.document.getSnapshot().dirty;
      this.update({ saving: false, dirty: engineDirty });
      if (!this.destroyed) this.callbacks.onSaved?.(result);
      return result;
    } catch (error) {
      endRecord(false);
      // A change that came in during the failed save is unsaved too.
      this.update({ saving: false, dirty: dirtyBefore || this.current.dirty, error: errorMessage(error, '文档保存失败。') });
      throw error;
    }
  }

  // The engine's export fails with its own English text, which the user must
  // not read; a time-out keeps its own way of being reported.
  private exportFailure(error: unknown): unknown {
    if (error instanceof SaveTimedOutError) return error;
    console.warn(`[vrel] the export of ${this.document.name} failed:`, error);
    return new Error(SAVE_EXPORT_FAILED_MESSAGE, { cause: error });
  }

  private takeSavedFile(result: FileSessionSaveResult): void {
    this.document.path = result.path;
    this.document.size = result.size;
    this.document.fingerprint = result.fingerprint;
    this.document.modifiedUnixMs = result.modifiedUnixMs;
  }

  // The host wrote the file after the save had been given up. Its fingerprint
  // is the file's now, so it becomes the base of the next save (else that
  // save would be refused as a change by another program) while no other
  // save has moved the base on. The document stays unsaved: the user was told
  // the save failed, and saving again only writes the same or newer content.
  private adoptLateWrite(base: string, result: FileSessionSaveResult): void {
    if (this.destroyed || this.document.fingerprint !== base) return;
    console.warn(`[vrel] the host wrote ${this.document.name} after the save had been given up`);
    this.takeSavedFile(result);
    this.callbacks.onSaved?.(result);
  }

  destroy(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    this.unrevealed = null;
    this.clearLoadTimer();
    this.unlistAutomation();
    this.searcher.destroy();
    this.scope?.destroy();
    this.ui?.destroy();
    this.engine?.destroy();
    this.scope = null;
    this.ui = null;
    this.engine = null;
    this.mount.replaceChildren();
  }
}
