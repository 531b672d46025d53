import { act, renderHook, waitFor } from '@testing-library/react';
import { invoke } from '../shell/ipc';
import { useHostDouble } from '../tests/useHostDouble';
import { lostChangesNotice, RECOVERED_NOTICE, useDocuments } from './useDocuments';

const host = useHostDouble();

async function openPaths(result: { current: ReturnType<typeof useDocuments> }, ...paths: string[]) {
  for (const path of paths) {
    host().dialogAnswers.push(path);
    await act(() => result.current.openDocument());
  }
}

describe('useDocuments', () => {
  it('shows the Word open dialog and appends the opened document as the active one', async () => {
    const { result } = renderHook(() => useDocuments());
    await openPaths(result, '/docs/报告.docx');
    const dialogCall = host().calls.find((call) => call.command === 'dialog|open')!;
    expect(dialogCall.args).toEqual({
      title: '打开 Word 文档',
      filters: [{ name: 'Word 文档', extensions: ['docx'] }],
      multiple: false,
      directory: false,
    });
    expect(host().calls.find((call) => call.command === 'file_session_open')!.args).toEqual({ path: '/docs/报告.docx' });
    const [document] = result.current.documents;
    expect(document.name).toBe('报告.docx');
    expect(document.id).toBe(document.sessionId);
    expect(result.current.activeId).toBe(document.id);
    expect(result.current.activeDocument).toBe(document);
    expect(result.current.opening).toBe(false);
  });

  it('re-activates a file that is already open instead of adding a second tab', async () => {
    const { result } = renderHook(() => useDocuments());
    await openPaths(result, '/docs/a.docx', '/docs/b.docx', '/docs/a.docx');
    expect(result.current.documents.map((document) => document.name)).toEqual(['a.docx', 'b.docx']);
    expect(result.current.activeDocument?.name).toBe('a.docx');
    expect(result.current.error).toBeNull();
  });

  it.each([
    ['cancelled', null],
    ['answered with a list', ['/docs/x.docx', '/docs/y.docx']],
  ])('a dialog that is %s changes nothing and clears an earlier error', async (_what, answer) => {
    const { result } = renderHook(() => useDocuments());
    await openPaths(result, '/docs/a.docx');
    act(() => result.current.reportError(new Error('旧错误')));
    host().dialogAnswers.push(answer);
    await act(() => result.current.openDocument());
    expect(result.current.documents).toHaveLength(1);
    expect(result.current.activeDocument?.name).toBe('a.docx');
    expect(result.current.error).toBeNull();
    expect(host().calls.filter((call) => call.command === 'file_session_open')).toHaveLength(1);
  });

  it.each([
    ['the dialog fails', 'dialog|open', { code: 'dialog_failed', message: '无法显示打开文件对话框。' }, '无法显示打开文件对话框。'],
    ['the host refuses the file', 'file_session_open', { code: 'invalid_docx', message: '所选文件不是有效的 DOCX 文档。' }, '所选文件不是有效的 DOCX 文档。'],
    ['the failure has no message', 'file_session_open', { code: 'io_error', message: '' }, '文档打开失败，请重试。'],
    ['the command layer refuses with a text', 'file_session_open', 'invalid args `path`', 'invalid args `path`'],
  ])('when %s the error shows and the list stays', async (_what, command, failure, shown) => {
    const { result } = renderHook(() => useDocuments());
    await openPaths(result, '/docs/a.docx');
    host().failNext(command, failure);
    await openPaths(result, '/docs/b.docx');
    expect(result.current.error).toBe(shown);
    expect(result.current.documents.map((document) => document.name)).toEqual(['a.docx']);
    expect(result.current.activeDocument?.name).toBe('a.docx');
    expect(result.current.opening).toBe(false);
  });

  it('runs one open at a time', async () => {
    const { result } = renderHook(() => useDocuments());
    host().hold('dialog|open');
    host().dialogAnswers.push('/docs/a.docx');
    let first!: Promise<void>;
    act(() => {
      first = result.current.openDocument();
      void result.current.openDocument();
    });
    expect(result.current.opening).toBe(true);
    await act(async () => {
      host().release('dialog|open');
      await first;
    });
    expect(host().calls.filter((call) => call.command === 'dialog|open')).toHaveLength(1);
    expect(result.current.documents).toHaveLength(1);
    expect(result.current.opening).toBe(false);
  });

  const closing: { name: string; active: string; close: string; next: string | null }[] = [
    { name: 'the active middle tab hands over to its right neighbour', active: 'b.docx', close: 'b.docx', next: 'c.docx' },
    { name: 'the active last tab hands over to the new last one', active: 'c.docx', close: 'c.docx', next: 'b.docx' },
    { name: 'an inactive tab leaves the active one alone', active: 'c.docx', close: 'a.docx', next: 'c.docx' },
  ];

  it.each(closing)('closing: $name', async ({ active, close, next }) => {
    const { result } = renderHook(() => useDocuments());
    await openPaths(result, '/docs/a.docx', '/docs/b.docx', '/docs/c.docx');
    const byName = (name: string) => result.current.documents.find((document) => document.name === name)!;
    act(() => result.current.activateDocument(byName(active).id));
    const closed = byName(close);
    await act(() => result.current.closeDocument(closed.id));
    expect(host().calls.filter((call) => call.command === 'file_session_close').map((call) => call.args)).toEqual([
      { sessionId: closed.sessionId },
    ]);
    expect(result.current.documents.map((document) => document.name)).not.toContain(close);
    expect(result.current.activeDocument?.name ?? null).toBe(next);
  });

  it('closing the only document empties the list and clears the active id', async () => {
    const { result } = renderHook(() => useDocuments());
    await openPaths(result, '/docs/a.docx');
    await act(() => result.current.closeDocument(result.current.documents[0].id));
    expect(result.current.documents).toEqual([]);
    expect(result.current.activeId).toBeNull();
    expect(result.current.activeDocument).toBeNull();
  });

  it.each([
    [{ code: 'session_not_found', message: '文件会话不存在或已关闭。' }, '文件会话不存在或已关闭。'],
    [{ code: 'x', message: ' ' }, '文件会话关闭失败。'],
  ])('a failed session close still removes the tab and shows %j', async (failure, shown) => {
    const { result } = renderHook(() => useDocuments());
    await openPaths(result, '/docs/a.docx');
    host().failNext('file_session_close', failure);
    await act(() => result.current.closeDocument(result.current.documents[0].id));
    expect(result.current.documents).toEqual([]);
    expect(result.current.error).toBe(shown);
  });

  it('two closes of one document end its session once', async () => {
    const { result } = renderHook(() => useDocuments());
    await openPaths(result, '/docs/a.docx');
    const id = result.current.documents[0].id;
    await act(() => Promise.all([result.current.closeDocument(id), result.current.closeDocument(id)]));
    expect(host().calls.filter((call) => call.command === 'file_session_close')).toHaveLength(1);
    expect(result.current.error).toBeNull();
  });

  it('an unknown id changes nothing for close and activation', async () => {
    const { result } = renderHook(() => useDocuments());
    await openPaths(result, '/docs/a.docx');
    const before = result.current.documents;
    await act(() => result.current.closeDocument('nope'));
    act(() => result.current.activateDocument('nope'));
    expect(result.current.documents).toBe(before);
    expect(result.current.activeDocument?.name).toBe('a.docx');
    expect(host().calls.some((call) => call.command === 'file_session_close')).toBe(false);
  });

  it('switching tabs clears a shown error; dismissError clears it too', async () => {
    const { result } = renderHook(() => useDocuments());
    await openPaths(result, '/docs/a.docx', '/docs/b.docx');
    act(() => result.current.reportError({ code: 'io_error', message: '写入 DOCX 失败：拒绝访问' }, '文档保存失败。'));
    expect(result.current.error).toBe('写入 DOCX 失败：拒绝访问');
    act(() => result.current.activateDocument(result.current.documents[0].id));
    expect(result.current.error).toBeNull();
    act(() => result.current.reportError(null, '文档保存失败。'));
    expect(result.current.error).toBe('文档保存失败。');
    act(() => result.current.dismissError());
    expect(result.current.error).toBeNull();
  });

  describe('a page that came back', () => {
    const kept = { action: { actionId: 'act_1' }, blocks: [] };

    it('takes the sessions still open as its documents in their order, with their kept changes, and says so', async () => {
      const first = renderHook(() => useDocuments());
      await openPaths(first.result, '/docs/a.docx', '/docs/b.docx', '/docs/c.docx');
      const [a, b, c] = first.result.current.documents;
      await invoke('file_session_record_action', { sessionId: b.sessionId, actionId: 'act_1', record: kept });
      first.unmount();

      const { result } = renderHook(() => useDocuments());
      await waitFor(() => expect(result.current.documents).toHaveLength(3));
      expect(result.current.documents).toEqual([a, b, c]);
      expect(result.current.activeId).toBe(c.id);
      expect(result.current.error).toBe(RECOVERED_NOTICE);
      expect(result.current.restoreOf(a.id)).toEqual({ actions: [], complete: true });
      expect(result.current.restoreOf(b.id)).toEqual({ actions: [kept], complete: true });
      // No session is opened again.
      expect(host().calls.filter((call) => call.command === 'file_session_open')).toHaveLength(3);
    });

    it('names each document whose changes did not all come back', async () => {
      const first = renderHook(() => useDocuments());
      await openPaths(first.result, '/docs/a.docx', '/docs/b.docx');
      first.unmount();
      const { result } = renderHook(() => useDocuments());
      await waitFor(() => expect(result.current.documents).toHaveLength(2));
      const [a, b] = result.current.documents;
      act(() => result.current.reportRestored(a.id, { restored: 2, lost: false, reason: null }));
      expect(result.current.error).toBe(RECOVERED_NOTICE);
      expect(result.current.restoreOf(a.id)).toBeNull();
      act(() => result.current.reportRestored(b.id, { restored: 0, lost: true, reason: '修改前提 o1 未通过。' }));
      expect(result.current.error).toBe(RECOVERED_NOTICE + lostChangesNotice('b.docx'));
      expect(lostChangesNotice('b.docx')).toBe('“b.docx”的未保存修改未能全部恢复，未恢复的修改已丢失。');
    });

    it('a page that starts with nothing open says nothing', async () => {
      const { result } = renderHook(() => useDocuments());
      await waitFor(() => expect(host().calls.some((call) => call.command === 'file_session_list')).toBe(true));
      await act(() => Promise.resolve());
      expect(result.current.documents).toEqual([]);
      expect(result.current.error).toBeNull();
    });
  });
});
