import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { OpenDocument } from '../documents/fileSessionApi';
import { UnsavedDialog, type UnsavedDialogProps } from './UnsavedDialog';

function docs(count: number): OpenDocument[] {
  return Array.from({ length: count }, (_, i) => ({
    id: `d${i + 1}`,
    sessionId: `d${i + 1}`,
    path: `/docs/文档${i + 1}.docx`,
    name: `文档${i + 1}.docx`,
    size: 1,
    fingerprint: '0'.repeat(64),
    modifiedUnixMs: 0,
  }));
}

function renderDialog(props: Partial<UnsavedDialogProps> = {}) {
  const handlers = { onCancel: vi.fn(), onDiscard: vi.fn(), onSave: vi.fn() };
  const all: UnsavedDialogProps = { scope: 'window', documents: docs(3), busy: false, progress: null, error: null, ...handlers, ...props };
  const view = render(<UnsavedDialog {...all} />);
  return { ...handlers, ...view, props: all };
}

async function settleFocus() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

describe('UnsavedDialog texts', () => {
  it.each([
    {
      name: 'window scope',
      scope: 'window' as const,
      title: '保存更改后再退出？',
      description: '3 个文档还有未保存的更改。',
      buttons: ['不保存并退出', '取消', '全部保存并退出'],
    },
    {
      name: 'document scope',
      scope: 'document' as const,
      title: '保存更改后再关闭？',
      description: '“文档1.docx”还有未保存的更改。',
      buttons: ['不保存', '取消', '保存并关闭'],
    },
  ])('$name', ({ scope, title, description, buttons }) => {
    renderDialog({ scope, documents: scope === 'window' ? docs(3) : docs(1) });
    const dialog = screen.getByRole('dialog', { name: title });
    expect(dialog).toHaveAttribute('aria-modal', 'true');
    expect(dialog).toHaveAccessibleDescription(description);
    expect(dialog).toHaveAttribute('aria-busy', 'false');
    expect(within(dialog).getAllByRole('button').map((button) => button.textContent)).toEqual(buttons);
    if (scope === 'document') expect(dialog).toHaveTextContent('如果不保存，本次修改将无法恢复。');
  });

  it.each([
    { count: 3, rows: ['文档1.docx未保存', '文档2.docx未保存', '文档3.docx未保存'] },
    {
      count: 7,
      rows: ['文档1.docx未保存', '文档2.docx未保存', '文档3.docx未保存', '文档4.docx未保存', '文档5.docx未保存', '以及另外 2 个文档'],
    },
  ])('lists at most five of $count documents', ({ count, rows }) => {
    renderDialog({ documents: docs(count) });
    const list = screen.getByRole('list', { name: '未保存的文档' });
    expect(within(list).getAllByRole('listitem').map((row) => row.textContent)).toEqual(rows);
    expect(screen.getByText('文档1.docx')).toHaveAttribute('title', '/docs/文档1.docx');
    expect(screen.getByRole('dialog')).toHaveAccessibleDescription(`${count} 个文档还有未保存的更改。`);
  });

  it.each([
    { scope: 'window' as const, progress: { current: 2, total: 3 }, label: '正在保存 2/3' },
    { scope: 'window' as const, progress: { current: 1, total: 1 }, label: '正在保存…' },
    { scope: 'document' as const, progress: null, label: '正在保存…' },
  ])('busy in the $scope scope with $progress: "$label", every button disabled', ({ scope, progress, label }) => {
    renderDialog({ scope, busy: true, progress, documents: docs(3) });
    const dialog = screen.getByRole('dialog');
    expect(dialog).toHaveAttribute('aria-busy', 'true');
    const buttons = within(dialog).getAllByRole('button');
    expect(buttons.every((button) => (button as HTMLButtonElement).disabled)).toBe(true);
    expect(buttons[2]).toHaveTextContent(label);
    expect(buttons[2].querySelector('.spinner')).not.toBeNull();
  });

  it('shows the error as an alert between the body and the buttons', () => {
    renderDialog({ error: '文档已被其他程序修改。' });
    const alert = screen.getByRole('alert');
    expect(alert).toHaveTextContent('文档已被其他程序修改。');
    expect(alert.previousElementSibling).toHaveClass('documentList');
    expect(alert.nextElementSibling).toHaveClass('actions');
  });
});

describe('UnsavedDialog keys and focus', () => {
  it('focuses "取消" after it is drawn and gives the focus back when it goes away', async () => {
    const outside = document.createElement('button');
    outside.textContent = '外面';
    document.body.append(outside);
    outside.focus();
    const { unmount } = renderDialog();
    expect(document.activeElement).toBe(outside);
    await settleFocus();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: '取消' }));
    unmount();
    expect(document.activeElement).toBe(outside);
    outside.remove();
  });

  it.each([
    { busy: false, cancels: 1 },
    { busy: true, cancels: 0 },
  ])('Escape with busy $busy cancels $cancels time(s)', async ({ busy, cancels }) => {
    const { onCancel } = renderDialog({ busy });
    await settleFocus();
    screen.getByRole('dialog').focus();
    await userEvent.keyboard('{Escape}');
    expect(onCancel).toHaveBeenCalledTimes(cancels);
  });

  it('Tab and Shift+Tab wrap around the enabled buttons', async () => {
    renderDialog();
    await settleFocus();
    const [discard, cancel, save] = within(screen.getByRole('dialog')).getAllByRole('button');
    expect(document.activeElement).toBe(cancel);
    await userEvent.tab();
    expect(document.activeElement).toBe(save);
    await userEvent.tab();
    expect(document.activeElement).toBe(discard);
    await userEvent.tab({ shift: true });
    expect(document.activeElement).toBe(save);
  });

  // Tab as WebKitGTK reports it: Shift+Tab comes with the key "Unidentified".
  it.each([
    { form: 'Tab', key: 'Tab' },
    { form: 'WebKitGTK', key: 'Unidentified' },
  ])('Tab and Shift+Tab in the $form form wrap at the ends', async ({ key }) => {
    renderDialog();
    await settleFocus();
    const [discard, , save] = within(screen.getByRole('dialog')).getAllByRole('button');
    discard.focus();
    expect(fireEvent.keyDown(discard, { key, code: 'Tab', shiftKey: true })).toBe(false);
    expect(document.activeElement).toBe(save);
    expect(fireEvent.keyDown(save, { key: 'Tab', code: 'Tab' })).toBe(false);
    expect(document.activeElement).toBe(discard);
  });

  it('while busy Tab is swallowed and the focus stays in the dialog', async () => {
    const { rerender, props } = renderDialog();
    await settleFocus();
    rerender(<UnsavedDialog {...props} busy progress={{ current: 1, total: 3 }} />);
    const dialog = screen.getByRole('dialog');
    expect(document.activeElement).toBe(dialog);
    await userEvent.tab();
    expect(document.activeElement).toBe(dialog);
  });

  it('a press on the dimmed layer does nothing', async () => {
    const { onCancel, container } = renderDialog();
    await userEvent.click(container.querySelector('.unsavedLayer')!);
    expect(onCancel).not.toHaveBeenCalled();
    expect(screen.getByRole('dialog')).toBeInTheDocument();
  });

  it('the buttons call their handlers', async () => {
    const { onCancel, onDiscard, onSave } = renderDialog();
    await userEvent.click(screen.getByRole('button', { name: '不保存并退出' }));
    await userEvent.click(screen.getByRole('button', { name: '取消' }));
    await userEvent.click(screen.getByRole('button', { name: '全部保存并退出' }));
    expect([onDiscard, onCancel, onSave].map((handler) => handler.mock.calls.length)).toEqual([1, 1, 1]);
  });
});
