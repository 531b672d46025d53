import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { DocumentPanePlaceholder, PLACEHOLDER_DIRTY_EVENT } from '../tests/DocumentPanePlaceholder';
import { useHostDouble } from '../tests/useHostDouble';
import { App } from './App';

const host = useHostDouble();

async function openThroughDialog(...paths: string[]) {
  for (const path of paths) {
    host().dialogAnswers.push(path);
    const opener = screen.queryByRole('button', { name: '打开另一个文档' }) ?? screen.getByRole('button', { name: '打开文档' });
    await userEvent.click(opener);
    const name = path.split('/').pop()!;
    await screen.findByRole('button', { name });
  }
  // Every pane has read its document.
  await waitFor(() => expect(document.querySelectorAll('.documentPlaceholder[data-status="ready"]')).toHaveLength(document.querySelectorAll('.documentPane').length));
}

function markDirty(name: string) {
  const pane = document.querySelector(`.documentPlaceholder[aria-label="${name} 文档视图"]`)!;
  act(() => {
    pane.dispatchEvent(new CustomEvent(PLACEHOLDER_DIRTY_EVENT, { detail: true }));
  });
}

async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

describe('App', () => {
  it('starts as the empty window: title bar without tabs and the open button', async () => {
    const { container } = render(<App DocumentPane={DocumentPanePlaceholder} />);
    // The sign-in restore answers first.
    await settle();
    expect(container.querySelector('main.emptyWindow')).not.toBeNull();
    expect(screen.queryByRole('navigation', { name: '已打开的文档' })).toBeNull();
    expect(screen.getAllByRole('button').map((button) => button.getAttribute('aria-label'))).toEqual(['最小化', '最大化或还原', '关闭', '打开文档']);
  });

  it('shows an open failure under the button, and the button is disabled during the open', async () => {
    render(<App DocumentPane={DocumentPanePlaceholder} />);
    host().hold('dialog|open');
    host().dialogAnswers.push({ error: { code: 'invalid_docx', message: '所选文件不是有效的 DOCX 文档。' } });
    await userEvent.click(screen.getByRole('button', { name: '打开文档' }));
    expect(screen.getByRole('button', { name: '正在打开文档' })).toBeDisabled();
    await act(async () => host().release('dialog|open'));
    expect(await screen.findByRole('alert')).toHaveTextContent('所选文件不是有效的 DOCX 文档。');
    expect(document.querySelector('.errorBar')).toBeNull();
  });

  it('keeps every document view mounted and shows only the active pane', async () => {
    const { container } = render(<App DocumentPane={DocumentPanePlaceholder} />);
    await openThroughDialog('/docs/a.docx', '/docs/b.docx');
    expect(container.querySelector('main.workspace')).not.toBeNull();
    const panes = [...container.querySelectorAll('.documentArea > .documentPane')];
    expect(panes.map((pane) => pane.getAttribute('data-active'))).toEqual(['false', 'true']);
    expect(panes[0]).toHaveAttribute('aria-hidden', 'true');
    const first = panes[0].firstElementChild;
    await userEvent.click(screen.getByRole('button', { name: 'a.docx' }));
    const after = [...container.querySelectorAll('.documentArea > .documentPane')];
    expect(after.map((pane) => pane.getAttribute('data-active'))).toEqual(['true', 'false']);
    expect(after[0].firstElementChild).toBe(first);
    expect(host().calls.filter((call) => call.command === 'file_session_read')).toHaveLength(2);
  });

  it('a dismissed error bar stays away until the next error; error bar stands above the toast', async () => {
    render(<App DocumentPane={DocumentPanePlaceholder} />);
    await openThroughDialog('/docs/a.docx');
    host().failNext('file_session_open', { code: 'invalid_docx', message: '所选文件不是有效的 DOCX 文档。' });
    host().dialogAnswers.push('/docs/bad.docx');
    await userEvent.click(screen.getByRole('button', { name: '打开另一个文档' }));
    const bar = await screen.findByRole('alert');
    expect(bar).toHaveClass('errorBar');
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    const stack = document.querySelector('.feedbackStack')!;
    expect([...stack.children].map((child) => child.className)).toEqual(['errorBar', 'toast']);
    await userEvent.click(within(bar).getByRole('button', { name: '关闭错误提示' }));
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('Ctrl+S saves the active unsaved document and marks its tab clean', async () => {
    render(<App DocumentPane={DocumentPanePlaceholder} />);
    await openThroughDialog('/docs/a.docx');
    markDirty('a.docx');
    expect(screen.getByRole('button', { name: '关闭 a.docx（有未保存的更改）' })).toBeInTheDocument();
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    expect(await screen.findByRole('status')).toHaveTextContent('“a.docx”已保存');
    expect(screen.getByRole('button', { name: '关闭 a.docx' })).toBeInTheDocument();
    const save = host().calls.find((call) => call.command === 'file_session_save')!;
    expect(save.headers).toMatchObject({ 'x-vrel-session-id': expect.any(String), 'content-type': 'application/octet-stream' });
    expect(save.args).toBeInstanceOf(Uint8Array);
  });

  it('closing the window with unsaved work asks; Escape cancels and the focus returns', async () => {
    render(<App DocumentPane={DocumentPanePlaceholder} />);
    await openThroughDialog('/docs/a.docx', '/docs/b.docx', '/docs/c.docx');
    markDirty('a.docx');
    markDirty('c.docx');
    const close = screen.getByRole('button', { name: '关闭' });
    close.focus();
    await userEvent.click(close);
    const dialog = await screen.findByRole('dialog', { name: '保存更改后再退出？' });
    expect(dialog).toHaveAccessibleDescription('2 个文档还有未保存的更改。');
    expect(document.querySelector('main.workspace')).toHaveAttribute('inert');
    await settle();
    expect(document.activeElement).toHaveTextContent('取消');
    await userEvent.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(close);
    expect(host().destroyed).toBe(false);
  });

  it('save-all with a failure in the middle keeps the window open, and a retry closes it', async () => {
    render(<App DocumentPane={DocumentPanePlaceholder} />);
    await openThroughDialog('/docs/a.docx', '/docs/b.docx', '/docs/c.docx');
    for (const name of ['a.docx', 'b.docx', 'c.docx']) markDirty(name);
    host().requestClose();
    await screen.findByRole('dialog');
    // The second save is refused by the host.
    const original = window.__VREL_IPC__!.invoke;
    let saves = 0;
    window.__VREL_IPC__!.invoke = (command, args, options) => {
      if (command === 'file_session_save' && ++saves === 2) return Promise.reject({ code: 'fingerprint_mismatch', message: '文档已被其他程序修改，请重新打开后再保存。' });
      return original(command, args, options);
    };
    await userEvent.click(screen.getByRole('button', { name: '全部保存并退出' }));
    const alert = await within(screen.getByRole('dialog')).findByRole('alert');
    expect(alert).toHaveTextContent('文档已被其他程序修改，请重新打开后再保存。');
    expect(within(screen.getByRole('list', { name: '未保存的文档' })).getAllByRole('listitem').map((row) => row.firstChild?.textContent)).toEqual([
      'b.docx',
      'c.docx',
    ]);
    expect(host().destroyed).toBe(false);
    await userEvent.click(screen.getByRole('button', { name: '全部保存并退出' }));
    await waitFor(() => expect(host().destroyed).toBe(true));
    expect(saves).toBe(4);
  });

  it('closing an unsaved tab asks in the document scope; "不保存" closes the tab and its session', async () => {
    render(<App DocumentPane={DocumentPanePlaceholder} />);
    await openThroughDialog('/docs/a.docx', '/docs/b.docx');
    markDirty('a.docx');
    await userEvent.click(screen.getByRole('button', { name: '关闭 a.docx（有未保存的更改）' }));
    const dialog = await screen.findByRole('dialog', { name: '保存更改后再关闭？' });
    expect(dialog).toHaveAccessibleDescription('“a.docx”还有未保存的更改。');
    await userEvent.click(screen.getByRole('button', { name: '不保存' }));
    await waitFor(() => expect(screen.queryByRole('button', { name: 'a.docx' })).toBeNull());
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(host().calls.filter((call) => call.command === 'file_session_close')).toHaveLength(1);
    expect(host().calls.some((call) => call.command === 'file_session_save')).toBe(false);
  });

  it('closing the last clean tab returns to the empty window', async () => {
    const { container } = render(<App DocumentPane={DocumentPanePlaceholder} />);
    await openThroughDialog('/docs/a.docx');
    await userEvent.click(screen.getByRole('button', { name: '关闭 a.docx' }));
    await waitFor(() => expect(container.querySelector('main.emptyWindow')).not.toBeNull());
  });
});

describe('App and the account', () => {
  it('restores the sign-in once per load; every document shows it; the dialog opens from a document and only in the workspace', async () => {
    host().answers.auth_initialize = {
      status: 'authenticated',
      user: { id: 'u', email: null, phone: '13800138000', displayName: '王小明', role: 'member', organizationId: null, plan: 'pro', billingStatus: 'active', membershipExpiresAt: null },
      device: null,
      membership: null,
      quota: null,
      accountSyncError: null,
    };
    render(<App DocumentPane={DocumentPanePlaceholder} />);
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    await openThroughDialog('/home/user/a.docx', '/home/user/b.docx');
    expect(host().calls.filter((call) => call.command === 'auth_initialize')).toHaveLength(1);
    const buttons = await screen.findAllByRole('button', { name: 'Vrel 账号：王小明', hidden: true });
    expect(buttons).toHaveLength(2);
    await userEvent.click(buttons[1]);
    const dialog = await screen.findByRole('dialog', { name: 'Vrel 账号' });
    expect(within(dialog).getByText('王小明')).toBeInTheDocument();

    // A window close with unsaved work: the unsaved dialog takes Escape, the account dialog stays.
    markDirty('b.docx');
    act(() => host().requestClose());
    const unsaved = await screen.findByRole('dialog', { name: '保存更改后再退出？' });
    expect(document.querySelector('.accountLayer')!.closest('[inert]')).not.toBeNull();
    // the dialog takes the focus a turn after it is drawn; a key before that goes elsewhere
    await waitFor(() => expect(unsaved.contains(document.activeElement)).toBe(true));
    await userEvent.keyboard('{Escape}');
    // a busy machine may take longer than the default second to settle the close answer
    await waitFor(() => expect(screen.queryByRole('dialog', { name: '保存更改后再退出？' })).toBeNull(), { timeout: 10_000 });
    expect(unsaved.isConnected).toBe(false);
    expect(screen.getByRole('dialog', { name: 'Vrel 账号' })).toBeInTheDocument();
    await userEvent.keyboard('{Escape}');
    expect(screen.queryByRole('dialog', { name: 'Vrel 账号' })).toBeNull();
  });
});

describe('the account dialog as a modal layer', () => {
  const pending = { version: '0.2.0', currentVersion: '0.1.0', date: null, notes: null };

  async function openAccount() {
    await userEvent.click(document.querySelector<HTMLButtonElement>('.documentPane[data-active="true"] .placeholderAccount')!);
    const dialog = await screen.findByRole('dialog', { name: 'Vrel 账号' });
    await settle();
    return dialog;
  }

  it('leaves only the title bar usable behind it, and Tab and Shift+Tab stay inside it', async () => {
    const { container } = render(<App DocumentPane={DocumentPanePlaceholder} />);
    await openThroughDialog('/docs/a.docx');
    const dialog = await openAccount();
    // A notice while the dialog is open: the toast sits behind the layer too.
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await screen.findByText('“a.docx”没有未保存的更改');
    expect(container.querySelector('.documentArea')).toHaveAttribute('inert');
    expect(document.querySelector('.feedbackStack')).toHaveAttribute('inert');
    expect(container.querySelector('main.workspace')).not.toHaveAttribute('inert');
    expect(container.querySelector('.titleBar')!.closest('[inert]')).toBeNull();
    expect(dialog.closest('[inert]')).toBeNull();

    expect(dialog).toContainElement(document.activeElement as HTMLElement);
    const seen = new Set<Element>();
    for (let i = 0; i < 12; i++) {
      await userEvent.tab();
      expect(dialog).toContainElement(document.activeElement as HTMLElement);
      seen.add(document.activeElement!);
    }
    expect(seen.size).toBeGreaterThan(3);
    for (let i = 0; i < 12; i++) {
      await userEvent.tab({ shift: true });
      expect(dialog).toContainElement(document.activeElement as HTMLElement);
    }
    // A press on the dimmed layer does not let the focus fall out of the dialog.
    (document.activeElement as HTMLElement).blur();
    await userEvent.tab();
    expect(dialog).toContainElement(document.activeElement as HTMLElement);

    await userEvent.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(container.querySelector('.documentArea')).not.toHaveAttribute('inert');
    expect(document.querySelector('.feedbackStack')).not.toHaveAttribute('inert');
  });

  it('an install whose download ends with a document made unsaved meanwhile is refused before the installer starts', async () => {
    host().answers.app_update_get_state = { currentVersion: '0.1.0', configured: true, pending };
    host().hold('app_update_install');
    render(<App DocumentPane={DocumentPanePlaceholder} />);
    await openThroughDialog('/docs/a.docx');
    await openAccount();
    await userEvent.click(await screen.findByRole('button', { name: '安装 v0.2.0' }));
    const send = (message: unknown) => act(() => host().sendOnChannel('app_update_install', message));
    send({ event: 'started', data: { contentLength: 3000 } });
    send({ event: 'progress', data: { chunkLength: 3000, downloaded: 3000, contentLength: 3000 } });
    markDirty('a.docx');
    send({ event: 'finished' });
    send({ event: 'installing', data: { confirmation: 'c-1' } });
    await waitFor(() => expect(host().calls.filter((call) => call.command === 'app_update_confirm_install')).toHaveLength(1));
    expect(host().calls.find((call) => call.command === 'app_update_confirm_install')!.args).toEqual({ proceed: false, confirmation: 'c-1' });
  });
});
