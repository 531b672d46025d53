import { act, render } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { PanelConversationMessage } from './panelTypes';

// Counts how often each text is rendered as Markdown.
const renders = vi.hoisted(() => new Map<string, number>());
vi.mock('./chatMarkdown', async (importOriginal) => {
  const original = await importOriginal<typeof import('./chatMarkdown')>();
  return {
    ...original,
    renderChatMarkdown: (text: string, mathAllowance?: import('./chatMarkdown').MathAllowance) => {
      renders.set(text, (renders.get(text) ?? 0) + 1);
      return original.renderChatMarkdown(text, mathAllowance);
    },
  };
});

const { MessageList } = await import('./AssistantPanel');

function list(messages: PanelConversationMessage[]) {
  const controller = { messages, pendingAction: null, latestAction: null } as never;
  return <MessageList controller={controller} busy={false} messagesEndRef={{ current: null }} />;
}

const answer = (id: string, text: string, state: PanelConversationMessage['state'] = 'complete'): PanelConversationMessage => ({
  id,
  role: 'assistant',
  text,
  state,
  citations: [],
});

const nextFrame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));

describe('ChatMessage', () => {
  it('redraws only the message whose object changed', () => {
    renders.clear();
    const first = answer('a1', '第一条回答');
    const second = answer('a2', '第二条回答');
    const { rerender } = render(list([first, second]));
    rerender(list([first, { ...second, text: '第二条回答，改过' }]));
    rerender(list([first, { ...second, text: '第二条回答，改过' }, answer('a3', '第三条')]));
    expect(renders.get('第一条回答')).toBe(1);
  });

  it('while streaming, draws settled blocks once and the growing tail at most once per frame', async () => {
    renders.clear();
    const base = answer('a1', '', 'streaming');
    const { rerender } = render(list([{ ...base, text: '甲段' }]));
    await nextFrame();
    // Three deltas inside one display frame.
    rerender(list([{ ...base, text: '甲段\n\n乙' }]));
    rerender(list([{ ...base, text: '甲段\n\n乙段' }]));
    rerender(list([{ ...base, text: '甲段\n\n乙段继续' }]));
    await nextFrame();
    await nextFrame();
    rerender(list([{ ...base, text: '甲段\n\n乙段继续\n\n丙' }]));
    await nextFrame();
    expect(renders.get('甲段')).toBe(1);
    // The first delta of a frame shows at once, the middle one never, the last at the next frame.
    expect(renders.get('乙')).toBe(1);
    expect(renders.get('乙段')).toBeUndefined();
    expect(renders.get('乙段继续')).toBe(1);
    expect(renders.get('丙')).toBe(1);
  });

  it('the end of a stream redraws none of its settled blocks', async () => {
    renders.clear();
    const base = answer('a1', '', 'streaming');
    const { rerender } = render(list([{ ...base, text: '甲段\n\n乙段' }]));
    await nextFrame();
    rerender(list([{ ...base, text: '甲段\n\n乙段\n\n丙段' }]));
    await nextFrame();
    rerender(list([{ ...base, text: '甲段\n\n乙段\n\n丙段', state: 'complete' }]));
    await nextFrame();
    expect(renders.get('甲段')).toBe(1);
    expect(renders.get('乙段')).toBe(1);
    expect(renders.get('丙段')).toBe(1);
  });
});
