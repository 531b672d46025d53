import { act } from '@testing-library/react';
import type { FileSessionSaveResult } from '../documents/fileSessionApi';
import { deferred } from '../tests/deferred';
import { flush, host, requestWindowClose, saved, setup, useHostDoubleForEachTest } from '../tests/guardedWindow';

useHostDoubleForEachTest();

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

