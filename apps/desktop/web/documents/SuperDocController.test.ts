import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { DocumentState, EngineModules, EngineOptions, EngineUi, PageRect, SelectionCapture, SelectionSnapshot } from '../document-engine';
import { LOAD_TIMEOUT_MESSAGE, SAVE_EXPORT_FAILED_MESSAGE, SuperDocController } from './SuperDocController';
import type {
  ContextTarget,
  ControllerDocument,
  DocumentSearchEngine,
  FileSessionSaveResult,
  RestoreOutcome,
  SuperDocControllerServices,
  SuperDocControllerState,
  UnsavedRestore,
} from './SuperDocController.types';
import type { UnsavedActionRecord, UnsavedActionSend } from './unsavedActions';
import { deferred } from '../tests/deferred';
import { docxPackage, paragraph } from '../tests/docxPackage';
import { SAVE_LOSES_TEXT_MESSAGE, SAVE_UNCHECKED_MESSAGE } from './saveGuard';
import type { ExtractedBlock, TextChange } from '../document-engine';
import { DocumentSearchController } from './DocumentSearchController';

// The file as the host reads it, and an unchanged export of it.
const FILE_BYTES = docxPackage(paragraph('the first ', 'one', ' here'), { header: paragraph('Head') });
import { writeZip } from '../../../../bench/engine/documents.mjs';
import { UNREADABLE_PACKAGE_MESSAGE } from './docxPackage';

// The smallest package the controller hands to the engine: one main part.
const smallPackage = () =>
  new Uint8Array(writeZip([{ name: 'word/document.xml', data: Buffer.from('<w:document><w:body/></w:document>') }])).buffer;

const doc: ControllerDocument = {
  id: 'doc-1',
  sessionId: 'session-1',
  path: '/tmp/a.docx',
  name: 'a.docx',
  size: 10,
  fingerprint: 'f0',
  modifiedUnixMs: 1,
};

const selection = (quotedText: string): SelectionSnapshot => ({
  empty: quotedText === '',
  target: null,
  selectionTarget: null,
  tableTarget: null,
  activeMarks: [],
  activeCommentIds: [],
  activeChangeIds: [],
  quotedText,
});


// A stand-in engine that records what the controller asked of it.
class FakeEngine {
  options: EngineOptions | null = null;
  destroyed: string[] = [];
  documentState: DocumentState = { ready: false, mode: 'viewing', dirty: false };
  documentListeners = new Set<(state: DocumentState) => void>();
  zoomCalls: number[] = [];
  selectionText = '';
  host = document.createElement('div');
  context: unknown = null;
  searchResults: unknown[] | Error = [];
  blocks: ExtractedBlock[] = [];
  exportResult: () => Promise<unknown> = async () => new Blob([FILE_BYTES as BlobPart]);
  textChanges: TextChange[] = [];
  captured: SelectionCapture | null = null;
  anchorRect: PageRect | null = null;
  probes: unknown[] = [];
  /** Whether a match's page is laid out; each scroll asked for is noted. */
  laidOut = true;
  scrolls: unknown[] = [];
  owned = document.createElement('div');
  /** More of the document facet (the action operations), as a test gives them. */
  documentExtras: Partial<EngineUi['document']> = {};

  setDocument(patch: Partial<DocumentState>) {
    this.documentState = { ...this.documentState, ...patch };
    for (const listener of this.documentListeners) listener(this.documentState);
  }

  modules(): EngineModules {
    return {
      createEngine: (options) => {
        this.options = options;
        return {
          search: () => {
            if (this.searchResults instanceof Error) throw this.searchResults;
            return this.searchResults as never;
          },
          clearSearch: () => true,
          goToSearchResult: () => true,
          scrollToSearchResult: async (match) => (this.scrolls.push(match), this.laidOut),
          contains: (node) => node instanceof Node && this.owned.contains(node),
          destroy: () => this.destroyed.push('engine'),
        };
      },
      createEngineUi: () => this.ui(),
    };
  }

  ui(): EngineUi {
    const host = this.host;
    return {
      selection: {
        getSnapshot: () => selection(this.selectionText),
        observe: (listener) => (listener(selection(this.selectionText)), () => {}),
        capture: () => this.captured,
        getRects: () => [],
        getAnchorRect: () => this.anchorRect,
        restore: () => ({ success: true }),
        selectTableSelection: () => false,
        selectTable: () => false,
      },
      viewport: { getHost: () => host, getScrollContainer: () => null, contextAt: (point) => (this.probes.push(point), this.context as never) },
      zoom: {
        getSnapshot: () => ({ mode: 'manual', value: 100, fitZoom: null, min: 25, max: 100, metrics: null }),
        observe: () => () => {},
        set: (value) => this.zoomCalls.push(value),
        setMode: () => {},
      },
      document: {
        getSnapshot: () => this.documentState,
        observe: (listener) => {
          this.documentListeners.add(listener);
          listener(this.documentState);
          return () => this.documentListeners.delete(listener);
        },
        subscribe: () => () => {},
        extract: () => ({ revision: '0', blocks: this.blocks, comments: [], trackedChanges: [] }),
        materializeEntity: () => {
          throw new Error('unused');
        },
        export: async () => {
          const result = await this.exportResult();
          return result;
        },
        textChanges: () => this.textChanges.slice(),
        ...this.documentExtras,
      },
      createScope: () => {
        const teardowns: (() => void)[] = [];
        return {
          destroyed: false,
          add: (fn) => teardowns.push(fn),
          on: (target, type, listener) => {
            target.addEventListener(type, listener);
            teardowns.push(() => target.removeEventListener(type, listener));
          },
          child: () => {
            throw new Error('unused');
          },
          destroy: () => {
            this.destroyed.push('scope');
            teardowns.reverse().forEach((fn) => fn());
          },
        };
      },
      destroy: () => this.destroyed.push('ui'),
    };
  }
}

function setup(overrides: Partial<SuperDocControllerServices> = {}, onContextRequest?: (request: unknown) => boolean, restore: UnsavedRestore | null = null) {
  const engine = new FakeEngine();
  const restored: RestoreOutcome[] = [];
  const states: SuperDocControllerState[] = [];
  const saved: FileSessionSaveResult[] = [];
  const saveCalls: { sessionId: string; base: string; bytes: Uint8Array }[] = [];
  let saveCount = 0;
  const services: Partial<SuperDocControllerServices> = {
    loadEngine: async () => engine.modules(),
    loadBundledFonts: async () => ({}),
    loadSystemFonts: async () => [],
    readFileSession: async () => FILE_BYTES.slice().buffer,
    saveFileSession: async (sessionId, base, bytes) => {
      saveCalls.push({ sessionId, base, bytes });
      saveCount += 1;
      return { sessionId, path: doc.path, size: bytes.length, fingerprint: `f${saveCount}`, modifiedUnixMs: 100 + saveCount, unchanged: false };
    },
    clipboard: () => ({ writeText: async () => {} }),
    canWriteRichClipboard: () => false,
    ...overrides,
  };
  const mount = document.createElement('div');
  mount.appendChild(document.createElement('span'));
  const controller = new SuperDocController(mount, doc, {
    onState: (state) => states.push(state),
    onSaved: (result) => saved.push(result),
    onContextRequest,
    onRestored: (outcome) => restored.push(outcome),
  }, services, restore);
  return { controller, engine, states, saved, saveCalls, mount, restored };
}

async function openReady(overrides: Partial<SuperDocControllerServices> = {}, onContextRequest?: (request: unknown) => boolean) {
  const ctx = setup(overrides, onContextRequest);
  await ctx.controller.open();
  ctx.engine.options!.onReady!({ superdoc: {} });
  ctx.engine.setDocument({ ready: true });
  return ctx;
}

afterEach(() => {
  vi.useRealTimers();
});

describe('loading', () => {
  test('reports the initial state once on construction', () => {
    const { states } = setup();
    expect(states).toHaveLength(1);
    expect(states[0]).toMatchObject({ status: 'loading', zoom: 100, zoomMode: 'manual', dirty: false, error: null });
  });

  test('builds the engine read-only with selection, no telemetry and the fixed zoom', async () => {
    const { controller, engine } = setup();
    await controller.open();
    expect(engine.options).toMatchObject({
      documentMode: 'viewing',
      allowSelectionInViewMode: true,
      telemetry: { enabled: false },
      modules: { comments: false, whiteboard: false },
      zoom: { initial: 100, mode: 'manual', fitWidth: { min: 25, max: 100, padding: 32 } },
      disableContextMenu: true,
      title: 'a.docx',
    });
    expect(engine.options!.document.name).toBe('a.docx');
    expect(engine.options!.document.type).toBe('application/vnd.openxmlformats-officedocument.wordprocessingml.document');
  });

  test('a view destroyed while the bytes load builds no engine and reports nothing more', async () => {
    const read = deferred<ArrayBuffer>();
    const { controller, engine, states, mount } = setup({ readFileSession: () => read.promise });
    const opening = controller.open();
    controller.destroy();
    const reported = states.length;
    read.resolve(new Uint8Array([1]).buffer);
    await opening;
    expect(engine.options).toBeNull();
    expect(states).toHaveLength(reported);
    expect(mount.childNodes).toHaveLength(0);
  });

  test('a host read failure shows the host message', async () => {
    const { controller } = setup({ readFileSession: () => Promise.reject({ code: 'file_changed', message: '文件已在磁盘上更改。' }) });
    await controller.open();
    expect(controller.state).toMatchObject({ status: 'error', error: '文件已在磁盘上更改。' });
  });

  test('times out after 90 seconds and recovers on a late ready report', async () => {
    vi.useFakeTimers();
    const { controller, engine } = setup();
    await controller.open();
    await vi.advanceTimersByTimeAsync(89_999);
    expect(controller.state.status).toBe('loading');
    await vi.advanceTimersByTimeAsync(1);
    expect(controller.state).toMatchObject({ status: 'error', error: LOAD_TIMEOUT_MESSAGE });
    engine.options!.onReady!({ superdoc: {} });
    expect(controller.state).toMatchObject({ status: 'ready', error: null });
  });

  test('a ready report stops the load timer', async () => {
    vi.useFakeTimers();
    const { controller, engine } = setup();
    await controller.open();
    engine.options!.onReady!({ superdoc: {} });
    await vi.advanceTimersByTimeAsync(120_000);
    expect(controller.state).toMatchObject({ status: 'ready', error: null });
  });

  test.each([
    ['the directory cut off', () => smallPackage().slice(0, 40)],
    ['no main part', () => new Uint8Array(writeZip([{ name: 'word/other.xml', data: Buffer.from('<x/>') }])).buffer],
  ])('a package whose main part cannot be read (%s) is refused and builds no engine', async (_name, bytes) => {
    const { controller, engine } = setup({ readFileSession: async () => bytes() });
    await controller.open();
    expect(engine.options).toBeNull();
    expect(controller.state).toMatchObject({ status: 'error', error: UNREADABLE_PACKAGE_MESSAGE });
  });

  test.each([
    ['an exception', (options: EngineOptions) => options.onException!({ error: new Error('') }), 'SuperDoc 初始化文档时发生错误。'],
    ['a content error', (options: EngineOptions) => options.onContentError!({ error: {} }), 'SuperDoc 无法解析这个 DOCX。'],
  ])('%s during the load stays: the ready of the engine\'s empty fallback does not show the document', async (_name, report, text) => {
    vi.useFakeTimers();
    const { controller, engine } = setup();
    await controller.open();
    report(engine.options!);
    engine.options!.onReady!({ superdoc: {} });
    engine.setDocument({ ready: true });
    await vi.advanceTimersByTimeAsync(120_000);
    expect(controller.state).toMatchObject({ status: 'error', error: text });
  });

  // Once the document has been on screen, an engine fault must not take it
  // away: it may hold changes that only a save keeps. The fault is told in the
  // view's notice, and the document stays ready. The facet sends no further
  // snapshot while nothing changes, so nothing but the fault itself may decide.
  test.each([
    ['an exception report', (options: EngineOptions) => options.onException!({ error: {} }), 'SuperDoc 处理文档时发生错误。'],
    ['an exception with a message', (options: EngineOptions) => options.onException!({ error: {}, message: 'Link popover failed' }), 'Link popover failed'],
    ['a content error', (options: EngineOptions) => options.onContentError!({ error: {} }), 'SuperDoc 处理文档时发生错误。'],
  ])('%s after the ready leaves the document ready and saveable, with the notice', async (_name, report, text) => {
    const { controller, engine, saveCalls } = await openReady();
    engine.setDocument({ dirty: true });
    report(engine.options!);
    expect(controller.state).toMatchObject({ status: 'ready', dirty: true, error: text });
    expect(() => controller.extractDocument()).not.toThrow();
    await controller.save();
    expect(saveCalls).toHaveLength(1);
    expect(controller.state).toMatchObject({ status: 'ready', saving: false });
  });

  test('an exception while a save runs leaves the save to finish', async () => {
    const write = deferred<FileSessionSaveResult>();
    const { controller, engine } = await openReady({ saveFileSession: () => write.promise });
    engine.setDocument({ dirty: true });
    const saving = controller.save();
    await vi.waitFor(() => expect(controller.state.saving).toBe(true));
    engine.options!.onException!({ error: {} });
    expect(controller.state).toMatchObject({ status: 'ready', saving: true, error: 'SuperDoc 处理文档时发生错误。' });
    write.resolve({ sessionId: doc.sessionId, path: doc.path, size: 4, fingerprint: 'f9', modifiedUnixMs: 2, unchanged: false });
    await saving;
    expect(controller.state).toMatchObject({ status: 'ready', saving: false });
    expect(controller.openDocument.fingerprint).toBe('f9');
  });

  test('a ready that follows a load time-out counts: a later exception keeps the document', async () => {
    vi.useFakeTimers();
    const { controller, engine } = setup();
    await controller.open();
    await vi.advanceTimersByTimeAsync(90_000);
    engine.options!.onReady!({ superdoc: {} });
    engine.options!.onException!({ error: {} });
    expect(controller.state).toMatchObject({ status: 'ready', error: 'SuperDoc 处理文档时发生错误。' });
  });

  test('destroy tears down scope, facade and engine in that order and empties the mount', async () => {
    const { controller, engine, mount } = await openReady();
    controller.destroy();
    controller.destroy();
    expect(engine.destroyed).toEqual(['scope', 'ui', 'engine']);
    expect(mount.childNodes).toHaveLength(0);
  });
});

describe('zoom', () => {
  test.each([
    [24.6, 25],
    [200.4, 200],
    [201, 200],
    [10, 25],
    [149.5, 150],
  ])('setZoom(%s) asks the engine for %s', async (asked, sent) => {
    const { controller, engine } = await openReady();
    controller.setZoom(asked);
    expect(engine.zoomCalls).toEqual([sent]);
  });

  test('the engine zoom report is rounded into the state', async () => {
    const { controller, engine } = await openReady();
    engine.options!.onZoomChange!({ zoom: 97.6, mode: 'fit-width' });
    expect(controller.state).toMatchObject({ zoom: 98, zoomMode: 'fit-width' });
  });
});

describe('save', () => {
  test('is refused while loading, and while another save runs', async () => {
    const { controller } = setup();
    await expect(controller.save()).rejects.toThrow('文档尚未加载完成。');
    expect(controller.state.saving).toBe(false);

    const pending = deferred<FileSessionSaveResult>();
    const ready = await openReady({ saveFileSession: () => pending.promise });
    const first = ready.controller.save();
    await expect(ready.controller.save()).rejects.toThrow('文档正在保存。');
    pending.resolve({ sessionId: doc.sessionId, path: doc.path, size: 4, fingerprint: 'f9', modifiedUnixMs: 2, unchanged: false });
    await first;
  });

  test('sends bytes, then bases the next save on the fingerprint the host returned', async () => {
    const { controller, saveCalls, saved } = await openReady();
    await controller.save();
    await controller.save();
    expect(saveCalls.map((c) => c.base)).toEqual(['f0', 'f1']);
    expect(saveCalls[0].bytes).toBeInstanceOf(Uint8Array);
    expect([...saveCalls[0].bytes.slice(0, 2)]).toEqual([0x50, 0x4b]);
    expect(saved.map((r) => r.fingerprint)).toEqual(['f1', 'f2']);
    expect(controller.openDocument.fingerprint).toBe('f2');
    expect(controller.state).toMatchObject({ saving: false, dirty: false });
  });

  test('a refused host save restores the unsaved flag and shows the host message', async () => {
    const refusal = { code: 'fingerprint_mismatch', message: '文件已被其他程序修改。' };
    const { controller, engine } = await openReady({ saveFileSession: () => Promise.reject(refusal) });
    engine.setDocument({ dirty: true });
    const saving = controller.save();
    // the engine clears its own flag when its export succeeds
    engine.setDocument({ dirty: false });
    await expect(saving).rejects.toBe(refusal);
    expect(controller.state).toMatchObject({ saving: false, dirty: true, error: '文件已被其他程序修改。', status: 'ready' });
    expect(controller.openDocument.fingerprint).toBe('f0');
  });

  test('an export that is not bytes fails the save', async () => {
    const { controller, engine, saveCalls } = await openReady();
    engine.setDocument({ dirty: true });
    engine.exportResult = async () => 'not a blob';
    await expect(controller.save()).rejects.toThrow('SuperDoc 未返回 DOCX 二进制内容。');
    expect(saveCalls).toHaveLength(0);
    expect(controller.state).toMatchObject({ dirty: true, saving: false, error: 'SuperDoc 未返回 DOCX 二进制内容。' });
  });

  test('a failed serialisation writes nothing, keeps the document unsaved and says so without the engine’s words', async () => {
    const { controller, engine, saveCalls } = await openReady();
    engine.setDocument({ dirty: true });
    const fault = new Error("ui.document.export: the document could not be serialised: undefined is not an object (evaluating 'x.elements')");
    engine.exportResult = async () => {
      throw fault;
    };
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const failure = await controller.save().catch((error: unknown) => error as Error);
    expect(failure).toMatchObject({ message: SAVE_EXPORT_FAILED_MESSAGE, cause: fault });
    expect(SAVE_EXPORT_FAILED_MESSAGE).toBe('保存失败：无法生成要写入的文档。文件没有写入，更改仍保留在打开的文档中，可以撤销。');
    // the engine's own text goes to the log only
    expect(warn.mock.calls.flat().join(' ')).toContain('could not be serialised');
    warn.mockRestore();
    expect(saveCalls).toHaveLength(0);
    expect(controller.state).toMatchObject({ dirty: true, saving: false, status: 'ready', error: SAVE_EXPORT_FAILED_MESSAGE });
  });

  describe('an export that loses text', () => {
    const exportOf = (bytes: Uint8Array) => async () => new Blob([bytes as BlobPart]);
    const dropped = docxPackage(paragraph('the first ', ' here'), { header: paragraph('Head') });

    test.each([
      ['a word of the body', dropped],
      ['the header', docxPackage(paragraph('the first ', 'one', ' here'))],
      ['bytes that are no package', new Uint8Array([0x50, 0x4b, 3, 4])],
    ])('writes nothing when it lacks %s, and the document stays unsaved', async (_label, exported) => {
      const { controller, engine, saveCalls } = await openReady();
      engine.setDocument({ dirty: true });
      engine.exportResult = exportOf(exported);
      const saving = controller.save();
      engine.setDocument({ dirty: false });
      await expect(saving).rejects.toThrow(SAVE_LOSES_TEXT_MESSAGE);
      expect(saveCalls).toHaveLength(0);
      expect(controller.state).toMatchObject({ dirty: true, saving: false, status: 'ready', error: SAVE_LOSES_TEXT_MESSAGE });
      expect(controller.openDocument.fingerprint).toBe('f0');
    });

    test('is saved when the missing text is what an applied action removed', async () => {
      const { controller, engine, saveCalls } = await openReady();
      engine.textChanges = [{ removed: 'one', inserted: 'two' }];
      engine.exportResult = exportOf(docxPackage(paragraph('the first ', 'two', ' here'), { header: paragraph('Head') }));
      await controller.save();
      expect(saveCalls).toHaveLength(1);
    });

    test('an undone action allows nothing', async () => {
      const { controller, engine, saveCalls } = await openReady();
      engine.textChanges = [
        { removed: 'one', inserted: '' },
        { removed: '', inserted: 'one' },
      ];
      engine.exportResult = exportOf(dropped);
      await expect(controller.save()).rejects.toThrow(SAVE_LOSES_TEXT_MESSAGE);
      expect(saveCalls).toHaveLength(0);
    });

    test('after a save the saved text is the base, and earlier changes count no more', async () => {
      const { controller, engine, saveCalls } = await openReady();
      engine.textChanges = [{ removed: 'one', inserted: '' }];
      engine.exportResult = exportOf(dropped);
      await controller.save();
      // The same removal cannot be spent twice: losing "first" now is a loss.
      engine.textChanges = [{ removed: 'one', inserted: '' }];
      engine.exportResult = exportOf(docxPackage(paragraph(' here'), { header: paragraph('Head') }));
      await expect(controller.save()).rejects.toThrow(SAVE_LOSES_TEXT_MESSAGE);
      // Undoing the saved removal brings the word back: that is not a loss either.
      engine.textChanges = [{ removed: 'one', inserted: '' }, { removed: '', inserted: 'one' }];
      engine.exportResult = exportOf(FILE_BYTES);
      await controller.save();
      expect(saveCalls).toHaveLength(2);
    });

    test('a file whose own text cannot be read is not saved over', async () => {
      // The open check passes it (as a file past the guard's own limits would be); the guard cannot read it.
      const { controller, saveCalls } = await openReady({
        readFileSession: async () => new Uint8Array([0x50, 0x4b, 3, 4]),
        checkPackage: async () => null,
      });
      await expect(controller.save()).rejects.toThrow(SAVE_UNCHECKED_MESSAGE);
      expect(saveCalls).toHaveLength(0);
    });
  });

  test('the document stays unsaved until the host has written the file', async () => {
    const pending = deferred<FileSessionSaveResult>();
    const { controller, engine } = await openReady({ saveFileSession: () => pending.promise });
    engine.setDocument({ dirty: true });
    const saving = controller.save();
    // the engine clears its own flag when its export succeeds
    engine.setDocument({ dirty: false });
    await Promise.resolve();
    expect(controller.state).toMatchObject({ saving: true, dirty: true });
    pending.resolve({ sessionId: doc.sessionId, path: doc.path, size: 4, fingerprint: 'f1', modifiedUnixMs: 2, unchanged: false });
    await saving;
    expect(controller.state).toMatchObject({ saving: false, dirty: false });
  });

  test('a change made during a save the host refuses stays unsaved', async () => {
    const pending = deferred<FileSessionSaveResult>();
    const sent = deferred<void>();
    const { controller, engine } = await openReady({
      saveFileSession: () => {
        sent.resolve();
        return pending.promise;
      },
    });
    const saving = controller.save();
    engine.setDocument({ dirty: true });
    await sent.promise;
    pending.reject({ code: 'fingerprint_mismatch', message: '文件已被其他程序修改。' });
    await expect(saving).rejects.toMatchObject({ code: 'fingerprint_mismatch' });
    expect(controller.state).toMatchObject({ saving: false, dirty: true });
  });

  test('a change made while the export ran leaves the document unsaved', async () => {
    const { controller, engine } = await openReady();
    engine.setDocument({ dirty: true });
    // the engine facet keeps its flag when the document changed during export
    await controller.save();
    expect(controller.state.dirty).toBe(true);
  });
});

describe('a save that does not answer', () => {
  const written = (fingerprint: string): FileSessionSaveResult => ({ sessionId: doc.sessionId, path: doc.path, size: 4, fingerprint, modifiedUnixMs: 2, unchanged: false });
  const never = () => new Promise<never>(() => {});
  const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

  // The controller's timers on a clock that moves only when told, so the
  // bytes, the export and the text check still run on the real event loop.
  function manualClock() {
    let now = 0;
    let nextId = 1;
    const timers = new Map<number, { at: number; callback: () => void }>();
    return {
      setTimer: (callback: () => void, ms: number) => {
        timers.set(nextId, { at: now + ms, callback });
        return nextId++;
      },
      clearTimer: (handle: unknown) => void timers.delete(handle as number),
      pending: () => timers.size,
      async advance(ms: number) {
        now += ms;
        for (const [id, timer] of [...timers].sort((a, b) => a[1].at - b[1].at)) {
          if (timer.at > now || !timers.has(id)) continue;
          timers.delete(id);
          timer.callback();
        }
        await settled();
      },
    };
  }

  // Each stage with the bound the user gets and with one given to the controller.
  test.each([
    ['the export, default bound', 'export', undefined, 600_000],
    ['the host write, default bound', 'write', undefined, 600_000],
    ['the export, given bound', 'export', { exportMs: 2_000, writeMs: 60_000 }, 2_000],
    ['the host write, given bound', 'write', { exportMs: 60_000, writeMs: 3_000 }, 3_000],
  ] as const)('%s: fails as a save failure once the bound has passed, and the document stays unsaved', async (_name, stage, bounds, limit) => {
    const clock = manualClock();
    let hold = true;
    let writing = false;
    const { controller, engine, saveCalls } = await openReady({
      setTimer: clock.setTimer,
      clearTimer: clock.clearTimer,
      ...(bounds ? { saveTimeBounds: bounds } : {}),
      saveFileSession: async (sessionId, base, bytes) => {
        writing = true;
        if (stage === 'write' && hold) return never();
        saveCalls.push({ sessionId, base, bytes });
        return written('f1');
      },
    });
    engine.setDocument({ dirty: true });
    if (stage === 'export') engine.exportResult = never;
    const outcome = controller.save().then(
      () => 'saved',
      (error: unknown) => error,
    );
    if (stage === 'write') {
      await vi.waitFor(() => expect(writing).toBe(true));
      // the engine clears its own flag once an export is done
      engine.setDocument({ dirty: false });
    }
    await clock.advance(limit - 1);
    expect(controller.state).toMatchObject({ saving: true, dirty: true });
    await clock.advance(1);
    expect(await outcome).toMatchObject({ name: 'SaveTimedOutError', stage, limitMs: limit });
    expect(controller.state).toMatchObject({ status: 'ready', saving: false, dirty: true, error: '文档保存失败。' });
    expect(controller.openDocument.fingerprint).toBe('f0');
    expect(clock.pending()).toBe(0);

    // Nothing is left running: the next save goes through.
    hold = false;
    engine.exportResult = async () => {
      engine.setDocument({ dirty: false });
      return new Blob([FILE_BYTES as BlobPart]);
    };
    await controller.save();
    expect(saveCalls.map((call) => call.base)).toEqual(['f0']);
    expect(controller.state).toMatchObject({ saving: false, dirty: false, error: null });
  });

  test('a write the host answers after the bound becomes the base of the next save, and the document stays unsaved', async () => {
    const clock = manualClock();
    const late = deferred<FileSessionSaveResult>();
    const bases: string[] = [];
    const { controller, engine, saved } = await openReady({
      setTimer: clock.setTimer,
      clearTimer: clock.clearTimer,
      saveTimeBounds: { exportMs: 60_000, writeMs: 1_000 },
      saveFileSession: (_sessionId, base) => {
        bases.push(base);
        return bases.length === 1 ? late.promise : Promise.resolve(written(`f${bases.length}`));
      },
    });
    engine.setDocument({ dirty: true });
    const saving = controller.save().catch((error: unknown) => error);
    await vi.waitFor(() => expect(bases).toHaveLength(1));
    engine.setDocument({ dirty: false });
    await clock.advance(1_000);
    expect(await saving).toMatchObject({ name: 'SaveTimedOutError', stage: 'write' });
    // The file was written after all: without its fingerprint every later save would be refused as a conflict.
    late.resolve(written('f-late'));
    await settled();
    expect(controller.openDocument.fingerprint).toBe('f-late');
    expect(saved.map((result) => result.fingerprint)).toEqual(['f-late']);
    expect(controller.state).toMatchObject({ saving: false, dirty: true });
    await controller.save();
    expect(bases).toEqual(['f0', 'f-late']);
  });

  test('a late write answer is dropped once another save has moved the base on', async () => {
    const clock = manualClock();
    const late = deferred<FileSessionSaveResult>();
    let calls = 0;
    const { controller, engine } = await openReady({
      setTimer: clock.setTimer,
      clearTimer: clock.clearTimer,
      saveTimeBounds: { exportMs: 60_000, writeMs: 1_000 },
      saveFileSession: () => (++calls === 1 ? late.promise : Promise.resolve(written('f2'))),
    });
    engine.setDocument({ dirty: true });
    const saving = controller.save().catch(() => {});
    await vi.waitFor(() => expect(calls).toBe(1));
    await clock.advance(1_000);
    await saving;
    await controller.save();
    expect(controller.openDocument.fingerprint).toBe('f2');
    late.resolve(written('f1'));
    await settled();
    expect(controller.openDocument.fingerprint).toBe('f2');
  });

  test('the export is told to let go when its bound has passed', async () => {
    const clock = manualClock();
    const { controller } = await openReady({ setTimer: clock.setTimer, clearTimer: clock.clearTimer, saveTimeBounds: { exportMs: 1_000, writeMs: 60_000 } });
    let signal: AbortSignal | undefined;
    const exported = vi.fn((_options: unknown, control?: { signal?: AbortSignal }) => {
      signal = control?.signal;
      return never();
    });
    (controller as unknown as { ui: EngineUi }).ui.document.export = exported;
    const saving = controller.save().catch((error: unknown) => error);
    await clock.advance(1_000);
    expect(await saving).toMatchObject({ name: 'SaveTimedOutError', stage: 'export' });
    expect(exported).toHaveBeenCalledWith({ exportType: ['docx'], exportedName: 'a.docx', triggerDownload: false }, expect.anything());
    expect(signal?.aborted).toBe(true);
  });
});

describe('copy', () => {
  test.each([
    ['no selection text', null, '请先在文档中选择要复制的文字。'],
    ['a table selection without snapshot', { kind: 'tableSelection', snapshot: null }, '无法读取当前表格选区，请重新选择。'],
    ['a stale table selection', { kind: 'tableSelection', snapshot: { id: 't' } }, '表格选区已发生变化，请重新选择后复制。'],
  ])('%s fails with its message', async (_name, target, message) => {
    const { controller } = await openReady();
    await expect(controller.copySelection(target as never)).rejects.toThrow(message);
  });

  test('copies the current selection text as plain text', async () => {
    const written: string[] = [];
    const { controller, engine } = await openReady({ clipboard: () => ({ writeText: async (t) => void written.push(t) }) });
    engine.selectionText = 'Hello';
    await controller.copySelection(null);
    await controller.copySelection({ kind: 'selection', quotedText: 'Quoted' } as never);
    expect(written).toEqual(['Hello', 'Quoted']);
  });
});

describe('ready guard', () => {
  test.each(['extractDocument', 'previewDocumentActions', 'applyDocumentActions', 'undoDocumentAction'] as const)(
    '%s before ready fails and leaves the engine alone',
    async (name) => {
      const { controller } = setup();
      expect(() => (controller[name] as (a?: unknown) => unknown)({})).toThrow('文档尚未加载完成。');
    },
  );

  test('table snapshot validation without an engine is not-ready', () => {
    const { controller } = setup();
    expect(controller.validateTableSnapshot({})).toEqual({ valid: false, reason: 'not-ready', currentRevision: null, structureFingerprint: null });
  });
});

describe('context menu', () => {
  const rightClick = (host: HTMLElement) => {
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 60 });
    host.dispatchEvent(event);
    return event;
  };
  const target: ContextTarget = { kind: 'comment', entity: { type: 'comment', id: 'c1' } };

  test('a resolved right-click becomes a request; a shown menu suppresses the default one', async () => {
    const requests: unknown[] = [];
    const { engine } = await openReady({ resolveContextTarget: () => [target] }, (request) => (requests.push(request), true));
    engine.context = { point: { x: 40, y: 60 }, entities: [] };
    expect(rightClick(engine.host).defaultPrevented).toBe(true);
    expect(requests).toEqual([{ documentId: 'doc-1', x: 40, y: 60, target, targets: [target] }]);
  });

  test.each([
    ['the engine has no context at the point', null, [target]],
    ['no target resolves', { point: { x: 0, y: 0 } }, [] as ContextTarget[]],
  ])('nothing happens when %s', async (_name, context, targets) => {
    const requests: unknown[] = [];
    const { engine } = await openReady({ resolveContextTarget: () => targets }, (request) => (requests.push(request), true));
    engine.context = context;
    expect(rightClick(engine.host).defaultPrevented).toBe(false);
    expect(requests).toEqual([]);
  });

  test('the listener ends with the controller', async () => {
    const requests: unknown[] = [];
    const { controller, engine } = await openReady({ resolveContextTarget: () => [target] }, (request) => (requests.push(request), true));
    engine.context = { point: { x: 0, y: 0 } };
    controller.destroy();
    rightClick(engine.host);
    expect(requests).toEqual([]);
  });

  const capture = (empty: boolean) => ({ ...selection(empty ? '' : 'fox'), empty }) as SelectionCapture;

  test('from the keyboard, the selection is probed at its last line and the menu placed below it', async () => {
    const requests: unknown[] = [];
    const { controller, engine } = await openReady({ resolveContextTarget: () => [target] }, (request) => (requests.push(request), true));
    engine.context = { point: { x: 0, y: 0 }, entities: [] };
    engine.captured = capture(false);
    engine.anchorRect = { left: 100, top: 200, width: 50, height: 20, pageIndex: 0 };
    expect(controller.openContextMenuAtSelection()).toBe(true);
    expect(engine.probes).toEqual([{ x: 125, y: 210 }]);
    expect(requests).toEqual([{ documentId: 'doc-1', x: 125, y: 220, target, targets: [target] }]);
  });

  test.each([
    ['there is no selection', null, { left: 0, top: 0, width: 10, height: 10, pageIndex: 0 }, true],
    ['the selection is a caret', capture(true), { left: 0, top: 0, width: 10, height: 10, pageIndex: 0 }, true],
    ['the selection is not drawn', capture(false), null, true],
    ['the view shows no menu for it', capture(false), { left: 0, top: 0, width: 10, height: 10, pageIndex: 0 }, false],
  ])('from the keyboard, no menu when %s', async (_name, captured, anchorRect, shows) => {
    const { controller, engine } = await openReady({ resolveContextTarget: () => [target] }, () => shows);
    engine.context = { point: { x: 0, y: 0 }, entities: [] };
    engine.captured = captured;
    engine.anchorRect = anchorRect;
    expect(controller.openContextMenuAtSelection()).toBe(false);
  });
});

describe('what belongs to the document', () => {
  test('its mount and the engine\'s own elements, until it is destroyed', async () => {
    const { controller, engine, mount } = await openReady();
    const inEngine = engine.owned.appendChild(document.createElement('p'));
    expect([controller.ownsTarget(mount.firstChild), controller.ownsTarget(inEngine), controller.ownsTarget(document.body), controller.ownsTarget(null)]).toEqual([true, true, false, false]);
    controller.destroy();
    expect(controller.ownsTarget(inEngine)).toBe(false);
  });
});

describe('as a store', () => {
  test('a subscriber hears each change and reads one record until the next; after unsubscribing it hears nothing', async () => {
    const { controller, engine } = await openReady();
    const seen: SuperDocControllerState[] = [];
    const stop = controller.subscribe(() => seen.push(controller.getSnapshot()));
    const before = controller.getSnapshot();
    expect(controller.getSnapshot()).toBe(before);
    engine.setDocument({ dirty: true });
    expect(seen).toHaveLength(1);
    expect(seen[0]).not.toBe(before);
    expect(seen[0]).toMatchObject({ dirty: true });
    expect(controller.getSnapshot()).toBe(seen[0]);
    stop();
    engine.setDocument({ dirty: false });
    expect(seen).toHaveLength(1);
    expect(controller.getSnapshot().dirty).toBe(false);
  });

  test('a destroyed controller tells its subscribers nothing more', async () => {
    const { controller, engine } = await openReady();
    const listener = vi.fn();
    controller.subscribe(listener);
    controller.destroy();
    engine.setDocument({ dirty: true });
    expect(listener).not.toHaveBeenCalled();
  });
});

describe('search', () => {
  test('debounced matches reach the state; stepping wraps around', async () => {
    vi.useFakeTimers();
    const { controller, engine } = await openReady();
    engine.searchResults = [{ id: 'a' }, { id: 'b' }];
    controller.search('fox');
    expect(controller.state).toMatchObject({ searchQuery: 'fox', searchPending: true, searchTotal: 0 });
    await vi.advanceTimersByTimeAsync(200);
    expect(controller.state).toMatchObject({ searchPending: false, searchTotal: 2, searchIndex: -1 });
    controller.moveSearch(-1);
    expect(controller.state.searchIndex).toBe(1);
    controller.moveSearch(1);
    expect(controller.state.searchIndex).toBe(0);
  });

  test('a match gone to before its page is laid out is scrolled to at each layout until its page is there', async () => {
    vi.useFakeTimers();
    const { controller, engine } = await openReady();
    const matches = [{ id: 'a' }, { id: 'b' }];
    engine.searchResults = matches;
    engine.laidOut = false;
    controller.search('fox');
    await vi.advanceTimersByTimeAsync(200);
    controller.moveSearch(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(engine.scrolls).toEqual([matches[0]]);
    const layout = async () => {
      engine.options!.onPaginationUpdate!({ totalPages: 3 });
      await vi.advanceTimersByTimeAsync(0);
    };
    await layout();
    expect(engine.scrolls).toHaveLength(2);
    engine.laidOut = true;
    await layout();
    await layout();
    expect(engine.scrolls).toEqual([matches[0], matches[0], matches[0]]);
  });

  test.each([
    ['a new search', (controller: SuperDocController) => controller.search('dog')],
    ['a cleared search', (controller: SuperDocController) => controller.clearSearch()],
  ])('%s forgets a match still waiting for its page', async (_name, change) => {
    vi.useFakeTimers();
    const { controller, engine } = await openReady();
    engine.searchResults = [{ id: 'a' }];
    engine.laidOut = false;
    controller.search('fox');
    await vi.advanceTimersByTimeAsync(200);
    controller.moveSearch(1);
    change(controller);
    await vi.advanceTimersByTimeAsync(200);
    engine.options!.onPaginationUpdate!({ totalPages: 3 });
    await vi.advanceTimersByTimeAsync(0);
    expect(engine.scrolls).toHaveLength(1);
  });

  test('a search pattern is tried on the list labels too, as the engine matches them', async () => {
    let adapter: DocumentSearchEngine | null = null;
    const { engine } = await openReady({
      createSearch: (given, callbacks) => {
        adapter = given;
        return new DocumentSearchController(given, callbacks);
      },
    });
    engine.blocks = [
      { nodeId: 'a', type: 'listItem', text: '合同标的', label: '第一条' },
      { nodeId: 'b', type: 'paragraph', text: '正文' },
    ];
    expect(adapter!.text?.()).toBe('第一条\n合同标的\n正文');
  });

  test('an engine search failure shows its message and keeps the document ready', async () => {
    vi.useFakeTimers();
    const { controller, engine } = await openReady();
    engine.searchResults = new Error('');
    controller.search('fox');
    await vi.advanceTimersByTimeAsync(200);
    expect(controller.state).toMatchObject({ status: 'ready', error: '文档搜索失败。', searchTotal: 0 });
  });
});

beforeEach(() => {
  vi.restoreAllMocks();
});

// What reached the host's record of unsaved actions, in order.
function recordingSend() {
  const sent: (['record', string, UnsavedActionRecord | null] | ['undo', string] | ['restored', string[]])[] = [];
  const send: UnsavedActionSend = {
    record: async (_session, actionId, record) => void sent.push(['record', actionId, record]),
    undo: async (_session, actionId) => void sent.push(['undo', actionId]),
    restored: async (_session, ids) => void sent.push(['restored', ids]),
  };
  return { sent, send };
}

const action = (actionId: string) => ({
  actionId,
  summary: 's',
  expectedRevision: 'r1',
  operations: [{ id: 'o1', op: 'text.rewrite', target: { kind: 'block', nodeType: 'paragraph', nodeId: 'p1' } }],
});
const applied = (actionId: string) => ({ actionId, summary: 's', changedOperationCount: 1, operationCount: 1, receipt: {} as never });

// A controller whose engine has the action operations `extras` gives, opened
// (the engine reports ready); `restore` the kept actions of a page that came back.
async function openWithActions(extras: Partial<EngineUi['document']>, overrides: Partial<SuperDocControllerServices> = {}, restore: UnsavedRestore | null = null) {
  const ctx = setup(overrides, undefined, restore);
  ctx.engine.documentExtras = extras;
  await ctx.controller.open();
  ctx.engine.options!.onReady!({ superdoc: {} });
  ctx.engine.setDocument({ ready: true });
  return ctx;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('the record of unsaved actions', () => {
  const references = [{ id: 'p1', index: 0, nodeType: 'paragraph', text: '3:abc', occurrence: 0 }];
  const operations = (log: string[] = []) => ({
    applyActions: (input: unknown) => (log.push(`apply ${(input as { actionId: string }).actionId}`), applied((input as { actionId: string }).actionId)),
    undoAction: (request: unknown) => (log.push(`undo ${(request as { actionId: string }).actionId}`), { noop: false as const, revision: { before: 'r2', after: 'r1' } }),
    blockReferences: () => references,
  });

  test('each applied action goes to the host with where its blocks stood, each undo after it', async () => {
    const { sent, send } = recordingSend();
    const { controller } = await openWithActions(operations(), { unsavedActionSend: send });
    controller.applyDocumentActions(action('a1'));
    controller.applyDocumentActions(action('a2'));
    controller.undoDocumentAction({ actionId: 'a2', expectedRevision: 'r3' });
    expect(sent).toEqual([
      ['record', 'a1', { action: action('a1'), blocks: references }],
      ['record', 'a2', { action: action('a2'), blocks: references }],
      ['undo', 'a2'],
    ]);
  });

  test('an action whose blocks cannot be placed is still counted; a refused apply or undo is not', async () => {
    const { sent, send } = recordingSend();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { controller } = await openWithActions(
      {
        ...operations(),
        blockReferences: () => {
          throw new Error('too large');
        },
      },
      { unsavedActionSend: send },
    );
    controller.applyDocumentActions(action('a1'));
    expect(sent).toEqual([['record', 'a1', null]]);
    const refusing = await openWithActions(
      {
        applyActions: () => {
          throw new Error('stale');
        },
        undoAction: () => {
          throw new Error('not the latest');
        },
        blockReferences: () => references,
      },
      { unsavedActionSend: send },
    );
    expect(() => refusing.controller.applyDocumentActions(action('a2'))).toThrow('stale');
    expect(() => refusing.controller.undoDocumentAction({ actionId: 'a1', expectedRevision: 'r' })).toThrow('not the latest');
    expect(sent).toEqual([['record', 'a1', null]]);
    warn.mockRestore();
  });

  test('a change applied while a save runs waits for its end', async () => {
    const { sent, send } = recordingSend();
    const pending = deferred<FileSessionSaveResult>();
    const writing = deferred<void>();
    const saveFileSession = () => {
      writing.resolve();
      return pending.promise;
    };
    const { controller } = await openWithActions(operations(), { unsavedActionSend: send, saveFileSession });
    const saving = controller.save();
    // The write has begun (its failure below has a listener), whatever the machine's load.
    await writing.promise;
    controller.applyDocumentActions(action('a1'));
    expect(sent).toEqual([]);
    pending.reject({ code: 'io_error', message: '写入失败。' });
    await saving.catch(() => {});
    expect(sent).toEqual([['record', 'a1', { action: action('a1'), blocks: references }]]);
  });

  describe('a page that came back', () => {
    const kept = [
      { action: action('a1'), blocks: references },
      { action: action('a2'), blocks: references },
    ];

    test('applies the kept actions again before the document counts as ready, and tells the host their ids', async () => {
      const { sent, send } = recordingSend();
      const log: string[] = [];
      const replays: unknown[][] = [];
      const { controller, restored } = await openWithActions(
        operations(log),
        {
          unsavedActionSend: send,
          replayUnsavedActions: (host, actions) => {
            replays.push([...actions]);
            const ids = actions.map((entry) => (host.applyDocumentActions((entry as { action: unknown }).action) as { actionId: string }).actionId);
            return { appliedIds: ids.map((id) => `${id}-again`), failure: null };
          },
        },
        { actions: kept, complete: true },
      );
      expect(controller.state.status).toBe('loading');
      await settle();
      expect(replays).toEqual([kept]);
      expect(log).toEqual(['apply a1', 'apply a2']);
      // The replay is not recorded as new actions: the host keeps its records under the new ids.
      expect(sent).toEqual([['restored', ['a1-again', 'a2-again']]]);
      expect(controller.state.status).toBe('ready');
      expect(restored).toEqual([{ restored: 2, lost: false, reason: null }]);
    });

    test('a replay that stops, or a record that was not whole, is told as lost', async () => {
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
      const { sent, send } = recordingSend();
      const stopping = await openWithActions(
        operations(),
        { unsavedActionSend: send, replayUnsavedActions: () => ({ appliedIds: ['a1-again'], failure: '修改前提 o1 未通过。' }) },
        { actions: kept, complete: true },
      );
      await settle();
      expect(stopping.restored).toEqual([{ restored: 1, lost: true, reason: '修改前提 o1 未通过。' }]);
      expect(sent).toEqual([['restored', ['a1-again']]]);
      const partial = await openWithActions(operations(), { unsavedActionSend: send }, { actions: [], complete: false });
      await settle();
      expect(partial.restored).toEqual([{ restored: 0, lost: true, reason: null }]);
      expect(partial.controller.state.status).toBe('ready');
      warn.mockRestore();
    });

    test('nothing kept: the document opens as always and nothing is replayed', async () => {
      const replay = vi.fn();
      const { controller, restored } = await openWithActions(operations(), { replayUnsavedActions: replay }, { actions: [], complete: true });
      expect(controller.state.status).toBe('ready');
      await settle();
      expect(replay).not.toHaveBeenCalled();
      expect(restored).toEqual([]);
    });
  });
});
