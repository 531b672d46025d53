import { deferred } from '../tests/deferred';
import { act, cleanup, renderHook } from '@testing-library/react';
import type { FileSessionSaveResult, OpenDocument } from '../documents/fileSessionApi';
import type { DocumentLifecycleHandle } from '../documents/lifecycleRegistry';
import { installHostDouble } from '../tests/browser/host-double';
import { useCloseGuard, type CloseGuardInput } from './useCloseGuard';

function doc(n: number): OpenDocument {
  const id = `doc-${n}`;
  return { id, sessionId: id, path: `/docs/文档${n}.docx`, name: `文档${n}.docx`, size: 1, fingerprint: '0'.repeat(64), modifiedUnixMs: 0 };
}

function saved(id: string): FileSessionSaveResult {
  return { sessionId: id, path: `/docs/${id}.docx`, size: 2, fingerprint: '1'.repeat(64), modifiedUnixMs: 1, unchanged: false };
}

/** A document view's handle: clean and ready unless told otherwise; saves succeed and make it clean. */
class FakeView {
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

function host() {
  return window.__hostDouble!;
}

interface Setup {
  documents: OpenDocument[];
  views: FakeView[];
  closeDocument: ReturnType<typeof vi.fn<(id: string) => Promise<void>>>;
  reportError: ReturnType<typeof vi.fn<(error: unknown, fallback?: string) => void>>;
}

function setup(count: number, dirty: number[] = [], activeIndex = 0) {
  const documents = Array.from({ length: count }, (_, i) => doc(i + 1));
  const views = documents.map((document) => new FakeView(document.id));
  const s: Setup = {
    documents,
    views,
    closeDocument: vi.fn(async () => {}),
    reportError: vi.fn(),
  };
  const rendered = renderHook((props: CloseGuardInput) => useCloseGuard(props), {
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

async function flush() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

async function requestWindowClose() {
  await act(async () => {
    host().requestClose();
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

beforeEach(() => installHostDouble());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__VREL_IPC__;
  delete window.__hostDouble;
});

describe('the window close request', () => {
  it('closes at once with nothing unsaved and no running save', async () => {
    setup(3);
    await flush();
    await requestWindowClose();
    expect(host().destroyed).toBe(true);
  });

  it.each([
    { count: 5, dirty: [0, 2, 4], rows: ['文档1.docx', '文档3.docx', '文档5.docx'] },
    { count: 7, dirty: [0, 1, 2, 3, 4, 5, 6], rows: ['文档1.docx', '文档2.docx', '文档3.docx', '文档4.docx', '文档5.docx', '文档6.docx', '文档7.docx'] },
  ])('with $dirty.length unsaved of $count it asks about exactly those, in list order', async ({ count, dirty, rows }) => {
    const { result } = setup(count, dirty);
    await flush();
    await requestWindowClose();
    expect(host().destroyed).toBe(false);
    expect(result.current.closeDialog?.scope).toBe('window');
    expect(result.current.closeDialog?.documents.map((document) => document.name)).toEqual(rows);
  });

  it('refuses with a notice while a save runs', async () => {
    const { result, views } = setup(2, [1]);
    await flush();
    const pending = deferred<FileSessionSaveResult>();
    views[1].nextSave = () => pending.promise;
    act(() => result.current.requestSave('doc-2'));
    await requestWindowClose();
    expect(host().destroyed).toBe(false);
    expect(result.current.notice?.message).toBe('文档正在保存，请保存完成后再退出');
    expect(result.current.closeDialog).toBeNull();
    await act(async () => pending.resolve(saved('doc-2')));
  });

  it('a close request while the dialog is open changes nothing', async () => {
    const { result } = setup(2, [0]);
    await flush();
    await requestWindowClose();
    const before = result.current.closeDialog;
    await requestWindowClose();
    expect(result.current.closeDialog).toEqual(before);
    expect(result.current.notice).toBeNull();
    expect(host().destroyed).toBe(false);
  });

  it('reports a failed registration and asks nothing', async () => {
    const bridge = window.__VREL_IPC__!;
    bridge.listen = () => Promise.reject({ code: 'event_unavailable', message: '' });
    const { reportError } = setup(1, [0]);
    await flush();
    expect(reportError).toHaveBeenCalledWith({ code: 'event_unavailable', message: '' }, '无法启用未保存文档退出保护。');
  });

  it('removes its handler when it goes away, also when registration finishes late', async () => {
    const first = setup(1);
    await flush();
    expect(host().closeListeners()).toBe(1);
    first.unmount();
    expect(host().closeListeners()).toBe(0);

    const late = setup(1);
    late.unmount();
    await flush();
    expect(host().closeListeners()).toBe(0);
  });
});

describe('save and close in the window scope', () => {
  it('saves every unsaved document with progress, then destroys the window', async () => {
    const { result, views } = setup(4, [0, 1, 3]);
    await flush();
    await requestWindowClose();
    const progress: string[] = [];
    const gates = views.map(() => deferred<FileSessionSaveResult>());
    views.forEach((view, i) => (view.nextSave = () => gates[i].promise));
    let done!: Promise<void>;
    act(() => {
      done = result.current.saveAndClose();
    });
    for (const index of [0, 1, 3]) {
      const { current, total } = result.current.closeDialog!.progress!;
      progress.push(`${current}/${total}`);
      expect(result.current.closeDialog?.busy).toBe(true);
      await act(async () => gates[index].resolve(saved(views[index].id)));
    }
    await act(() => done);
    expect(progress).toEqual(['1/3', '2/3', '3/3']);
    expect(views.map((view) => view.saves)).toEqual([1, 1, 0, 1]);
    expect(host().destroyed).toBe(true);
  });

  it('stops at the failing save, keeps the earlier one saved, and a retry saves the rest', async () => {
    const { result, views } = setup(3, [0, 1, 2]);
    await flush();
    await requestWindowClose();
    views[1].nextSave = () => Promise.reject({ code: 'fingerprint_mismatch', message: '文档已被其他程序修改。' });
    await act(() => result.current.saveAndClose());
    expect(views.map((view) => view.saves)).toEqual([1, 1, 0]);
    expect(host().destroyed).toBe(false);
    expect(result.current.closeDialog).toMatchObject({ busy: false, progress: null, error: '文档已被其他程序修改。' });
    expect(result.current.closeDialog?.documents.map((document) => document.id)).toEqual(['doc-2', 'doc-3']);

    const progress: string[] = [];
    const gate2 = deferred<FileSessionSaveResult>();
    const gate3 = deferred<FileSessionSaveResult>();
    views[1].nextSave = () => gate2.promise;
    views[2].nextSave = () => gate3.promise;
    let done!: Promise<void>;
    act(() => {
      done = result.current.saveAndClose();
    });
    await flush();
    progress.push(`${result.current.closeDialog!.progress!.current}/${result.current.closeDialog!.progress!.total}`);
    await act(async () => gate2.resolve(saved('doc-2')));
    progress.push(`${result.current.closeDialog!.progress!.current}/${result.current.closeDialog!.progress!.total}`);
    await act(async () => gate3.resolve(saved('doc-3')));
    await act(() => done);
    // The first, already clean, is passed over without a save but still counted.
    expect(progress).toEqual(['2/3', '3/3']);
    expect(views.map((view) => view.saves)).toEqual([1, 2, 1]);
    expect(host().destroyed).toBe(true);
  });

  it.each([
    ['without a message of its own', new Error(''), '部分文档保存失败，应用仍保持打开。'],
    ['refused by the registry', 'not-ready', '文档尚未加载完成。'],
  ])('a failure %s shows in the dialog', async (_what, failure, shown) => {
    const { result, views } = setup(2, [0, 1]);
    await flush();
    await requestWindowClose();
    if (failure === 'not-ready') views[0].ready = false;
    else views[0].nextSave = () => Promise.reject(failure);
    await act(() => result.current.saveAndClose());
    expect(result.current.closeDialog?.error).toBe(shown);
    expect(host().destroyed).toBe(false);
  });

  it('starts only once however often it is pressed', async () => {
    const { result, views } = setup(1, [0]);
    await flush();
    await requestWindowClose();
    const gate = deferred<FileSessionSaveResult>();
    views[0].nextSave = () => gate.promise;
    let done!: Promise<void>;
    act(() => {
      done = result.current.saveAndClose();
      void result.current.saveAndClose();
      void result.current.discardAndClose();
      result.current.cancelClose();
    });
    expect(result.current.closeDialog?.busy).toBe(true);
    await act(async () => gate.resolve(saved('doc-1')));
    await act(() => done);
    expect(views[0].saves).toBe(1);
    expect(host().destroyed).toBe(true);
  });

  it('"不保存并退出" destroys the window without saving', async () => {
    const { result, views, closeDocument } = setup(2, [0, 1]);
    await flush();
    await requestWindowClose();
    await act(() => result.current.discardAndClose());
    expect(host().destroyed).toBe(true);
    expect(views.map((view) => view.saves)).toEqual([0, 0]);
    expect(closeDocument).not.toHaveBeenCalled();
  });

  it('a failing destroy keeps the dialog with its error', async () => {
    const { result } = setup(1, [0]);
    await flush();
    await requestWindowClose();
    host().failNext('window|destroy', '');
    await act(() => result.current.discardAndClose());
    expect(result.current.closeDialog?.error).toBe('关闭文档失败，请重试。');
    expect(result.current.closeDialog?.busy).toBe(false);
  });

  it('a failing destroy after every document saved leaves no request behind', async () => {
    const { result, views, closeDocument, reportError } = setup(2, [0]);
    await flush();
    await requestWindowClose();
    host().failNext('window|destroy', { code: 'window_unavailable', message: '' });
    await act(() => result.current.saveAndClose());
    expect(views[0].saves).toBe(1);
    expect(host().destroyed).toBe(false);
    expect(result.current.closeDialog).toBeNull();
    expect(reportError).toHaveBeenCalledWith({ code: 'window_unavailable', message: '' }, '应用关闭失败。');
    // Neither a tab close nor Ctrl+S is held back by a request nobody sees.
    act(() => result.current.requestCloseDocument('doc-2'));
    expect(closeDocument).toHaveBeenCalledWith('doc-2');
    const event = new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true, cancelable: true });
    act(() => {
      document.body.dispatchEvent(event);
    });
    expect(result.current.notice?.message).toBe('“文档1.docx”没有未保存的更改');
    // A later close request is answered again.
    await requestWindowClose();
    expect(host().destroyed).toBe(true);
  });
});

describe('closing one tab', () => {
  it('closes a clean document at once', async () => {
    const { result, closeDocument } = setup(2);
    act(() => result.current.requestCloseDocument('doc-2'));
    expect(closeDocument).toHaveBeenCalledWith('doc-2');
    expect(result.current.closeDialog).toBeNull();
  });

  it('asks about an unsaved one in the document scope; "不保存" closes without saving', async () => {
    const { result, views, closeDocument } = setup(2, [1]);
    act(() => result.current.requestCloseDocument('doc-2'));
    expect(closeDocument).not.toHaveBeenCalled();
    expect(result.current.closeDialog).toMatchObject({ scope: 'document', documents: [{ id: 'doc-2' }] });
    await act(() => result.current.discardAndClose());
    expect(closeDocument).toHaveBeenCalledWith('doc-2');
    expect(views[1].saves).toBe(0);
    expect(result.current.closeDialog).toBeNull();
  });

  it('"保存并关闭" saves and then closes the tab', async () => {
    const { result, views, closeDocument } = setup(2, [0]);
    act(() => result.current.requestCloseDocument('doc-1'));
    await act(() => result.current.saveAndClose());
    expect(views[0].saves).toBe(1);
    expect(closeDocument).toHaveBeenCalledWith('doc-1');
    expect(result.current.closeDialog).toBeNull();
  });

  it.each([
    [{ code: 'io_error', message: '写入 DOCX 失败：拒绝访问' }, '写入 DOCX 失败：拒绝访问'],
    [{ code: 'io_error', message: '' }, '文档保存失败，页面仍保持打开。'],
  ])('a failed save keeps the tab and the dialog: %j', async (failure, shown) => {
    const { result, views, closeDocument } = setup(1, [0]);
    act(() => result.current.requestCloseDocument('doc-1'));
    views[0].nextSave = () => Promise.reject(failure);
    await act(() => result.current.saveAndClose());
    expect(closeDocument).not.toHaveBeenCalled();
    expect(result.current.closeDialog).toMatchObject({ scope: 'document', error: shown, busy: false });
  });

  it('while the document saves it only shows a notice', async () => {
    const { result, views, closeDocument } = setup(1, [0]);
    const gate = deferred<FileSessionSaveResult>();
    views[0].nextSave = () => gate.promise;
    act(() => result.current.requestSave('doc-1'));
    act(() => result.current.requestCloseDocument('doc-1'));
    expect(result.current.notice?.message).toBe('正在保存“文档1.docx”，请稍候');
    expect(closeDocument).not.toHaveBeenCalled();
    expect(result.current.closeDialog).toBeNull();
    await act(async () => gate.resolve(saved('doc-1')));
  });

  it('cancel clears the request and its error', async () => {
    const { result, views } = setup(1, [0]);
    act(() => result.current.requestCloseDocument('doc-1'));
    views[0].nextSave = () => Promise.reject(new Error('失败'));
    await act(() => result.current.saveAndClose());
    act(() => result.current.cancelClose());
    expect(result.current.closeDialog).toBeNull();
    act(() => result.current.requestCloseDocument('doc-1'));
    expect(result.current.closeDialog?.error).toBeNull();
  });
});

describe('saving and notices', () => {
  function keyDown(init: KeyboardEventInit) {
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    act(() => {
      document.body.dispatchEvent(event);
    });
    return event;
  }

  it.each([
    { name: 'Ctrl+S', init: { key: 's', ctrlKey: true }, saves: true },
    { name: 'Cmd+S', init: { key: 's', metaKey: true }, saves: true },
    { name: 'Ctrl+S with Caps Lock', init: { key: 'S', ctrlKey: true }, saves: true },
    { name: 'Ctrl+Shift+S', init: { key: 'S', ctrlKey: true, shiftKey: true }, saves: false },
    { name: 'Ctrl+Alt+S', init: { key: 's', ctrlKey: true, altKey: true }, saves: false },
    { name: 'plain s', init: { key: 's' }, saves: false },
  ])('$name', async ({ init, saves }) => {
    const { result, views } = setup(1, [0]);
    const event = keyDown(init);
    await flush();
    expect(event.defaultPrevented).toBe(saves);
    expect(views[0].saves).toBe(saves ? 1 : 0);
    expect(result.current.notice?.message ?? null).toBe(saves ? '“文档1.docx”已保存' : null);
  });

  it('Ctrl+S on a clean document says so', () => {
    const { result } = setup(1);
    expect(keyDown({ key: 's', ctrlKey: true }).defaultPrevented).toBe(true);
    expect(result.current.notice).toMatchObject({ message: '“文档1.docx”没有未保存的更改', tone: 'info' });
  });

  it('Ctrl+S with no open document is not intercepted', () => {
    setup(0);
    expect(keyDown({ key: 's', ctrlKey: true }).defaultPrevented).toBe(false);
  });

  it('Ctrl+S while the dialog is open saves nothing', async () => {
    const { result, views } = setup(1, [0]);
    act(() => result.current.requestCloseDocument('doc-1'));
    const event = keyDown({ key: 's', ctrlKey: true });
    await flush();
    expect(event.defaultPrevented).toBe(true);
    expect(views[0].saves).toBe(0);
  });

  it('a repeat while the save runs only shows the saving notice', async () => {
    const { result, views } = setup(1, [0]);
    const gate = deferred<FileSessionSaveResult>();
    views[0].nextSave = () => gate.promise;
    keyDown({ key: 's', ctrlKey: true });
    keyDown({ key: 's', ctrlKey: true, repeat: true });
    expect(result.current.notice).toMatchObject({ message: '正在保存“文档1.docx”…', tone: 'info' });
    await act(async () => gate.resolve(saved('doc-1')));
    expect(views[0].saves).toBe(1);
    expect(result.current.notice).toMatchObject({ message: '“文档1.docx”已保存', tone: 'success' });
  });

  it.each([
    ['not yet loaded', 'not-ready', '文档尚未加载完成。'],
    ['failing with its own message', { code: 'io_error', message: '写入 DOCX 失败：磁盘已满' }, '写入 DOCX 失败：磁盘已满'],
  ])('a save request for a document %s reports to the workspace', async (_what, failure, shown) => {
    const { result, views, reportError } = setup(1, [0]);
    if (failure === 'not-ready') views[0].ready = false;
    else views[0].nextSave = () => Promise.reject(failure);
    await act(async () => {
      result.current.requestSave('doc-1');
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    const [error, fallback] = reportError.mock.calls[0];
    expect(error instanceof Error ? error.message : (error as { message: string }).message).toBe(shown);
    expect(fallback).toBe(failure === 'not-ready' ? '暂时无法保存文档。' : '文档保存失败。');
  });

  it('a second notice replaces the first and lives a full 2,200 ms', () => {
    vi.useFakeTimers();
    const { result } = setup(2);
    act(() => result.current.requestSave('doc-1'));
    const first = result.current.notice!;
    act(() => vi.advanceTimersByTime(1500));
    act(() => result.current.requestSave('doc-2'));
    const second = result.current.notice!;
    expect(second.id).toBe(first.id + 1);
    expect(second.message).toBe('“文档2.docx”没有未保存的更改');
    act(() => vi.advanceTimersByTime(2199));
    expect(result.current.notice).toBe(second);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current.notice).toBeNull();
  });

  it('onDirtyChange keeps the set as it is when it already agrees', () => {
    const { result } = setup(2, [0]);
    const before = result.current.dirtyDocumentIds;
    act(() => result.current.onDirtyChange('doc-1', true));
    act(() => result.current.onDirtyChange('doc-2', false));
    expect(result.current.dirtyDocumentIds).toBe(before);
    act(() => result.current.onDirtyChange('doc-1', false));
    expect([...result.current.dirtyDocumentIds]).toEqual([]);
  });

  it('forgets the unsaved mark of a document that closed', () => {
    const { result, rerender, documents, closeDocument, reportError } = setup(2, [0, 1]);
    rerender({ documents: documents.slice(1), activeId: 'doc-2', closeDocument, reportError });
    expect([...result.current.dirtyDocumentIds]).toEqual(['doc-2']);
  });
});
