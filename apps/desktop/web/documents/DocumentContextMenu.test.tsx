import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, test, vi } from 'vitest';
import { DocumentContextMenu } from './DocumentContextMenu';
import type { ContextTarget } from './SuperDocController.types';

const cell = { kind: 'tableCell', entity: { type: 'tableCell', id: 'c', tableId: 't', rowIndex: 0, cellIndex: 0, gridColumnStart: 0 } } as ContextTarget;
const image = { kind: 'image', entity: { type: 'image', from: 1, to: 2, kind: 'inline' } } as ContextTarget;

function open(target: ContextTarget, onAIAction?: (id: string, target: ContextTarget) => void) {
  const onClose = vi.fn();
  const onLocalAction = vi.fn();
  const view = render(<DocumentContextMenu request={{ x: 20, y: 30, target }} onClose={onClose} onLocalAction={onLocalAction} onAIAction={onAIAction} />);
  return { onClose, onLocalAction, view };
}

describe('DocumentContextMenu', () => {
  test('a menu named by its header, with items as menu items', () => {
    open(cell);
    const menu = screen.getByRole('menu', { name: '单元格操作' });
    expect(menu.querySelector('.documentContextHeader')?.textContent).toBe('单元格');
    expect(screen.getAllByRole('menuitem').map((item) => item.textContent)).toEqual(['选择单元格', '选择整个表格', '总结单元格', '分析单元格', '提取单元格要点', '告诉 AI 如何处理…']);
    expect(menu.querySelector('.documentContextGap')).not.toBeNull();
    expect(menu.style.left).toBe('20px');
  });

  test.each([
    ['选择单元格', 'select-cell', 'select'],
    ['选择整个表格', 'select-table', 'select'],
  ])('%s runs its action and closes with "%s"', (label, id, reason) => {
    const { onClose, onLocalAction } = open(cell);
    fireEvent.click(screen.getByRole('menuitem', { name: label }));
    expect(onLocalAction).toHaveBeenCalledWith(id, cell);
    expect(onClose.mock.calls).toEqual([[reason]]);
  });

  test('copy closes with "copy"', () => {
    const target = { kind: 'selection' } as ContextTarget;
    const { onClose, onLocalAction } = open(target);
    fireEvent.click(screen.getByRole('menuitem', { name: '复制' }));
    expect(onLocalAction).toHaveBeenCalledWith('copy', target);
    expect(onClose.mock.calls).toEqual([['copy']]);
  });

  test('a press outside dismisses; a press on the menu does not', () => {
    const { onClose, view } = open(cell);
    fireEvent.pointerDown(screen.getByRole('menu'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.pointerDown(view.container.querySelector('.documentContextLayer')!);
    expect(onClose.mock.calls).toEqual([['dismiss']]);
  });

  test('without the assistant its items are disabled with the note', () => {
    const { onClose } = open(image);
    const items = screen.getAllByRole('menuitem');
    expect(items.every((item) => (item as HTMLButtonElement).disabled && item.title === 'AI 功能尚未接入')).toBe(true);
    expect(screen.getByText('AI 功能尚未接入')).toBeTruthy();
    expect(screen.getByRole('menu').querySelector('.documentContextGap')).toBeNull();
    fireEvent.click(items[0]);
    expect(onClose).not.toHaveBeenCalled();
  });

  test('with the assistant an item hands it the action and closes with "ai"', () => {
    const onAIAction = vi.fn();
    const { onClose } = open(image, onAIAction);
    fireEvent.click(screen.getByRole('menuitem', { name: '描述图片' }));
    expect(onAIAction).toHaveBeenCalledWith('image.describe', image);
    expect(onClose.mock.calls).toEqual([['ai']]);
    expect(screen.queryByText('AI 功能尚未接入')).toBeNull();
  });

  test('a position opens nothing', () => {
    const { view } = open({ kind: 'position' } as ContextTarget);
    expect(view.container.innerHTML).toBe('');
  });
});
