import { act } from '@testing-library/react';
import type { FileSessionSaveResult } from './fileSessionApi';
import { deferred } from '../tests/deferred';
import { flush, saved, setup, useHostDoubleForEachTest } from '../tests/guardedWindow';

useHostDoubleForEachTest();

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
