import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, test, vi } from 'vitest';
import type { DocumentState, EngineModules, EngineOptions, EngineUi, FontsChangedPayload, SearchMatch, ZoomState } from '../document-engine';
import { accountLabel, searchCountText, searchKeyAction, type DocumentAuthState } from './DocumentToolbar';
import { DocumentView } from './DocumentView';
import type { OpenDocument } from './fileSessionApi';
import type { DocumentLifecycleHandle } from './lifecycleRegistry';
import type { SuperDocControllerServices } from './SuperDocController.types';
import { docxPackage, paragraph } from '../tests/docxPackage';

describe('search count', () => {
  const s = (searchPending: boolean, searchTotal: number, searchIndex: number) => ({ searchPending, searchTotal, searchIndex });
  test.each([
    ['blank box', s(false, 12, 2), '  ', ''],
    ['debounce running', s(true, 0, -1), 'abc', '搜索中'],
    ['twelve matches, none active', s(false, 12, -1), 'abc', '12 项'],
    ['third of twelve', s(false, 12, 2), 'abc', '3 / 12'],
    ['no match', s(false, 0, -1), 'abc', '无结果'],
  ])('%s', (_name, state, box, text) => {
    expect(searchCountText(state, box)).toBe(text);
  });
});

describe('search keys', () => {
  test.each<[string, { key: string; shiftKey: boolean; isComposing?: boolean }, string, boolean, string | null]>([
    ['Escape clears a blank box too', { key: 'Escape', shiftKey: false }, '', false, 'clear'],
    ['Enter in a blank box does nothing', { key: 'Enter', shiftKey: false }, '  ', false, null],
    ['Enter is next', { key: 'Enter', shiftKey: false }, 'a', false, 'next'],
    ['Shift+Enter is previous', { key: 'Enter', shiftKey: true }, 'a', false, 'previous'],
    ['other keys do nothing', { key: 'a', shiftKey: false }, 'a', false, null],
    ['nothing while the view composes', { key: 'Enter', shiftKey: false }, 'a', true, null],
    ['nothing while the key event composes', { key: 'Escape', shiftKey: false, isComposing: true }, 'a', false, null],
  ])('%s', (_name, key, text, composing, action) => {
    expect(searchKeyAction(key, text, composing)).toBe(action);
  });
});

describe('account label', () => {
  test.each<[DocumentAuthState, string]>([
    [{ status: 'authenticated', user: { displayName: '王五', phone: '138', email: 'a@b' } }, 'Vrel 账号：王五'],
    [{ status: 'authenticated', user: { displayName: ' ', phone: '13800000000', email: null } }, 'Vrel 账号：13800000000'],
    [{ status: 'authenticated', user: { email: 'a@example.com' } }, 'Vrel 账号：a@example.com'],
    [{ status: 'authenticated', user: null }, 'Vrel 账号：已登录'],
    [{ status: 'restoring', user: null }, '正在恢复 Vrel 账号'],
    [{ status: 'offline', user: { displayName: 'x' } }, 'Vrel 账号暂时离线'],
    [{ status: 'loggedOut', user: null }, '登录 Vrel 账号'],
  ])('%j', (auth, label) => {
    expect(accountLabel(auth)).toBe(label);
  });
});

const openDocument: OpenDocument = {
  id: 's1',
  sessionId: 's1',
  path: '/tmp/报告.docx',
  name: '报告.docx',
  size: 4,
  fingerprint: 'f0',
  modifiedUnixMs: 1,
};

// An engine that keeps a zoom, reports it to its observers and finds twelve matches.
function fakeEngine() {
  let zoom: ZoomState = { mode: 'manual', value: 100, fitZoom: null, min: 25, max: 200, metrics: null };
  let documentState: DocumentState = { ready: false, mode: 'viewing', dirty: false };
  const zoomListeners = new Set<(z: ZoomState) => void>();
  const documentListeners = new Set<(d: DocumentState) => void>();
  const searches: string[] = [];
  const navigated: string[] = [];
  let exportedBytes: Uint8Array = new Uint8Array([1]);
  const matches: SearchMatch[] = Array.from({ length: 12 }, (_, i) => ({ from: i, to: i + 1, text: 'x', id: `m${i}`, ranges: [], trackerIds: [] }));
  const setZoom = (patch: Partial<ZoomState>) => {
    zoom = { ...zoom, ...patch };
    zoomListeners.forEach((l) => l(zoom));
  };
  const ui: EngineUi = {
    selection: {
      getSnapshot: () => ({ empty: true, target: null, selectionTarget: null, tableTarget: null, activeMarks: [], activeCommentIds: [], activeChangeIds: [], quotedText: '' }),
      observe: () => () => {},
      capture: () => null,
      getRects: () => [],
      getAnchorRect: () => null,
      restore: () => ({ success: true }),
      selectTableSelection: () => false,
      selectTable: () => false,
    },
    viewport: { getHost: () => null, getScrollContainer: () => null, contextAt: () => null },
    zoom: {
      getSnapshot: () => zoom,
      observe: (l) => (zoomListeners.add(l), l(zoom), () => zoomListeners.delete(l)),
      set: (value) => setZoom({ value, mode: 'manual' }),
      setMode: (mode) => setZoom({ mode, value: mode === 'fit-width' ? 87 : zoom.value }),
    },
    document: {
      getSnapshot: () => documentState,
      observe: (l) => (documentListeners.add(l), l(documentState), () => documentListeners.delete(l)),
      subscribe: () => () => {},
      extract: () => ({ revision: '0', blocks: [], comments: [], trackedChanges: [] }),
      materializeEntity: () => {
        throw new Error('unused');
      },
      export: async () => new Blob([exportedBytes as BlobPart]),
    },
    createScope: () => {
      const teardowns: (() => void)[] = [];
      return { destroyed: false, add: (fn) => teardowns.push(fn), on: () => {}, child: () => ui.createScope(), destroy: () => teardowns.forEach((fn) => fn()) };
    },
    destroy: () => {},
  };
  let options: EngineOptions | null = null;
  const modules: EngineModules = {
    createEngine: (given) => {
      options = given;
      const selector = given.selector;
      if (selector instanceof HTMLElement) selector.append(document.createElement('div'));
      return {
        search: (q) => (searches.push(q), matches),
        clearSearch: () => true,
        goToSearchResult: (m) => (navigated.push(m.id), true),
        scrollToSearchResult: async () => true,
        contains: () => false,
        destroy: () => {},
      };
    },
    createEngineUi: () => ui,
  };
  return {
    modules,
    options: () => options!,
    searches,
    navigated,
    setZoom,
    /** The document ready, its first page painted unless it was already (`paint: false`: not yet). */
    ready({ paint = true } = {}) {
      if (paint) this.paint();
      documentState = { ...documentState, ready: true };
      documentListeners.forEach((l) => l(documentState));
    },
    /** A page painted into the engine's element, as the engine paints one. */
    paint() {
      const selector = options?.selector;
      if (!(selector instanceof HTMLElement) || selector.querySelector('.superdoc-page')) return;
      const page = document.createElement('div');
      page.className = 'superdoc-page';
      selector.append(page);
    },
    dirty(dirty: boolean) {
      documentState = { ...documentState, dirty };
      documentListeners.forEach((l) => l(documentState));
    },
    exportAs(bytes: Uint8Array) {
      exportedBytes = bytes;
    },
  };
}

function renderView(overrides: Partial<SuperDocControllerServices> = {}) {
  const engine = fakeEngine();
  const services: Partial<SuperDocControllerServices> = {
    loadEngine: async () => engine.modules,
    loadBundledFonts: async () => ({}),
    loadSystemFonts: async () => [],
    readFileSession: async () => new Uint8Array([0x50, 0x4b, 3, 4]),
    checkPackage: async () => null,
    ...overrides,
  };
  const handles: (DocumentLifecycleHandle | null)[] = [];
  const dirty: boolean[] = [];
  const saveRequests: string[] = [];
  const onOpenAccount = vi.fn();
  const view = render(
    <DocumentView
      document={openDocument}
      services={services}
      onSaved={() => {}}
      onError={() => {}}
      onDirtyChange={(_id, value) => dirty.push(value)}
      onLifecycleChange={(_id, handle) => handles.push(handle)}
      onSaveRequest={(id) => saveRequests.push(id)}
      authState={{ status: 'authenticated', user: null }}
      onOpenAccount={onOpenAccount}
    />,
  );
  const wheel = (init: WheelEventInit) => {
    const event = new WheelEvent('wheel', { bubbles: true, cancelable: true, ...init });
    act(() => {
      view.container.querySelector('.documentMount')!.dispatchEvent(event);
    });
    return event;
  };
  return { engine, view, handles, dirty, saveRequests, onOpenAccount, wheel };
}

const zoomValue = () => screen.getByTitle('适合页面宽度');

describe('DocumentView', () => {
  test('before ready: overlay, disabled controls; Ctrl+wheel is stopped but does not zoom', async () => {
    const t = renderView();
    await act(async () => {});
    expect(screen.getByText('正在打开文档')).toBeInTheDocument();
    expect(screen.getByLabelText('缩小')).toBeDisabled();
    expect(screen.getByLabelText('在文档中查找')).toBeDisabled();
    expect(screen.getByLabelText('Vrel 账号：已登录')).toBeEnabled();
    expect(screen.getByLabelText('报告.docx 文档视图')).toHaveAttribute('data-superdoc-host', 'true');
    const event = t.wheel({ ctrlKey: true, deltaY: -100 });
    expect(event.defaultPrevented).toBe(true);
    expect(zoomValue()).toHaveTextContent('100%');
    expect(t.handles).toHaveLength(1);
    expect(t.handles[0]!.getSnapshot()).toEqual({ ready: false, dirty: false, saving: false });
  });

  test('the overlay stays until the first page is painted; pages painted before ready: the toolbar says the document is still opening', async () => {
    const t = renderView();
    await act(async () => {});
    expect(screen.getByText('正在打开文档').closest('.documentOverlay')).not.toBeNull();
    // a long document's first pages, painted while the rest still opens
    await act(async () => t.engine.paint());
    const note = screen.getByRole('status', { name: '' });
    expect(note).toHaveTextContent('正在打开文档');
    expect(note.closest('.documentToolbar')).not.toBeNull();
    expect(document.querySelector('.documentOverlay')).toBeNull();
    expect(screen.getByLabelText('缩小')).toBeDisabled();
    expect(screen.getByLabelText('在文档中查找')).toBeDisabled();
    expect(screen.getByLabelText('打开文档助手')).toBeDisabled();
    expect(screen.getByLabelText('保存')).toBeDisabled();
    act(() => t.engine.ready());
    expect(screen.queryByText('正在打开文档')).toBeNull();
    expect(screen.getByLabelText('在文档中查找')).toBeEnabled();
  });

  test('ready before the first page is painted: the overlay stays until it is, or until the page count comes', async () => {
    const t = renderView();
    await act(async () => {});
    act(() => t.engine.ready({ paint: false }));
    expect(screen.getByText('正在打开文档').closest('.documentOverlay')).not.toBeNull();
    expect(document.querySelector('.toolbarOpening')).toBeNull();
    await act(async () => t.engine.paint());
    expect(screen.queryByText('正在打开文档')).toBeNull();
  });

  test('zoom buttons and Ctrl+wheel step by 10 within 25..200; fit-width shows 适宽', async () => {
    const t = renderView();
    await act(async () => {});
    act(() => t.engine.ready());
    expect(screen.queryByText('正在打开文档')).toBeNull();
    fireEvent.click(screen.getByLabelText('放大'));
    expect(zoomValue()).toHaveTextContent('110%');
    t.wheel({ ctrlKey: true, deltaY: 120 });
    t.wheel({ metaKey: true, deltaY: 120 });
    expect(zoomValue()).toHaveTextContent('90%');
    expect(t.wheel({ deltaY: 120 }).defaultPrevented).toBe(false);
    expect(t.wheel({ ctrlKey: true, deltaY: 0 }).defaultPrevented).toBe(false);

    act(() => t.engine.setZoom({ value: 200 }));
    expect(screen.getByLabelText('放大')).toBeDisabled();
    t.wheel({ ctrlKey: true, deltaY: -120 });
    expect(zoomValue()).toHaveTextContent('200%');
    act(() => t.engine.setZoom({ value: 25 }));
    expect(screen.getByLabelText('缩小')).toBeDisabled();

    fireEvent.click(zoomValue());
    expect(zoomValue()).toHaveTextContent('适宽');
    fireEvent.click(screen.getByLabelText('缩小'));
    expect(zoomValue()).toHaveTextContent('77%');
  });

  test('search: debounce, count, stepping with Enter, Escape clears; a composition searches only at its end', async () => {
    vi.useFakeTimers();
    try {
      const t = renderView();
      await act(async () => {});
      act(() => t.engine.ready());
      const box = screen.getByLabelText('在文档中查找') as HTMLInputElement;
      const count = () => t.view.container.querySelector('.toolbarSearchCount')!;

      fireEvent.compositionStart(box);
      fireEvent.change(box, { target: { value: 'ni' } });
      act(() => void vi.advanceTimersByTime(500));
      expect(t.engine.searches).toEqual([]);
      fireEvent.compositionEnd(box, { target: { value: '你' } });
      expect(count()).toHaveTextContent('搜索中');
      act(() => void vi.advanceTimersByTime(200));
      expect(t.engine.searches).toEqual(['你']);
      expect(count()).toHaveTextContent('12 项');

      fireEvent.change(box, { target: { value: 'x' } });
      act(() => void vi.advanceTimersByTime(200));
      for (let i = 0; i < 3; i += 1) fireEvent.keyDown(box, { key: 'Enter' });
      expect(count()).toHaveTextContent('3 / 12');
      fireEvent.keyDown(box, { key: 'Enter', shiftKey: true });
      expect(count()).toHaveTextContent('2 / 12');
      fireEvent.click(screen.getByLabelText('上一个匹配项'));
      fireEvent.click(screen.getByLabelText('上一个匹配项'));
      expect(count()).toHaveTextContent('12 / 12');
      expect(count()).toHaveAttribute('data-visible', 'true');

      fireEvent.keyDown(box, { key: 'Escape' });
      expect(box.value).toBe('');
      expect(count()).toHaveTextContent('');
      expect(screen.queryByLabelText('清除搜索')).toBeNull();
      expect(screen.getByLabelText('下一个匹配项')).toBeDisabled();
    } finally {
      vi.useRealTimers();
    }
  });

  test('unsaved flag, save request, account and assistant buttons, and unmount', async () => {
    const t = renderView();
    await act(async () => {});
    act(() => t.engine.ready());
    act(() => t.engine.dirty(true));
    expect(t.dirty).toEqual([false, true]);
    expect(screen.getByLabelText('保存（有未保存的更改）')).toHaveAttribute('data-dirty', 'true');
    fireEvent.click(screen.getByLabelText('保存（有未保存的更改）'));
    expect(t.saveRequests).toEqual(['s1']);
    fireEvent.click(screen.getByLabelText('Vrel 账号：已登录'));
    expect(t.onOpenAccount).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('complementary', { name: '文档助手' })).toBeNull();
    fireEvent.click(screen.getByLabelText('打开文档助手'));
    const toolbar = within(screen.getByLabelText('文档工具栏'));
    expect(toolbar.getByLabelText('关闭文档助手')).toHaveAttribute('data-active', 'true');
    expect(screen.getByRole('complementary', { name: '文档助手' })).toBeInTheDocument();
    fireEvent.click(toolbar.getByLabelText('关闭文档助手'));
    expect(screen.queryByRole('complementary', { name: '文档助手' })).toBeNull();
    fireEvent.click(toolbar.getByLabelText('打开文档助手'));
    // the panel's own close button hides it as well, and the toolbar follows
    fireEvent.click(within(screen.getByRole('complementary', { name: '文档助手' })).getByTitle('关闭'));
    expect(toolbar.getByLabelText('打开文档助手')).not.toHaveAttribute('data-active');
    expect(t.handles[0]!.getSnapshot()).toEqual({ ready: true, dirty: true, saving: false });

    const mount = t.view.container.querySelector('.documentMount')!;
    t.view.unmount();
    expect(t.handles.at(-1)).toBeNull();
    expect(t.dirty.at(-1)).toBe(false);
    expect(mount.childElementCount).toBe(0);
  });
});

describe('DocumentView notices', () => {
  test('a failed read shows the failure screen with the host message', async () => {
    renderView({ readFileSession: async () => Promise.reject({ code: 'io_error', message: '打开 DOCX 失败：文件已被移动。' }) });
    await act(async () => {});
    expect(screen.getByRole('alert')).toHaveTextContent('文档打开失败');
    expect(screen.getByRole('alert')).toHaveTextContent('打开 DOCX 失败：文件已被移动。');
    expect(screen.getByLabelText('保存')).toBeDisabled();
  });

  test('an engine exception after ready shows the bottom notice; the document stays on screen and saveable', async () => {
    const file = docxPackage(paragraph('the first ', 'one', ' here'));
    const saveFileSession = vi.fn(async () => ({ sessionId: 's1', path: openDocument.path, size: 4, fingerprint: 'f1', modifiedUnixMs: 2, unchanged: false }));
    const t = renderView({ readFileSession: async () => file, saveFileSession });
    t.engine.exportAs(file);
    await act(async () => {});
    act(() => t.engine.ready());
    act(() => t.engine.dirty(true));
    // The engine sends no document state after its fault: nothing changed.
    act(() => t.engine.options().onException?.({ error: {} }));
    const notice = t.view.container.querySelector('.documentNotice');
    expect(notice).toHaveTextContent('SuperDoc 处理文档时发生错误。');
    expect(screen.queryByText('文档打开失败')).toBeNull();
    expect(t.view.container.querySelector('.documentView')).toHaveAttribute('data-status', 'ready');
    expect(screen.getByLabelText('保存（有未保存的更改）')).toBeEnabled();
    const handle = t.handles.filter(Boolean).pop()!;
    expect(handle.getSnapshot()).toEqual({ ready: true, dirty: true, saving: false });
    await act(async () => {
      await handle.save();
    });
    expect(saveFileSession).toHaveBeenCalledTimes(1);
    expect(handle.getSnapshot()).toMatchObject({ ready: true, saving: false });
  });

  test('an export that would lose text is not saved: the user reads why and the document stays unsaved', async () => {
    const saveFileSession = vi.fn();
    const t = renderView({
      readFileSession: async () => docxPackage(paragraph('the first ', 'one', ' here')),
      saveFileSession,
    });
    await act(async () => {});
    act(() => t.engine.ready());
    act(() => t.engine.dirty(true));
    t.engine.exportAs(docxPackage(paragraph('the first ', ' here')));
    const handle = t.handles.filter(Boolean).pop()!;
    let failure: unknown = null;
    await act(async () => {
      await handle.save().catch((error: unknown) => (failure = error));
    });
    expect(String(failure)).toContain('保存已取消：导出的文档会丢失原文内容。文件没有写入，更改仍保留在打开的文档中，可以撤销。');
    expect(saveFileSession).not.toHaveBeenCalled();
    expect(t.view.container.querySelector('.documentNotice')).toHaveTextContent('保存已取消：导出的文档会丢失原文内容。文件没有写入，更改仍保留在打开的文档中，可以撤销。');
    expect(screen.getByLabelText('保存（有未保存的更改）')).toBeEnabled();
    expect(handle.getSnapshot()).toMatchObject({ dirty: true, saving: false });
  });

  test('the font badge shows the diagnosis and marks risk', async () => {
    const t = renderView();
    await act(async () => {});
    act(() => t.engine.ready());
    expect(screen.queryByText('字体')).toBeNull();
    const payload: FontsChangedPayload = {
      version: 1,
      source: 'layout',
      documentFonts: ['仿宋_GB2312'],
      resolutions: [{ logicalFamily: '仿宋_GB2312', physicalFamily: '仿宋', reason: 'custom_mapping', loadStatus: 'loaded', exportFamily: '仿宋_GB2312', missing: false }],
      missingFonts: [],
      loadSummary: { loaded: 1, failed: 0, timedOut: 0, fallbackUsed: 0, results: [] },
    };
    act(() => t.engine.options().onFontsChanged?.(payload));
    const badge = screen.getByText('字体');
    expect(badge).toHaveAttribute('aria-label', '有 1 种字体使用了非等宽替代，排版可能发生变化');
    expect(badge).toHaveAttribute('data-risk', 'true');
  });
});
