import { fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AssistantPanel } from './AssistantPanel';
import { ChangePreview } from './ChangePreview';
import type { AssistantPanelController, AssistantPhase, PanelConversationMessage, PanelPendingAction } from './panelTypes';
import { PANEL_SIZE_STORAGE_KEY, ROOT_RESIZE_ATTRIBUTE, readStoredPanelSize } from './useAssistantPanelSize';

function controller(overrides: Partial<AssistantPanelController> = {}): AssistantPanelController {
  return {
    open: true,
    phase: 'idle',
    messages: [],
    draft: '',
    error: null,
    models: [],
    selectedModelId: '',
    modelsLoading: false,
    knowledgeBases: [],
    selectedKnowledgeBaseIds: [],
    knowledgeLoading: false,
    activeContextLabel: null,
    pendingAction: null,
    latestAction: null,
    focusVersion: 0,
    setOpen: vi.fn(),
    setDraft: vi.fn(),
    selectModel: vi.fn(),
    toggleKnowledgeBase: vi.fn(),
    clearContext: vi.fn(),
    clearConversation: vi.fn(),
    send: vi.fn(),
    stop: vi.fn(),
    confirmPendingAction: vi.fn(),
    discardPendingAction: vi.fn(),
    undoLatestAction: vi.fn(),
    ...overrides,
  };
}

const widthHandle = () => screen.getByRole('separator', { name: '调整文档助手宽度' });
const heightHandle = () => screen.getByRole('separator', { name: '调整文档助手高度' });
const cornerHandle = () => screen.getByRole('button', { name: '同时调整文档助手宽度和高度；双击恢复默认大小' });
const shownSize = () => ({ width: Number(widthHandle().getAttribute('aria-valuenow')), height: Number(heightHandle().getAttribute('aria-valuenow')) });
const storedSize = () => JSON.parse(localStorage.getItem(PANEL_SIZE_STORAGE_KEY) ?? 'null');

function setWindow(width: number, height: number) {
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: width });
  Object.defineProperty(window, 'innerHeight', { configurable: true, value: height });
}

beforeEach(() => {
  localStorage.clear();
  setWindow(1280, 1000);
  document.documentElement.style.removeProperty('--toolbar-height');
  document.documentElement.removeAttribute(ROOT_RESIZE_ATTRIBUTE);
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('stored panel size', () => {
  it.each([
    ['missing', null, { width: 320, height: 620 }],
    ['clamped into the stored bounds', '{"width":5000,"height":100}', { width: 680, height: 360 }],
    ['rounded', '{"width":400.6,"height":500.4}', { width: 401, height: 500 }],
    ['not JSON', 'not json', { width: 320, height: 620 }],
    ['an array', '[400,500]', { width: 320, height: 620 }],
    ['numbers as text', '{"width":"400","height":"500"}', { width: 320, height: 620 }],
    ['an overflowing number', '{"width":1e400,"height":500}', { width: 320, height: 620 }],
    ['null', 'null', { width: 320, height: 620 }],
  ])('%s', (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem(PANEL_SIZE_STORAGE_KEY, stored);
    expect(readStoredPanelSize()).toEqual(expected);
  });

  it('gives the default when storage refuses to be read, and a refused write loses nothing else', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    render(<AssistantPanel controller={controller()} />);
    expect(shownSize()).toEqual({ width: 320, height: 620 });
    fireEvent.keyDown(widthHandle(), { key: 'ArrowLeft' });
    expect(shownSize()).toEqual({ width: 336, height: 620 });
  });

  it('is read once per view, even while the panel is closed', () => {
    localStorage.setItem(PANEL_SIZE_STORAGE_KEY, '{"width":400,"height":500}');
    const { rerender } = render(<AssistantPanel controller={controller({ open: false })} />);
    expect(screen.queryByRole('complementary')).toBeNull();
    localStorage.setItem(PANEL_SIZE_STORAGE_KEY, '{"width":600,"height":700}');
    rerender(<AssistantPanel controller={controller({ open: true })} />);
    expect(shownSize()).toEqual({ width: 400, height: 500 });
    expect(screen.getByRole('complementary', { name: '文档助手' }).style.getPropertyValue('--ai-panel-width')).toBe('400px');
  });
});

describe('resizing', () => {
  it('clamps a drag to the live room: window width less 16, height less toolbar and 16', () => {
    setWindow(500, 700);
    document.documentElement.style.setProperty('--toolbar-height', '60px');
    render(<AssistantPanel controller={controller()} />);
    fireEvent.pointerDown(widthHandle(), { button: 0, pointerId: 7, clientX: 400, clientY: 300 });
    fireEvent.pointerMove(widthHandle(), { pointerId: 7, clientX: -600, clientY: 300 });
    expect(shownSize().width).toBe(484);
    fireEvent.pointerUp(widthHandle(), { pointerId: 7, clientX: -600, clientY: 300 });
    fireEvent.pointerDown(heightHandle(), { button: 0, pointerId: 8, clientX: 300, clientY: 600 });
    fireEvent.pointerMove(heightHandle(), { pointerId: 8, clientX: 300, clientY: -2000 });
    expect(shownSize().height).toBe(700 - 60 - 16);
    fireEvent.pointerMove(heightHandle(), { pointerId: 8, clientX: 300, clientY: 2000 });
    expect(shownSize().height).toBe(360);
    fireEvent.pointerUp(heightHandle(), { pointerId: 8 });
    expect(storedSize()).toEqual({ width: 484, height: 360 });
  });

  it('reads a missing or non-numeric toolbar height as 40', () => {
    setWindow(1000, 600);
    document.documentElement.style.setProperty('--toolbar-height', 'tall');
    render(<AssistantPanel controller={controller()} />);
    fireEvent.keyDown(heightHandle(), { key: 'ArrowUp', shiftKey: true });
    expect(shownSize().height).toBe(600 - 40 - 16);
  });

  it('lets a tiny container shrink the bounds below the usual minimum', () => {
    setWindow(200, 300);
    render(<AssistantPanel controller={controller()} />);
    fireEvent.doubleClick(cornerHandle());
    expect(shownSize()).toEqual({ width: 184, height: 244 });
    setWindow(10, 20);
    fireEvent.keyDown(cornerHandle(), { key: 'ArrowLeft' });
    expect(shownSize()).toEqual({ width: 0, height: 0 });
  });

  it('follows only the pointer that began, stores only at its end, and marks the page meanwhile', () => {
    render(<AssistantPanel controller={controller()} />);
    const panel = screen.getByRole('complementary', { name: '文档助手' });
    fireEvent.pointerDown(cornerHandle(), { button: 2, pointerId: 1, clientX: 500, clientY: 500 });
    expect(document.documentElement.hasAttribute(ROOT_RESIZE_ATTRIBUTE)).toBe(false);
    fireEvent.pointerDown(cornerHandle(), { button: 0, pointerId: 1, clientX: 500, clientY: 500 });
    expect(document.documentElement.getAttribute(ROOT_RESIZE_ATTRIBUTE)).toBe('both');
    expect(panel.dataset.resizing).toBe('true');
    fireEvent.pointerMove(cornerHandle(), { pointerId: 2, clientX: 0, clientY: 0 });
    expect(shownSize()).toEqual({ width: 320, height: 620 });
    fireEvent.pointerMove(cornerHandle(), { pointerId: 1, clientX: 450, clientY: 400 });
    expect(shownSize()).toEqual({ width: 370, height: 720 });
    expect(localStorage.getItem(PANEL_SIZE_STORAGE_KEY)).toBeNull();
    fireEvent.pointerUp(cornerHandle(), { pointerId: 2 });
    expect(document.documentElement.getAttribute(ROOT_RESIZE_ATTRIBUTE)).toBe('both');
    fireEvent.pointerCancel(cornerHandle(), { pointerId: 1 });
    expect(document.documentElement.hasAttribute(ROOT_RESIZE_ATTRIBUTE)).toBe(false);
    expect(panel.dataset.resizing).toBeUndefined();
    expect(storedSize()).toEqual({ width: 370, height: 720 });
  });

  it.each(['width', 'height'] as const)('a %s drag leaves the other dimension alone', (mode) => {
    render(<AssistantPanel controller={controller()} />);
    const handle = mode === 'width' ? widthHandle() : heightHandle();
    fireEvent.pointerDown(handle, { button: 0, pointerId: 3, clientX: 600, clientY: 600 });
    expect(document.documentElement.getAttribute(ROOT_RESIZE_ATTRIBUTE)).toBe(mode);
    fireEvent.pointerMove(handle, { pointerId: 3, clientX: 500, clientY: 500 });
    fireEvent.pointerUp(handle, { pointerId: 3 });
    expect(shownSize()).toEqual(mode === 'width' ? { width: 420, height: 620 } : { width: 320, height: 720 });
  });

  it.each([
    ['closing the panel', 'close'],
    ['unmounting the view', 'unmount'],
  ])('drops the page mark when %s mid-drag', (_name, how) => {
    const { rerender, unmount } = render(<AssistantPanel controller={controller()} />);
    fireEvent.pointerDown(widthHandle(), { button: 0, pointerId: 4, clientX: 500, clientY: 500 });
    expect(document.documentElement.getAttribute(ROOT_RESIZE_ATTRIBUTE)).toBe('width');
    if (how === 'close') rerender(<AssistantPanel controller={controller({ open: false })} />);
    else unmount();
    expect(document.documentElement.hasAttribute(ROOT_RESIZE_ATTRIBUTE)).toBe(false);
    expect(localStorage.getItem(PANEL_SIZE_STORAGE_KEY)).toBeNull();
  });

  it.each([
    ['width', 'ArrowLeft', false, { width: 336, height: 620 }],
    ['width', 'ArrowRight', true, { width: 300, height: 620 }],
    ['width', 'ArrowUp', false, { width: 320, height: 620 }],
    ['height', 'ArrowUp', true, { width: 320, height: 652 }],
    ['height', 'ArrowDown', false, { width: 320, height: 604 }],
    ['height', 'ArrowLeft', false, { width: 320, height: 620 }],
    ['both', 'ArrowLeft', true, { width: 352, height: 620 }],
    ['both', 'ArrowDown', true, { width: 320, height: 588 }],
    ['both', 'a', false, { width: 320, height: 620 }],
  ] as const)('on the %s handle, %s (shift %s) gives %o and stores it at once', (mode, key, shiftKey, expected) => {
    render(<AssistantPanel controller={controller()} />);
    const handle = mode === 'width' ? widthHandle() : mode === 'height' ? heightHandle() : cornerHandle();
    fireEvent.keyDown(handle, { key, shiftKey });
    expect(shownSize()).toEqual(expected);
    const changed = expected.width !== 320 || expected.height !== 620;
    expect(storedSize()).toEqual(changed ? expected : null);
  });

  it.each(['dblclick', 'Enter', ' '])('the corner handle resets with %s, clamped and stored', (how) => {
    localStorage.setItem(PANEL_SIZE_STORAGE_KEY, '{"width":600,"height":900}');
    setWindow(1000, 500);
    render(<AssistantPanel controller={controller()} />);
    if (how === 'dblclick') fireEvent.doubleClick(cornerHandle());
    else fireEvent.keyDown(cornerHandle(), { key: how });
    expect(shownSize()).toEqual({ width: 320, height: 500 - 40 - 16 });
    expect(storedSize()).toEqual({ width: 320, height: 444 });
  });
});

describe('composer', () => {
  it('sends on Enter outside a composition only', () => {
    const c = controller({ draft: '你好' });
    render(<AssistantPanel controller={c} />);
    const box = screen.getByRole('textbox', { name: '向文档助手提问或提出修改要求' });
    fireEvent.keyDown(box, { key: 'Enter', isComposing: true });
    fireEvent.keyDown(box, { key: 'Enter', keyCode: 229 });
    fireEvent.compositionStart(box);
    fireEvent.keyDown(box, { key: 'Enter' });
    fireEvent.compositionEnd(box);
    fireEvent.keyDown(box, { key: 'Enter', shiftKey: true });
    expect(c.send).not.toHaveBeenCalled();
    const enter = fireEvent.keyDown(box, { key: 'Enter' });
    expect(c.send).toHaveBeenCalledTimes(1);
    expect(enter).toBe(false);
  });

  it('shows the locked context in the placeholder and releases it', () => {
    const c = controller({ activeContextLabel: '第 2 段' });
    render(<AssistantPanel controller={c} />);
    expect(screen.getByRole('textbox')).toHaveAttribute('placeholder', '告诉 AI 如何处理第 2 段');
    expect(screen.getByText('第 2 段', { selector: 'strong' }).parentElement).toHaveTextContent('已锁定 第 2 段');
    fireEvent.click(screen.getByRole('button', { name: '解除当前目标锁定' }));
    expect(c.clearContext).toHaveBeenCalled();
  });

  it.each<[AssistantPhase, string, string, boolean]>([
    ['idle', '发送', 'Enter 发送，Shift+Enter 换行', true],
    ['generating', '停止生成', '正在生成', true],
    ['preparing', '正在准备', '正在准备', false],
    ['retrieving', '正在查询知识库', '正在查询知识库', false],
    ['validating', '正在校验修改', '正在校验文档修改', false],
    ['applying', '正在应用修改', '正在应用修改', false],
    ['undoing', '正在撤销修改', '正在撤销修改', false],
    ['cancelling', '正在停止', '正在停止', false],
  ])('in %s the button is "%s", the hint "%s"', (phase, label, hint, enabled) => {
    const c = controller({ phase, draft: '问题' });
    render(<AssistantPanel controller={c} />);
    const button = screen.getByRole('button', { name: label }) as HTMLButtonElement;
    expect(button).toHaveAttribute('title', label);
    expect(button.dataset.composerButton).toBe(phase === 'idle' ? 'send' : 'stop');
    expect(button.disabled).toBe(!enabled);
    expect(screen.getByText(hint, { selector: 'div' })).toBeInTheDocument();
    expect(screen.getByRole('textbox')).toHaveProperty('disabled', phase !== 'idle');
    fireEvent.click(button);
    if (phase === 'generating') expect(c.stop).toHaveBeenCalledTimes(1);
    else expect(c.stop).not.toHaveBeenCalled();
  });

  it('cannot send a blank draft; a waiting preview leaves the composer usable', () => {
    render(<AssistantPanel controller={controller({ draft: '  \n ', pendingAction: pending() })} />);
    expect(screen.getByRole('button', { name: '发送' })).toBeDisabled();
    expect(screen.getByRole('textbox')).toBeEnabled();
  });

  it('focuses the text box when opened and when asked again', () => {
    const { rerender } = render(<AssistantPanel controller={controller({ open: false })} />);
    rerender(<AssistantPanel controller={controller({ open: true })} />);
    const box = screen.getByRole('textbox');
    expect(document.activeElement).toBe(box);
    box.blur();
    rerender(<AssistantPanel controller={controller({ open: true, focusVersion: 1 })} />);
    expect(document.activeElement).toBe(box);
  });
});

describe('header and options', () => {
  it('closes, clears only when idle with messages, and lists models with their marks', () => {
    const c = controller({
      messages: [message({ id: 'u1', role: 'user', text: 'hi' })],
      selectedModelId: 'm2',
      models: [
        { id: 'm1', displayName: 'Alpha', capabilities: ['chat', 'vision'], recommended: true },
        { id: 'm2', displayName: 'Beta', capabilities: ['chat'], recommended: true },
        { id: 'm3', displayName: 'Gamma', capabilities: ['vision'], recommended: false },
        { id: 'm4', displayName: 'Delta', capabilities: [], recommended: false },
      ],
    });
    const { rerender } = render(<AssistantPanel controller={c} />);
    fireEvent.click(screen.getByRole('button', { name: '关闭文档助手' }));
    expect(c.setOpen).toHaveBeenCalledWith(false);
    fireEvent.click(screen.getByRole('button', { name: '清空当前对话' }));
    expect(c.clearConversation).toHaveBeenCalled();
    const select = screen.getByRole('combobox', { name: '选择 AI 模型' }) as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual(['Alpha（推荐，视觉）', 'Beta（推荐）', 'Gamma（视觉）', 'Delta']);
    expect(select.value).toBe('m2');
    fireEvent.change(select, { target: { value: 'm3' } });
    expect(c.selectModel).toHaveBeenCalledWith('m3');
    rerender(<AssistantPanel controller={{ ...c, phase: 'generating' }} />);
    expect(screen.getByRole('button', { name: '清空当前对话' })).toBeDisabled();
    expect(select).toBeDisabled();
  });

  it.each([
    [true, '正在读取模型'],
    [false, '暂无可用模型'],
  ])('without models (loading %s) shows "%s"', (modelsLoading, text) => {
    render(<AssistantPanel controller={controller({ modelsLoading })} />);
    const select = screen.getByRole('combobox') as HTMLSelectElement;
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([['', text]]);
    expect(select.disabled).toBe(modelsLoading);
  });

  it('lets only ready knowledge bases be chosen and counts the choice', () => {
    const c = controller({
      knowledgeBases: [
        { id: 'k1', name: '合同库', status: 'ready', documentCount: 12 },
        { id: 'k2', name: '草稿库', status: 'indexing', documentCount: 3 },
      ],
      selectedKnowledgeBaseIds: ['k1'],
    });
    render(<AssistantPanel controller={c} />);
    const summary = screen.getByText('知识库').closest('summary')!;
    expect(summary.dataset.active).toBe('true');
    expect(within(summary).getByText('1')).toBeInTheDocument();
    expect(screen.getByText('12 个文档')).toBeInTheDocument();
    expect(screen.getByText('暂不可查询')).toBeInTheDocument();
    const [ready, notReady] = screen.getAllByRole('checkbox') as HTMLInputElement[];
    expect(ready.checked).toBe(true);
    expect(notReady.disabled).toBe(true);
    fireEvent.click(ready);
    expect(c.toggleKnowledgeBase).toHaveBeenCalledWith('k1');
  });

  it.each([
    [true, '正在读取可查询知识库'],
    [false, '没有可查询的知识库'],
  ])('an empty knowledge menu while loading is %s says "%s"', (knowledgeLoading, text) => {
    render(<AssistantPanel controller={controller({ knowledgeLoading, knowledgeBases: [] })} />);
    expect(screen.getByText(text)).toBeInTheDocument();
  });
});

function message(overrides: Partial<PanelConversationMessage>): PanelConversationMessage {
  return { id: 'a1', role: 'assistant', text: '', state: 'complete', citations: [], ...overrides };
}

function pending(overrides: Partial<PanelPendingAction> = {}): PanelPendingAction {
  return {
    actionId: 'document_action_1',
    summary: '把标题改为“季度报告”',
    changeCount: 2,
    preconditionCount: 0,
    riskReasons: [],
    changes: [
      {
        id: 'change_2_op1',
        kind: 'replace',
        label: '改写文字',
        target: '第 1 段',
        matchCount: 3,
        hunks: [
          { id: 'hunk_2_1', before: '旧  标题\n第二行', after: '新标题' },
          { id: 'hunk_2_2', before: '', after: '只有新增' },
        ],
        contextText: [],
        parameters: [{ path: 'args.text', value: '新标题' }, { path: 'args.count', value: 2 }],
        structure: { mode: 'paragraphs', beforeBlockCount: 2, afterBlockCount: 1, changed: true },
      },
      {
        id: 'change_3_op2',
        kind: 'format',
        label: '设置格式',
        matchCount: 1,
        hunks: [{ id: 'hunk_3_1', before: '删掉', after: '' }],
        contextText: ['正文一', '正文二'],
        parameters: [],
        structure: { mode: 'paragraphs', beforeBlockCount: 1, afterBlockCount: 1, changed: false },
      },
    ],
    ...overrides,
  };
}

describe('change preview', () => {
  it('shows cards, hunks as written, structure, parameters and footer', () => {
    const onApply = vi.fn();
    const onDiscard = vi.fn();
    const { container } = render(
      <ChangePreview action={pending({ preconditionCount: 2, riskReasons: ['会删除表格', '跨越多段'] })} disabled={false} onApply={onApply} onDiscard={onDiscard} />,
    );
    const section = screen.getByRole('region', { name: '文档修改预览' });
    expect(within(section).getByText('修改预览')).toBeInTheDocument();
    expect(within(section).getByText('2 项修改')).toBeInTheDocument();
    const cards = container.querySelectorAll('li[data-kind]');
    expect([...cards].map((card) => card.getAttribute('data-kind'))).toEqual(['replace', 'format']);
    expect(within(cards[0] as HTMLElement).getByText('3 处')).toBeInTheDocument();
    expect(within(cards[1] as HTMLElement).getByText('1 处')).toBeInTheDocument();
    expect(within(cards[0] as HTMLElement).getByText('段落结构变化').parentElement).toHaveAttribute('data-changed', 'true');
    expect(within(cards[0] as HTMLElement).getByText('2 → 1')).toBeInTheDocument();
    expect(within(cards[1] as HTMLElement).getByText('保持段落结构')).toBeInTheDocument();
    const removed = within(cards[0] as HTMLElement).getAllByLabelText('原内容');
    const added = within(cards[0] as HTMLElement).getAllByLabelText('修改后内容');
    expect(removed).toHaveLength(1);
    expect(added).toHaveLength(2);
    expect(removed[0].querySelector('[class*="hunkText"], span:last-child')!.textContent).toBe('旧  标题\n第二行');
    expect(removed[0].textContent!.startsWith('-')).toBe(true);
    expect(added[0].textContent!.startsWith('+')).toBe(true);
    expect(within(cards[1] as HTMLElement).queryByLabelText('修改后内容')).toBeNull();
    expect(within(cards[1] as HTMLElement).getByText('正文一')).toBeInTheDocument();
    const details = within(cards[0] as HTMLElement).getByText('查看精确参数').closest('details')!;
    expect(details.open).toBe(false);
    expect(within(details).getByText('目标').nextElementSibling).toHaveTextContent('第 1 段');
    expect(within(details).getByText('args.count').nextElementSibling).toHaveTextContent('2');
    expect(within(cards[1] as HTMLElement).queryByText('查看精确参数')).toBeNull();
    expect(within(section).getByText('会删除表格；跨越多段')).toBeInTheDocument();
    expect(within(section).getByText('尚未写入文档')).toBeInTheDocument();
    expect(within(section).getByText('2 项校验通过')).toBeInTheDocument();
    fireEvent.click(within(section).getByRole('button', { name: '应用修改' }));
    fireEvent.click(within(section).getByRole('button', { name: '放弃' }));
    expect(onApply).toHaveBeenCalledTimes(1);
    expect(onDiscard).toHaveBeenCalledTimes(1);
  });

  it('omits the precondition count at zero and disables both buttons while busy', () => {
    render(<AssistantPanel controller={controller({ phase: 'applying', pendingAction: pending() })} />);
    const section = screen.getByRole('region', { name: '文档修改预览' });
    expect(within(section).queryByText(/项校验通过/)).toBeNull();
    expect(within(section).getByRole('button', { name: '应用修改' })).toBeDisabled();
    expect(within(section).getByRole('button', { name: '放弃' })).toBeDisabled();
  });
});

describe('messages', () => {
  it('shows the empty state without messages', () => {
    render(<AssistantPanel controller={controller()} />);
    expect(screen.getByText('阅读，也可以直接修改')).toBeInTheDocument();
    expect(screen.getByText('描述你的目标；选中文字后输入要求，会精确作用于选区。')).toBeInTheDocument();
  });

  it.each<[string, Partial<PanelConversationMessage>, string | null]>([
    ['stopped before any text', { state: 'cancelled' }, '已停止生成'],
    ['failed without text', { state: 'error' }, '生成失败'],
    ['complete without text', { state: 'complete' }, '未生成内容'],
    ['streaming without text', { state: 'streaming' }, '正在思考'],
    ['streaming behind a live activity', { state: 'streaming', activities: [{ id: 'x', kind: 'read', label: '正在读取文档', state: 'running' }] }, null],
    ['cancelled after a finished activity', { state: 'cancelled', activities: [{ id: 'x', kind: 'read', label: '已停止当前操作', state: 'complete' }] }, '已停止生成'],
  ])('an answer %s shows its end text', (_name, overrides, text) => {
    const { container } = render(<AssistantPanel controller={controller({ messages: [message(overrides)] })} />);
    const article = container.querySelector('article')!;
    for (const candidate of ['已停止生成', '生成失败', '未生成内容', '正在思考']) {
      if (candidate === text) expect(within(article).getByText(candidate)).toBeInTheDocument();
      else expect(within(article).queryByText(candidate)).toBeNull();
    }
  });

  it('marks a streaming answer and puts the cursor after its text', () => {
    const { container } = render(<AssistantPanel controller={controller({ messages: [message({ state: 'streaming', text: '第一段\n\n第二段' })] })} />);
    const article = container.querySelector('article[data-role="assistant"]')!;
    expect(article.getAttribute('data-state')).toBe('streaming');
    const cursor = article.querySelector('[data-agent-stream-cursor="true"]')!;
    expect(cursor).not.toBeNull();
    expect(cursor.previousElementSibling).toHaveTextContent('第二段');
    expect(article.querySelector('[data-streaming="true"]')).not.toBeNull();
  });

  it('shows activities with live ones as status regions, scope lines and citations', () => {
    const messages = [
      message({ id: 'u1', role: 'user', text: '第一行\n第二行', turnContext: { scopeLabel: '选区 · 12 字', scopeSource: 'live' } }),
      message({
        id: 'a1',
        text: '答案 [K1]',
        activities: [
          { id: 'x1', kind: 'read', label: '已读取文档', state: 'complete' },
          { id: 'x2', kind: 'edit', label: '正在调整修改方案', state: 'adjusting' },
          { id: 'x3', kind: 'apply', label: '文档修改未应用', state: 'failed' },
        ],
        citations: [
          {
            knowledgeBaseName: '合同库',
            documentName: '范本.docx',
            page: 3,
            slide: null,
            sheet: null,
            section: null,
            text: '交付期限为三十日',
            citationId: 'c1',
          },
        ],
      }),
    ];
    const { container } = render(<AssistantPanel controller={controller({ messages })} />);
    const user = container.querySelector('article[data-role="user"]')!;
    expect(within(user as HTMLElement).getByText('选区 · 12 字')).toHaveAttribute('title', '发送时上下文：live');
    expect(within(user as HTMLElement).getByText(/第一行/).textContent).toBe('第一行\n第二行');
    const list = screen.getByRole('list', { name: '执行进度' });
    const rows = [...list.querySelectorAll('li')];
    expect(rows.map((row) => [row.dataset.kind, row.dataset.state, row.getAttribute('role')])).toEqual([
      ['read', 'complete', null],
      ['edit', 'adjusting', 'status'],
      ['apply', 'failed', null],
    ]);
    const citation = screen.getByText('[K1]').closest('li')!;
    expect(citation).toHaveAttribute('title', '交付期限为三十日');
    expect(citation).toHaveTextContent('合同库 / 范本.docx / 第 3 页');
  });

  it('shows the receipt: applied with its label and undo, undone dimmed without either', () => {
    const latest = { actionId: 'document_action_1', summary: '正文改为宋体', verificationLabel: '已验证 1 项操作', undone: false };
    const c = controller({ latestAction: latest });
    const { rerender } = render(<AssistantPanel controller={c} />);
    const receipt = screen.getByRole('region', { name: '最近一次文档修改' });
    expect(receipt).toHaveTextContent('已应用正文改为宋体（已验证 1 项操作）');
    fireEvent.click(within(receipt).getByRole('button', { name: '撤销' }));
    expect(c.undoLatestAction).toHaveBeenCalled();
    rerender(<AssistantPanel controller={{ ...c, latestAction: { ...latest, undone: true } }} />);
    const undone = screen.getByRole('region', { name: '最近一次文档修改' });
    expect(undone.dataset.undone).toBe('true');
    expect(undone).toHaveTextContent('已撤销正文改为宋体');
    expect(undone).not.toHaveTextContent('已验证');
    expect(within(undone).queryByRole('button')).toBeNull();
  });

  it('a change left in the document unverified: no tick, it says it is still there, its undo offered', () => {
    const latest = { actionId: 'document_action_1', summary: '改写交付期限', verificationLabel: '未通过验证', undone: false };
    const c = controller({ latestAction: latest });
    render(<AssistantPanel controller={c} />);
    const receipt = screen.getByRole('region', { name: '最近一次文档修改' });
    expect(receipt.dataset.unverified).toBe('true');
    expect(receipt).toHaveTextContent('仍在文档中改写交付期限（未通过验证）');
    expect(receipt).not.toHaveTextContent('已应用');
    fireEvent.click(within(receipt).getByRole('button', { name: '撤销' }));
    expect(c.undoLatestAction).toHaveBeenCalled();
  });

  it('shows the error line as an alert', () => {
    render(<AssistantPanel controller={controller({ error: '当前账号没有支持文档操作的可用模型。' })} />);
    expect(screen.getByRole('alert')).toHaveTextContent('当前账号没有支持文档操作的可用模型。');
  });

  it('scrolls the list, and only the list, to its end when the conversation changes', () => {
    const c = controller({ messages: [message({ text: 'a' })] });
    const { rerender, container } = render(<AssistantPanel controller={c} />);
    const list = container.querySelector('[aria-live="polite"]') as HTMLElement;
    const scrolled: number[] = [];
    Object.defineProperty(list, 'scrollHeight', { configurable: true, get: () => 900 });
    Object.defineProperty(list, 'scrollTop', { configurable: true, get: () => 0, set: (value: number) => scrolled.push(value) });
    rerender(<AssistantPanel controller={{ ...c, draft: 'typing' }} />);
    expect(scrolled).toEqual([]);
    rerender(<AssistantPanel controller={{ ...c, draft: 'typing', latestAction: { actionId: 'x', summary: 's', verificationLabel: 'v', undone: false } }} />);
    expect(scrolled).toEqual([900]);
  });
});
